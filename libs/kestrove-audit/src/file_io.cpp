/*
 * Wraps POSIX file calls so that a failure comes back as an IoError inside tl::expected. open_file
 * hands out an owning Fd, while the other functions borrow a plain descriptor and leave it open.
 * write_all, read_all and for_each_line work from the descriptor's current offset and move it;
 * write_all_at and for_each_line_backwards pass explicit positions and leave it alone. Opens,
 * reads, writes and lock waits start again after EINTR, so a signal is not reported as a failure.
 */
#include "kestrove_audit/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove_audit::file_io {

// Must run straight after the failing call. errno is copied first because building the message
// could change it.
IoError last_error() {
  int code = errno;
  return IoError{code, std::system_category().message(code)};
}

// Code 0 marks a failure that has no errno behind it, such as a file of the wrong type.
IoError io_error(std::string message) { return IoError{0, std::move(message)}; }

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller now has to close the result; the -1 left behind makes the destructor skip it.
int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

tl::expected<Fd, IoError> open_file(const std::filesystem::path& path, int flags, unsigned mode,
                                    bool regular_only) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, so the type check below
  // gets its chance to refuse it.
  int extra = O_CLOEXEC | (regular_only ? O_NONBLOCK : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | extra, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link where one of our files should be is refused by name, never written through.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      return tl::unexpected(IoError{ELOOP, display(path) + " is a symbolic link"});
    }
    return tl::unexpected(last_error());
  }
  // Taking ownership before the checks means each early return below closes the descriptor.
  Fd owned(fd);
  if (regular_only) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return tl::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return tl::unexpected(io_error("not a regular file"));
    // Reads and writes of a regular file wait as usual.
    if (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
      return tl::unexpected(last_error());
    }
  }
  return owned;
}

tl::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  // A write may take fewer bytes than offered: if 4 of 10 go out, the next turn offers the other
  // 6. After an error, the earlier part stays written.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) return tl::unexpected(io_error("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, IoError> sync_data(int fd) {
  if (::fdatasync(fd) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, IoError> sync_directory(const std::filesystem::path& dir) {
  // Syncing a file does not make its name durable; that entry belongs to the directory.
  // regular_only is false because a directory would fail that check.
  auto fd = open_file(dir, O_RDONLY | O_DIRECTORY, 0, false);
  if (!fd) return tl::unexpected(fd.error());
  if (::fsync(fd->get()) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, IoError> lock(int fd, bool exclusive) {
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return tl::unexpected(last_error());
  }
  return {};
}

tl::expected<void, IoError> unlock(int fd) {
  if (::flock(fd, LOCK_UN) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, IoError> lock_first_byte(int fd) {
  // The zero fill matters: F_OFD_SETLKW requires l_pid to be 0.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  // A length of 0 would lock through to the end of the file. The byte need not exist, so an empty
  // file can be locked too.
  range.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) return tl::unexpected(last_error());
  }
  return {};
}

tl::expected<void, IoError> write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    // On Linux, pwrite ignores the offset when the descriptor is in append mode, so it must not be
    // opened with O_APPEND.
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) return tl::unexpected(io_error("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

tl::expected<std::string, IoError> read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Numbers count from 1 at the offset where reading starts. Each view holds only during its call,
// and a false result ends the walk early with success.
tl::expected<void, IoError> for_each_line(
    int fd, const std::function<bool(std::string_view, std::uint64_t)>& on_line) {
  std::string pending;
  std::uint64_t number = 0;
  auto emit = [&](std::string_view line) -> tl::expected<bool, IoError> {
    ++number;
    return on_line(line, number);
  };
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view line;
      if (pending.empty()) {
        line = chunk.substr(0, lf);
      } else {
        // A line split between reads is joined here: "ab\ncd" then "e\n" gives "ab" and "cde".
        pending.append(chunk.substr(0, lf));
        line = pending;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto more = emit(line);
      if (!more) return tl::unexpected(more.error());
      // Cleared only after the call, since the line may point into it.
      pending.clear();
      if (!*more) return {};
      chunk.remove_prefix(lf + 1);
    }
  }
  // Text after the last line feed counts as a line and keeps a trailing carriage return. A file
  // ending in a line feed gets no extra empty line.
  if (!pending.empty()) {
    auto more = emit(pending);
    if (!more) return tl::unexpected(more.error());
  }
  return {};
}

tl::expected<void, IoError> for_each_line_backwards(
    int fd, const std::function<bool(std::string_view)>& on_line) {
  struct stat st;
  // The size is taken once, so bytes appended during the walk are not visited.
  if (::fstat(fd, &st) != 0) return tl::unexpected(last_error());
  constexpr std::size_t kBlock = 65536;
  std::string block(kBlock, '\0');
  // The pieces of the line being gathered, the piece nearest the file's end first; a line
  // longer than a block spans several.
  std::vector<std::string> pieces;
  std::string joined;
  bool seen_lf = false;
  // `head` is the start of the line inside the current block. Text after the last line feed
  // is a line only when not empty, and keeps a carriage return; every other line loses one.
  auto emit = [&](std::string_view head) {
    std::string_view line = head;
    if (!pieces.empty()) {
      joined.assign(head);
      // Pieces were stored from the end of the file towards its start, so reversing them restores
      // the text's order.
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) joined += *it;
      pieces.clear();
      line = joined;
    }
    const bool terminated = seen_lf;
    seen_lf = true;
    // For "a\nb\n" the empty tail is skipped, then "b" and "a" are passed on.
    if (!terminated) return line.empty() || on_line(line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return on_line(line);
  };
  off_t pos = st.st_size;
  while (pos > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<off_t>(pos, kBlock));
    // With 70000 bytes, the first block starts at 4464 and the second covers 0 to 4463.
    pos -= static_cast<off_t>(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, block.data() + got, n - got, pos + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(last_error());
      }
      if (r == 0) return tl::unexpected(io_error("the file shrank while it was read"));
      got += static_cast<std::size_t>(r);
    }
    std::string_view chunk(block.data(), n);
    while (!chunk.empty()) {
      std::size_t lf = chunk.rfind('\n');
      if (lf == std::string_view::npos) {
        // Copied, because the next read overwrites the block.
        pieces.emplace_back(chunk);
        break;
      }
      if (!emit(chunk.substr(lf + 1))) return {};
      chunk = chunk.substr(0, lf);
    }
  }
  // The file's first line: before its first line feed, or the whole file without one.
  if (seen_lf || !pieces.empty()) (void)emit({});
  return {};
}

// For messages only: different invalid names can give the same text, so the result must not be
// used to open a file.
std::string display(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (kestrove_core::text::is_utf8(bytes)) return bytes;
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Take the longest valid sequence starting here (1..4 bytes), else one replacement.
    std::size_t len = 0;
    // n grows until the bytes form a whole character: for C3 A9, one byte fails and two are taken.
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (kestrove_core::text::is_utf8(std::string_view(bytes).substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace kestrove_audit::file_io
