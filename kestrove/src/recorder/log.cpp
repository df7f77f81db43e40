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
#include "kestrove_core/paths/files.hpp"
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
  while (::flock(lock->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return tl::unexpected(Error::system(errno));
  }
  // The lock goes with the descriptor, after the line is written.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > rotate_above) {
    (void)::rename(path.c_str(), (path + ".1").c_str());
  }
  auto log = open_regular(path, O_WRONLY | O_APPEND, 0666);
  if (!log) return tl::unexpected(log.error());
  return write_all(log->get(), *line);
}

std::vector<Observed> read_log(const std::string& home, std::size_t limit) {
  return read_records(log_path(home), limit);
}

std::vector<Observed> read_records(const std::string& path, std::size_t limit) {
  std::vector<Observed> newest_first;
  if (limit == 0) return newest_first;
  auto text = kestrove_core::paths::read_regular_file(path);
  if (!text) return newest_first;
  // Only the newest records are wanted: parse from the end and stop once there are enough.
  std::string_view all = *text;
  std::size_t end = all.size();
  while (end > 0 && newest_first.size() < limit) {
    std::size_t start = all.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = all.substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || !kestrove_core::text::is_utf8(line)) continue;
    if (auto record = parse_line(line)) newest_first.push_back(std::move(*record));
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace kestrove::recorder
