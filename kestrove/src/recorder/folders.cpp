#include "recorder/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "kestrove_core/paths/components.hpp"

namespace kestrove::recorder {

std::string config_folder(const std::string& home) {
  return kestrove_core::paths::join(home, ".config/tessiva/kestrove");
}

std::string state_folder(const std::string& home) {
  return kestrove_core::paths::join(home, ".local/state/tessiva/kestrove");
}

std::error_code make_private_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::error_code(errno, std::system_category());
  // Only a wider folder is changed, so one that is private already needs no ownership.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::error_code(errno, std::system_category());
  }
  return {};
}

}  // namespace kestrove::recorder
