/*
 * Resolves paths, reads regular files under a byte limit, and replaces files by writing a
 * temporary sibling and renaming it over the target. An owning wrapper closes descriptors on early
 * returns. Reading and replacing report system failures through errno, which has to be captured
 * before another call changes it.
 */
#include "kestrove_core/paths/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_core::paths {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes its descriptor on scope exit. Copying is deleted because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// One write may accept only part of the data, so the accepted prefix is dropped and the rest
// retried.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<std::string> real_path(std::string_view path) {
  // c_str() would end at an embedded NUL and resolve a shorter path.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  char* resolved = ::realpath(std::string(path).c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

tl::expected<std::string, std::error_code> read_regular_file(const std::string& path,
                                                             std::size_t max_bytes) {
  if (path.find('\0') != std::string::npos) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, so the type check below is
  // reached.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(last_error());
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto too_big = std::make_error_code(std::errc::file_too_large);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return tl::unexpected(too_big);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return tl::unexpected(too_big);
    // out never exceeds max_bytes, so the subtraction above can't wrap: with limit 10 and 8 bytes
    // held, a read of 3 is refused.
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

tl::expected<void, std::error_code> replace_file(const std::string& path,
                                                 std::string_view content) {
  if (path.find('\0') != std::string::npos || !file_name(path)) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::random_device rd;
  std::string tmp;
  int raw = -1;
  // Only name collisions are retried. The name extends path, so the file lies in the same folder
  // and the rename stays within one directory.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp.%d.%08x", static_cast<int>(::getpid()), rd());
    tmp = path + suffix;
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return tl::unexpected(last_error());
  }
  if (raw < 0) return tl::unexpected(std::make_error_code(std::errc::file_exists));
  Fd fd(raw);
  // The argument is evaluated before the body, so last_error() reads errno before unlink can
  // overwrite it.
  auto fail = [&](std::error_code ec) -> tl::expected<void, std::error_code> {
    ::unlink(tmp.c_str());
    return tl::unexpected(ec);
  };
  if (!write_all(fd.get(), content)) return fail(last_error());
  struct stat old {};
  // An existing regular file passes on its permission bits before the rename; otherwise the new
  // file keeps the mode given at creation.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(last_error());
  }
  // Flushing before the rename keeps a crash from exposing the new name with unwritten content.
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  // The rename is durable only once the folder is synced; a failure here leaves the new
  // content in place, so it is not reported.
  Fd dir(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace kestrove_core::paths
