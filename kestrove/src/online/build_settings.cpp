#include "online/build_settings.hpp"

// The values come from the build (kestrove/CMakeLists.txt passes them to this file alone, so a
// change rebuilds nothing else).
#if !defined(KESTROVE_FEED_BASE_DEFAULT) || !defined(KESTROVE_RELEASE_HOST_1) || \
    !defined(KESTROVE_RELEASE_HOST_2) || !defined(KESTROVE_RELEASE_HOST_3) ||    \
    !defined(KESTROVE_TEAM_ID)
#error "the release feed settings are not defined by the build"
#endif

namespace kestrove::online {

const std::string_view kDefaultFeedBase = KESTROVE_FEED_BASE_DEFAULT;
const std::array<std::string_view, 3> kReleaseHosts = {
    KESTROVE_RELEASE_HOST_1, KESTROVE_RELEASE_HOST_2, KESTROVE_RELEASE_HOST_3};
const std::string_view kTeamId = KESTROVE_TEAM_ID;

}  // namespace kestrove::online
