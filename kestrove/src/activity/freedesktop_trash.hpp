#pragma once
// The Trash of freedesktop systems, as their file managers show it: the home Trash
// (`$XDG_DATA_HOME/Trash`, else `~/.local/share/Trash`) for items on the home Trash's volume,
// and `$topdir/.Trash/$uid` (a shared sticky `.Trash` folder) or `$topdir/.Trash-$uid` on any
// other volume. Each item goes to `files/` with a `.trashinfo` beside it in `info/` saying
// where it came from and when.

#include <ctime>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"

namespace kestrove::activity {

// The home Trash folder under `home`.
std::string home_trash(const std::string& home);

// A path as a `.trashinfo` writes it: each byte outside the unreserved set and "/" as %XX.
std::string trash_escape(std::string_view path);

// The `.trashinfo` text for `path` (already relative to the top folder on another volume)
// deleted at `when` (local time, seconds).
std::string trash_info(std::string_view path, std::time_t when);

// Moves `path` into the Trash for its volume as "name", "name 2", "name 3", … whichever is free
// in both `files/` and `info/` (the info file is made first and exclusively, so two movers never
// take one name). Returns the item's place in the Trash.
tl::expected<std::string, ErrorChain> move_to_freedesktop_trash(const std::string& home,
                                                                const std::string& path);

}  // namespace kestrove::activity
