#pragma once
// The freedesktop autostart entry that starts the app when the person logs in: a desktop entry
// in the autostart folder of their configuration, read by every desktop session.

#include <optional>
#include <string>
#include <string_view>

namespace KestroveBar {

// One argument of an entry's Exec key: in double quotes with '"', '`', '$' and '\' escaped,
// "%" doubled (field codes), then every backslash doubled again for the key's own string
// escapes, as desktop entries are read.
std::string desktopExecArgument(std::string_view argument);

// The entry that runs `program`; none when the path is not absolute or holds a control
// character, which an entry cannot carry.
std::optional<std::string> autostartEntry(std::string_view program);

}  // namespace KestroveBar
