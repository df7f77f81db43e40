#if !defined(__linux__)

#include "kestrove_platform/clone.hpp"

namespace kestrove_platform {

// No clone call here: callers fall back to copying.
tl::expected<void, std::error_code> clone_path(const std::string&, const std::string&) {
  return tl::unexpected(std::make_error_code(std::errc::not_supported));
}

tl::expected<void, std::error_code> clone_path_at(const std::string&, int, const std::string&) {
  return tl::unexpected(std::make_error_code(std::errc::not_supported));
}

}  // namespace kestrove_platform

#endif
