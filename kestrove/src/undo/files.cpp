#include "undo/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kestrove_core/text/utf8.hpp"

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

tl::expected<std::string, Error> read_whole(const std::string& path) {
  if (has_nul(path)) return tl::unexpected(Error::system(EINVAL));
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(Error::system(errno));
  struct stat st {};
  int err = ::fstat(fd, &st) != 0  ? errno
            : S_ISDIR(st.st_mode)  ? EISDIR
            : !S_ISREG(st.st_mode) ? EINVAL
                                   : 0;
  if (err) {
    ::close(fd);
    return tl::unexpected(Error::system(err));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return tl::unexpected(Error::system(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

tl::expected<void, Error> write_whole(const std::string& path, std::string_view text) {
  if (has_nul(path)) return tl::unexpected(Error::system(EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  if (fd < 0) return tl::unexpected(Error::system(errno));
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return tl::unexpected(Error::system(err));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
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

std::string lossy_utf8(std::string_view bytes) {
  if (kestrove_core::text::is_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    // Take the longest well-formed sequence here, else one replacement for the bad byte.
    if (len && i + len <= bytes.size() && kestrove_core::text::is_utf8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace kestrove::undo::files
