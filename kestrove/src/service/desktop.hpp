#pragma once
// The desktop's own notices and opener on freedesktop systems: notices through the session
// bus's `org.freedesktop.Notifications` (with `gdbus`, so the program stays free of a D-Bus
// library and starts cheaply), addresses and folders through `xdg-open`. The macOS forms
// (osascript, open) stay with their callers.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::service {

// A text as a GVariant string literal, which is how `gdbus call` reads each argument.
std::string gvariant_string(std::string_view text);

// The notice body with "&", "<" and ">" as entities: notification servers may read the body
// as markup, and outside text must show as it is.
std::string notice_body(std::string_view text);

// The `gdbus` command line that shows one notice.
std::vector<std::string> notice_command(const std::string& title, const std::string& text);

// Shows a notice; when no notification service answers, writes "title: text" to `fallback`
// and returns false.
bool show_notice(const std::string& title, const std::string& text, std::ostream& fallback);

// Opens `address` (a web address or a folder) with `xdg-open`; false when that failed.
bool open_with_desktop(const std::string& address);

}  // namespace kestrove::service
