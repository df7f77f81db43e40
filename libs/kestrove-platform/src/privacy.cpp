#include "kestrove_platform/privacy.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kestrove_platform {

bool opens_for_reading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);  // a failing close changes nothing about the answer
  return true;
}

bool full_disk_access(const std::string& path) {
#ifdef __APPLE__
  return opens_for_reading(path);
#else
  (void)path;
  return true;
#endif
}

}  // namespace kestrove_platform
