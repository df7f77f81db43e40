#include "kestrove_mcp/proxy/stop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kestrove_mcp {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::stop() noexcept {
  const std::uint64_t one = 1;
  // The counter is never read back, so it stays readable; a full counter is already readable.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

bool StopSignal::stopped() const noexcept {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace kestrove_mcp
