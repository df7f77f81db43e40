#pragma once
// The user-immutable file flag: while it is set, nobody (root included on Linux) can change,
// rename or delete the file. macOS keeps it as UF_IMMUTABLE (chflags); Linux as
// FS_IMMUTABLE_FL (FS_IOC_SETFLAGS), which needs CAP_LINUX_IMMUTABLE and a file system that
// keeps it. Both sides read the path itself: a final symbolic link is never followed.
//
// Tests swap the real calls for a fake through `ImmutableFlags::install`.

#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace kestrove_platform {

class ImmutableFlags {
 public:
  virtual ~ImmutableFlags() = default;
  // Whether the flag is set on the path itself.
  virtual tl::expected<bool, std::error_code> get(const std::string& path) = 0;
  // Sets or clears the flag, leaving the path's other flags as they were. Fails with the
  // system's error (ENOENT for a missing path, EPERM/ENOTTY/EOPNOTSUPP where it cannot be set).
  virtual tl::expected<void, std::error_code> set(const std::string& path, bool on) = 0;

  // The implementation in use: the real one unless a fake is installed.
  static ImmutableFlags& current();
  // Makes `flags` the one in use (nullptr: the real one again). For tests only.
  static void install(ImmutableFlags* flags);
};

// Shorthands for `ImmutableFlags::current()`.
inline tl::expected<bool, std::error_code> user_immutable(const std::string& path) {
  return ImmutableFlags::current().get(path);
}
inline tl::expected<void, std::error_code> set_user_immutable(const std::string& path, bool on) {
  return ImmutableFlags::current().set(path, on);
}

}  // namespace kestrove_platform
