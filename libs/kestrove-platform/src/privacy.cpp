#include "kestrove_platform/privacy.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kestrove_platform {

bool full_disk_access([[maybe_unused]] const std::string& home) {
#if defined(__APPLE__)
  std::string probe = home + "/Library/Application Support/com.apple.TCC/TCC.db";
  int fd = ::open(probe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  return true;
#endif
}

}  // namespace kestrove_platform
