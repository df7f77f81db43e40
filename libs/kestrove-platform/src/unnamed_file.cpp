#include "kestrove_platform/unnamed_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdio>

namespace kestrove_platform {

#ifdef __linux__

tl::expected<UniqueFd, int> unnamed_file(const std::string& folder, unsigned mode) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (!fd) return tl::unexpected(errno);
  // The umask may have narrowed the mode; the caller asked for exactly this one.
  if (::fchmod(fd.get(), mode) != 0) return tl::unexpected(errno);
  return fd;
}

tl::expected<UniqueFd, int> reopen_read_only(int fd) {
  // Without O_CLOEXEC on purpose: the child that runs the program reaches it through this.
  UniqueFd ro(::open(descriptor_path(fd).c_str(), O_RDONLY));
  if (!ro) return tl::unexpected(errno);
  return ro;
}

tl::expected<void, int> link_unnamed(int fd, const std::string& path) {
  if (::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, path.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return tl::unexpected(errno);
  }
  return {};
}

tl::expected<Placed, int> install_unnamed(int fd, const std::string& target,
                                          const std::function<bool()>& still_good) {
  unsigned char random[8];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return tl::unexpected(errno);
  }
  // A hidden name beside the target, one nobody can guess ahead.
  const auto slash = target.rfind('/');
  std::string aside = slash == std::string::npos
                          ? "." + target + "."
                          : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".";
  for (unsigned char b : random) {
    aside += "0123456789abcdef"[b >> 4];
    aside += "0123456789abcdef"[b & 15];
  }
  if (auto linked = link_unnamed(fd, aside); !linked) return tl::unexpected(linked.error());
  // Exchanged, the old file is kept under the aside name until the new one is known good;
  // a file system that cannot exchange gets a plain rename.
  bool exchanged =
      ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged && ::rename(aside.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(aside.c_str());
    return tl::unexpected(saved);
  }
  if (names_file(target, fd) && still_good()) {
    if (exchanged) ::unlink(aside.c_str());
    return Placed::Installed;
  }
  if (exchanged) {
    ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    ::unlink(aside.c_str());
  } else {
    ::unlink(target.c_str());
  }
  return Placed::Changed;
}

#else

tl::expected<UniqueFd, int> unnamed_file(const std::string&, unsigned) {
  return tl::unexpected(EOPNOTSUPP);
}
tl::expected<UniqueFd, int> reopen_read_only(int) { return tl::unexpected(EOPNOTSUPP); }
tl::expected<void, int> link_unnamed(int, const std::string&) {
  return tl::unexpected(EOPNOTSUPP);
}
tl::expected<Placed, int> install_unnamed(int, const std::string&, const std::function<bool()>&) {
  return tl::unexpected(EOPNOTSUPP);
}

#endif

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool names_file(const std::string& path, int fd) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace kestrove_platform
