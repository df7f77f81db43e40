#pragma once
// The program's own texts that name the Mac, each with the words a freedesktop system gets, as
// the app words its texts for the running desktop: one table for the command line's help and
// answers, the dashboard page and the sentences of the timeline. On macOS every text stays as
// written. Only our own texts go through it, never an agent's or a file's text.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrove::common {

// (macOS text, freedesktop text) pairs; a pair may be a whole text or a phrase inside one.
const std::vector<std::pair<std::string_view, std::string_view>>& desktop_words();

// `text` with every table phrase in it replaced by its freedesktop wording (longest first, so a
// whole sentence wins over a phrase inside it); unchanged when `mac`.
std::string for_desktop(std::string_view text, bool mac);
// The same for this process's desktop (`KESTROVE_DESKTOP`, else the system built for).
std::string for_desktop(std::string_view text);
bool mac_desktop();

}  // namespace kestrove::common
