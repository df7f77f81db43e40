#pragma once
// The small POSIX layer under the audit files: owned descriptors, opens that never block on a
// FIFO or device, whole writes, syncs, advisory locks and a line reader.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove_audit::file_io {

// An I/O failure: errno (0 for failures of our own) and its text.
struct IoError {
  int code = 0;
  std::string message;
};

// The failure of the last system call, from `errno`.
IoError last_error();
IoError io_error(std::string message);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` (O_CLOEXEC added) and `mode` for a new file. With `regular_only`
// the open does not wait on a FIFO, and anything but a regular file is refused.
tl::expected<Fd, IoError> open_file(const std::filesystem::path& path, int flags,
                                    unsigned mode = 0600, bool regular_only = true);

tl::expected<void, IoError> write_all(int fd, std::string_view bytes);
tl::expected<void, IoError> sync_data(int fd);
// Makes the folder's entries (a new, renamed or removed name) durable.
tl::expected<void, IoError> sync_directory(const std::filesystem::path& dir);

// flock: `exclusive` or shared, waiting as long as it takes. The lock belongs to the open file,
// so two descriptors of one process exclude each other too.
tl::expected<void, IoError> lock(int fd, bool exclusive);
tl::expected<void, IoError> unlock(int fd);
// An exclusive lock on the file's first byte, held by the open file (not the process), waiting
// as long as it takes. It is a lock of another kind than flock's, so the two never meet: one file
// serves as two independent locks.
tl::expected<void, IoError> lock_first_byte(int fd);

// Writes all of `bytes` at `offset`.
tl::expected<void, IoError> write_all_at(int fd, std::string_view bytes, off_t offset);

// Reads a whole small file.
tl::expected<std::string, IoError> read_all(int fd);

// Calls `on_line(line, number)` for each line of the file: lines end at a line feed, one
// carriage return before it is dropped, text after the last line feed is a last line when not
// empty, and numbers count every line from 1. Lines come as their bytes, valid UTF-8 or not, so
// the caller can name or skip a damaged line. `on_line` returns false to stop.
tl::expected<void, IoError> for_each_line(
    int fd, const std::function<bool(std::string_view line, std::uint64_t number)>& on_line);

// The same lines from the last to the first, read from the file's end in blocks, so a caller
// that wants only the newest lines never reads the rest. Numbers are not counted.
tl::expected<void, IoError> for_each_line_backwards(
    int fd, const std::function<bool(std::string_view line)>& on_line);

// A path for messages: its bytes with invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace kestrove_audit::file_io
