/*
 * Wraps a few POSIX calls so that a failure comes back as an `Error` made from the system's error
 * number. Paths are checked for NUL bytes before the system sees them, and what a function opens
 * it closes before returning.
 */
#include "undo/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrove::undo::files {

namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

tl::expected<struct stat, Error> examine(const std::string& path) {
  if (has_nul(path)) return tl::unexpected(Error::system(EINVAL));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tl::unexpected(Error::system(errno));
  return st;
}

tl::expected<void, Error> write_whole(const std::string& path, std::string_view text) {
  if (has_nul(path)) return tl::unexpected(Error::system(EINVAL));
  // `O_NONBLOCK` makes opening a pipe without a reader fail instead of waiting for one. The mode
  // applies only to a file created here, hence the `fchmod` below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  if (fd < 0) return tl::unexpected(Error::system(errno));
  // A file that was there already may be wider, or no regular file at all.
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return tl::unexpected(Error::system(err));
  }
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because `close` may change `errno`.
      int err = errno;
      ::close(fd);
      return tl::unexpected(Error::system(err));
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on closing.
  if (::close(fd) != 0) return tl::unexpected(Error::system(errno));
  return {};
}

tl::expected<std::vector<std::string>, Error> list_members(const std::string& folder) {
  if (has_nul(folder)) return tl::unexpected(Error::system(EINVAL));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return tl::unexpected(Error::system(errno));
  std::vector<std::string> names;
  while (const dirent* member = ::readdir(dir)) {
    std::string name = member->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> member_names(const std::string& folder) {
  return list_members(folder).value_or(std::vector<std::string>{});
}

}  // namespace kestrove::undo::files
