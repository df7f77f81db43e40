/*
 * Clones files by having the file system share their data blocks (FICLONE), with no fallback to
 * copying bytes: where sharing is refused, the call fails. For a whole path, clone_tree picks a
 * helper by file type, and clone_folder calls it again for each member. The variant that takes a
 * folder descriptor handles one file or link and does not recurse. Helpers return an error_code,
 * empty on success, which the two public functions turn into an expected.
 */
#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "kestrove_platform/clone.hpp"

namespace kestrove_platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Clones the regular file `source` as `name` in `folder` (AT_FDCWD: a path).
std::error_code clone_file(const std::string& source, int folder, const std::string& name) {
  // O_NOFOLLOW refuses a link swapped in since the lstat, and O_NONBLOCK keeps the open from
  // waiting on a pipe that has no writer.
  Fd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return last_error();
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return last_error();
  // The file may have been swapped for a pipe or device since it was examined.
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  // O_EXCL makes an existing name fail here, before the cleanup below could unlink it.
  Fd out{
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return last_error();
  std::error_code failure;
  // The mask keeps the permission, setuid, setgid and sticky bits: 0100755 becomes 0755. fchmod is
  // not subject to the umask.
  if (::ioctl(out.fd, FICLONE, in.fd) != 0 || ::fchmod(out.fd, st.st_mode & 07777) != 0) {
    failure = last_error();
  }
  if (failure) ::unlinkat(folder, name.c_str(), 0);
  return failure;
}

// Makes the link `source` again as `name` in `folder` (AT_FDCWD: a path), same target text.
std::error_code clone_link(const std::string& source, const struct stat& st, int folder,
                           const std::string& name) {
  // The spare byte holds the terminator and reveals a cut target: for a size of 11 the buffer is
  // 12, so a readlink result of 12 means the link grew and is refused. A reported size of 0 gets
  // 256 bytes.
  std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
  ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
  if (n < 0) return last_error();
  if (static_cast<std::size_t>(n) >= target.size()) {
    return std::make_error_code(std::errc::filename_too_long);
  }
  target[static_cast<std::size_t>(n)] = '\0';
  if (::symlinkat(target.data(), folder, name.c_str()) != 0) return last_error();
  return {};
}

std::error_code clone_tree(const std::string& source, const std::string& destination);

std::error_code clone_folder(const std::string& source, const std::string& destination,
                             mode_t mode) {
  // An existing destination fails here, so it is neither merged into nor removed by the cleanup.
  // Mode 0700 lets members be created even when the source is read-only, so the real mode comes
  // last.
  if (::mkdir(destination.c_str(), 0700) != 0) return last_error();
  std::error_code failure;
  // Names are collected first so that the directory is closed before recursing; open descriptors
  // then do not pile up with depth.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(source.c_str())) {
    while (const dirent* member = ::readdir(dir)) {
      std::string name = member->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
  } else {
    failure = last_error();
  }
  for (const std::string& name : names) {
    if (failure) break;
    failure = clone_tree(source + "/" + name, destination + "/" + name);
  }
  if (!failure && ::chmod(destination.c_str(), mode & 07777) != 0) failure = last_error();
  if (failure) {
    // The folder is ours and fresh: take the partial clone away again.
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
  }
  return failure;
}

std::error_code clone_tree(const std::string& source, const std::string& destination) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return last_error();
  if (S_ISLNK(st.st_mode)) return clone_link(source, st, AT_FDCWD, destination);
  if (S_ISDIR(st.st_mode)) return clone_folder(source, destination, st.st_mode);
  if (S_ISREG(st.st_mode)) return clone_file(source, AT_FDCWD, destination);
  // Sockets, pipes and devices end here; one inside a folder fails the whole clone.
  return std::make_error_code(std::errc::not_supported);
}

}  // namespace

tl::expected<void, std::error_code> clone_path(const std::string& source,
                                               const std::string& destination) {
  // c_str() would end at an embedded NUL, and the system calls would act on a shorter path.
  if (source.find('\0') != std::string::npos || destination.find('\0') != std::string::npos) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (std::error_code failure = clone_tree(source, destination)) return tl::unexpected(failure);
  return {};
}

tl::expected<void, std::error_code> clone_path_at(const std::string& source, int folder,
                                                  const std::string& name) {
  if (source.find('\0') != std::string::npos || name.find('\0') != std::string::npos) {
    return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return tl::unexpected(last_error());
  std::error_code failure = S_ISLNK(st.st_mode)   ? clone_link(source, st, folder, name)
                            : S_ISREG(st.st_mode) ? clone_file(source, folder, name)
                                                  : std::make_error_code(std::errc::not_supported);
  if (failure) return tl::unexpected(failure);
  return {};
}

}  // namespace kestrove_platform

#endif
