#include "kestrove_platform/desktop.hpp"

#include <cstdlib>
#include <string_view>

namespace kestrove_platform {

Desktop desktop() {
  if (const char* chosen = std::getenv("KESTROVE_DESKTOP")) {
    if (std::string_view(chosen) == "macos") return Desktop::MacOS;
    if (std::string_view(chosen) == "freedesktop") return Desktop::Freedesktop;
  }
#ifdef __APPLE__
  return Desktop::MacOS;
#else
  return Desktop::Freedesktop;
#endif
}

}  // namespace kestrove_platform
