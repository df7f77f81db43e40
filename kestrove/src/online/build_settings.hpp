#pragma once
// Where this build fetches its signed documents from and whose signature its app updates
// must carry. Set at configure time beside the release key (see the top-level CMakeLists.txt).

#include <array>
#include <string_view>

namespace kestrove::online {

// The download folder of the latest release; ends with "/".
extern const std::string_view kDefaultFeedBase;
// The only hosts an https feed or download address may name, compared byte for byte.
extern const std::array<std::string_view, 3> kReleaseHosts;
// The code-signing team that must have signed a new app.
extern const std::string_view kTeamId;

}  // namespace kestrove::online
