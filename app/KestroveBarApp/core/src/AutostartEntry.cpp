#include "KestroveBar/AutostartEntry.hpp"

#include <algorithm>

namespace KestroveBar {

std::string desktopExecArgument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
    } else if (c == '\\') {
      out += "\\\\\\";
    } else if (c == '%') {
      out += '%';
    }
    out += c == '\\' ? '\\' : c;
  }
  return out + "\"";
}

std::optional<std::string> autostartEntry(std::string_view program) {
  if (program.empty() || program.front() != '/') return std::nullopt;
  if (std::any_of(program.begin(), program.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessiva Kestrove\n"
         "Exec=" +
         desktopExecArgument(program) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace KestroveBar
