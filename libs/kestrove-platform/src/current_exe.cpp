/*
 * Finds the path of the running program by reading the /proc/self/exe link into a buffer that
 * grows until the whole target fits.
 */
#include "kestrove_platform/current_exe.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrove_platform {

tl::expected<std::string, std::error_code> current_exe() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
    // readlink cuts a long target without an error, so a full buffer is ambiguous: 256 bytes read
    // into 256 means another try with 512.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace kestrove_platform
