#pragma once
// Reading the socket's lines through one fixed buffer, with an optional length limit so that
// a peer cannot make the daemon hold an endless line.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace kestrove_ipc::line {

inline constexpr std::size_t kBufferSize = 8192;

struct LineFailure {
  enum class Kind { Io, TooLong };
  Kind kind = Kind::Io;
  int code = 0;  // errno of an Io failure
};

class LineReader {
 public:
  // Gives up to `size` bytes: the count, 0 at end of stream, or -1 with errno set.
  using Source = std::function<ssize_t(char* data, std::size_t size)>;

  explicit LineReader(int fd);
  explicit LineReader(Source source);

  // The bytes up to and including the next line feed (the last line of a stream may lack
  // it); an empty text at end of stream. With a limit, a line whose text without its
  // trailing line feeds and carriage returns is longer fails with TooLong, and reading stops
  // soon after the limit is passed instead of at the line's end.
  tl::expected<std::string, LineFailure> read_line(std::optional<std::size_t> limit = {});

 private:
  Source source_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kestrove_ipc::line
