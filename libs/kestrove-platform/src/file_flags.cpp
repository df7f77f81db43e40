/*
 * Reads and sets a file's immutable flag through one of three platform versions of the same class,
 * chosen at compile time. ImmutableFlags::current() hands out the installed replacement if there
 * is one and the real implementation otherwise, so a test can swap the behaviour for the whole
 * process. Errors come back as the errno value of the call that failed.
 */
#include "kestrove_platform/file_flags.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {

namespace {

// Must be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

#if defined(__APPLE__)

class RealFlags final : public ImmutableFlags {
 public:
  tl::expected<bool, std::error_code> get(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(last_error());
    return (st.st_flags & UF_IMMUTABLE) != 0;
  }
  tl::expected<void, std::error_code> set(const std::string& path, bool on) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(last_error());
    // The other flags are carried over because lchflags replaces the whole set. lstat and lchflags
    // both act on a final link itself, not its target.
    unsigned flags = st.st_flags & ~static_cast<unsigned>(UF_IMMUTABLE);
    if (on) flags |= UF_IMMUTABLE;
    if (::lchflags(path.c_str(), flags) != 0) return tl::unexpected(last_error());
    return {};
  }
};

#elif defined(__linux__)

// The flag ioctls work on an open descriptor; O_NOFOLLOW keeps a final link from being
// followed (it fails with ELOOP, as a link has no flags of its own) and O_NONBLOCK keeps a
// FIFO from blocking the open.
tl::expected<UniqueFd, std::error_code> open_for_flags(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return tl::unexpected(last_error());
  return fd;
}

class RealFlags final : public ImmutableFlags {
 public:
  tl::expected<bool, std::error_code> get(const std::string& path) override {
    auto fd = open_for_flags(path);
    if (!fd) return tl::unexpected(fd.error());
    int flags = 0;
    if (::ioctl(fd->get(), FS_IOC_GETFLAGS, &flags) != 0) return tl::unexpected(last_error());
    return (flags & FS_IMMUTABLE_FL) != 0;
  }
  tl::expected<void, std::error_code> set(const std::string& path, bool on) override {
    auto fd = open_for_flags(path);
    if (!fd) return tl::unexpected(fd.error());
    int flags = 0;
    // FS_IOC_SETFLAGS writes the full flag word, so the current one is read first and only the
    // immutable bit changes. A flag changed by someone else between the two calls is overwritten.
    if (::ioctl(fd->get(), FS_IOC_GETFLAGS, &flags) != 0) return tl::unexpected(last_error());
    flags &= ~FS_IMMUTABLE_FL;
    if (on) flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd->get(), FS_IOC_SETFLAGS, &flags) != 0) return tl::unexpected(last_error());
    return {};
  }
};

#else

class RealFlags final : public ImmutableFlags {
 public:
  // Without a known flag call an existing path reads as not immutable, while a missing one still
  // gives its lstat error.
  tl::expected<bool, std::error_code> get(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(last_error());
    return false;
  }
  // The path is checked first, so a missing file reports that rather than the lack of support.
  // Clearing the flag fails here just as setting it does.
  tl::expected<void, std::error_code> set(const std::string& path, bool) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(last_error());
    return tl::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
};

#endif

RealFlags& real_flags() {
  static RealFlags flags;
  return flags;
}

// Null means that no replacement is installed. Being a function-local static, it is ready even if
// used during another file's static initialisation.
std::atomic<ImmutableFlags*>& installed() {
  static std::atomic<ImmutableFlags*> flags{nullptr};
  return flags;
}

}  // namespace

ImmutableFlags& ImmutableFlags::current() {
  ImmutableFlags* fake = installed().load();
  return fake ? *fake : real_flags();
}

// Only the pointer is stored: the object must outlive its use through current(), and passing null
// brings the real flags back.
void ImmutableFlags::install(ImmutableFlags* flags) { installed().store(flags); }

}  // namespace kestrove_platform
