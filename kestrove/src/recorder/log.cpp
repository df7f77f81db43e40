#include "recorder/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "recorder/folders.hpp"

namespace kestrove::recorder {

namespace {

using kestrove_platform::UniqueFd;

// Opens a file of ours for writing without following a link or waiting on a FIFO planted in
// its place; anything but a regular file is refused.
tl::expected<UniqueFd, Error> open_regular(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return tl::unexpected(Error::system(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(Error::system(errno));
  if (!S_ISREG(st.st_mode)) {
    return tl::unexpected(
        Error::text(kestrove_core::paths::display(path) + " is not a regular file"));
  }
  return fd;
}

// Takes away the group's and others' bits of a file an older version made wider.
tl::expected<void, Error> narrow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(Error::system(errno));
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    return tl::unexpected(Error::system(errno));
  }
  return {};
}

tl::expected<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(Error::system(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string log_path(const std::string& home) {
  return kestrove_core::paths::join(state_folder(home), "recorder.jsonl");
}

tl::expected<void, Error> append_log(const std::string& home, const Observed& record) {
  if (auto made = make_private_folder(state_folder(home)); !made) return made;
  return append_record(log_path(home), record, kLogRotateBytes);
}

tl::expected<void, Error> append_record(const std::string& path, const Observed& record,
                                        std::uint64_t rotate_above) {
  // A record that cannot be written leaves everything as it was.
  auto line = to_json_line(record);
  if (!line) return tl::unexpected(Error::text(line.error()));
  line->push_back('\n');

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return tl::unexpected(Error::system(ec));

  auto lock = open_regular(path + ".lock", O_RDWR, 0600);
  if (!lock) return tl::unexpected(lock.error());
  if (auto narrowed = narrow(lock->get()); !narrowed) return narrowed;
  while (::flock(lock->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return tl::unexpected(Error::system(errno));
  }
  // The lock goes with the descriptor, after the line is written.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > rotate_above) {
    (void)::rename(path.c_str(), (path + ".1").c_str());
  }
  // The commands AI apps ran and every changed path: the person's alone, like the audit log.
  auto log = open_regular(path, O_WRONLY | O_APPEND, 0600);
  if (!log) return tl::unexpected(log.error());
  if (auto narrowed = narrow(log->get()); !narrowed) return narrowed;
  return write_all(log->get(), *line);
}

std::vector<Observed> read_log(const std::string& home, std::size_t limit) {
  return read_records(log_path(home), limit);
}

namespace {

// The records of the whole lines of `text`, newest first, at most `limit`. Unless `whole_file`,
// the text starts inside the file and its first line may be cut, so it is not read.
std::vector<Observed> newest_records(std::string_view text, bool whole_file, std::size_t limit) {
  std::vector<Observed> newest_first;
  std::size_t end = text.size();
  while (end > 0 && newest_first.size() < limit) {
    std::size_t start = text.rfind('\n', end - 1);
    if (start == std::string_view::npos && !whole_file) break;
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || !kestrove_core::text::is_utf8(line)) continue;
    if (auto record = parse_line(line)) newest_first.push_back(std::move(*record));
  }
  return newest_first;
}

// The first window read from the end of the log; it doubles until it holds enough records.
constexpr std::uint64_t kFirstWindow = 512 * 1024;

}  // namespace

std::vector<Observed> read_records(const std::string& path, std::size_t limit) {
  std::vector<Observed> newest_first;
  if (limit == 0) return newest_first;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return newest_first;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Only the newest records are wanted: read the end of the file, and more of it only when
  // that did not hold enough of them.
  for (std::uint64_t window = kFirstWindow;; window *= 2) {
    std::uint64_t from = size > window ? size - window : 0;
    std::string text(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n =
          ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    newest_first = newest_records(text, from == 0, limit);
    if (newest_first.size() >= limit || from == 0) break;
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace kestrove::recorder
