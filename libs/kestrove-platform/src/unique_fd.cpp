#include "kestrove_platform/unique_fd.hpp"

#include <unistd.h>

namespace kestrove_platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace kestrove_platform
