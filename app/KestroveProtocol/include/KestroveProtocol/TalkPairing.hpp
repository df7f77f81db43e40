#pragma once
// Picks the key fingerprint and the link out of the text that pairing prints.

#include <optional>
#include <string>
#include <string_view>

namespace KestroveProtocol::TalkPairing {

// The code after "Key fingerprint:" on the first line that begins so (after spaces), cut at the
// first two spaces in a row; none when no line does.
std::optional<std::string> fingerprint(std::string_view text);
// The first line that begins with "https://" once its spaces are trimmed.
std::optional<std::string> link(std::string_view text);

}  // namespace KestroveProtocol::TalkPairing
