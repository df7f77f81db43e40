/*
 * Decides which desktop conventions apply, with an environment override ahead of the build
 * platform, and works out the configuration folder.
 */
#include "kestrove_platform/desktop.hpp"

#include <cstdlib>

namespace kestrove_platform {

Desktop desktop_from(std::optional<std::string_view> chosen) {
  if (chosen == "macos") return Desktop::MacOS;
  // Any other value, an empty one included, falls through to the platform's default.
  if (chosen == "freedesktop") return Desktop::Freedesktop;
#ifdef __APPLE__
  return Desktop::MacOS;
#else
  return Desktop::Freedesktop;
#endif
}

Desktop desktop() {
  const char* chosen = std::getenv("KESTROVE_DESKTOP");
  return desktop_from(chosen ? std::optional<std::string_view>(chosen) : std::nullopt);
}

std::string config_home(const std::string& home, std::optional<std::string_view> xdg_config_home) {
  // A relative or empty value is ignored: "conf" with home "/home/u" gives "/home/u/.config".
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    return std::string(*xdg_config_home);
  }
  std::string out = home;
  if (out.empty() || out.back() != '/') out += '/';
  return out + ".config";
}

}  // namespace kestrove_platform
