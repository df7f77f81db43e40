#include "kestrove_platform/private_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrove_platform {

tl::expected<void, std::string> ensure_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder is new and ours, so set it exactly.
    if (::chmod(path.c_str(), 0700) != 0) {
      return tl::unexpected(
          fmt::format("cannot set the mode of {}: {}", path, std::strerror(errno)));
    }
  } else if (errno != EEXIST) {
    return tl::unexpected(fmt::format("cannot create {}: {}", path, std::strerror(errno)));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return tl::unexpected(fmt::format("cannot inspect {}: {}", path, std::strerror(errno)));
  }
  if (S_ISLNK(st.st_mode)) {
    return tl::unexpected(fmt::format("{} is a symbolic link", path));
  }
  if (!S_ISDIR(st.st_mode)) {
    return tl::unexpected(fmt::format("{} is not a folder", path));
  }
  if (st.st_uid != ::geteuid()) {
    return tl::unexpected(fmt::format("{} belongs to another user", path));
  }
  if ((st.st_mode & 07777) != 0700) {
    return tl::unexpected(
        fmt::format("{} has mode {:04o}; it must be 0700", path, st.st_mode & 07777));
  }
  return {};
}

}  // namespace kestrove_platform
