#pragma once
// A stand-in for the user-immutable flag, for tests on machines where the real flag cannot be
// set: it keeps the flagged paths in memory and checks only that the path exists. Installed
// for its lifetime.

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kestrove_platform/file_flags.hpp"

namespace kestrove_platform {

class FakeImmutableFlags final : public ImmutableFlags {
 public:
  FakeImmutableFlags() { ImmutableFlags::install(this); }
  ~FakeImmutableFlags() override { ImmutableFlags::install(nullptr); }
  FakeImmutableFlags(const FakeImmutableFlags&) = delete;
  FakeImmutableFlags& operator=(const FakeImmutableFlags&) = delete;

  tl::expected<bool, std::error_code> get(const std::string& path) override {
    std::lock_guard lock(mutex_);
    if (auto missing = check(path)) return tl::unexpected(*missing);
    return flagged_.count(path) > 0;
  }
  tl::expected<void, std::error_code> set(const std::string& path, bool on) override {
    std::lock_guard lock(mutex_);
    if (auto missing = check(path)) return tl::unexpected(*missing);
    if (fail_with) return tl::unexpected(*fail_with);
    if (on) {
      flagged_.insert(path);
    } else {
      flagged_.erase(path);
    }
    return {};
  }

  bool flagged(const std::string& path) {
    std::lock_guard lock(mutex_);
    return flagged_.count(path) > 0;
  }

  // When set, every `set` of an existing path fails with this error.
  std::optional<std::error_code> fail_with;

 private:
  static std::optional<std::error_code> check(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::error_code(errno, std::system_category());
    return std::nullopt;
  }

  std::mutex mutex_;
  std::set<std::string> flagged_;
};

}  // namespace kestrove_platform
