#include "kestrove_ipc/line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrove_ipc::line {

namespace {

std::size_t without_trailing_cr(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == '\r') --n;
  return n;
}

}  // namespace

LineReader::LineReader(int fd)
    : source_([fd](char* data, std::size_t size) { return ::read(fd, data, size); }) {}

LineReader::LineReader(Source source) : source_(std::move(source)) {}

tl::expected<std::string, LineFailure> LineReader::read_line(std::optional<std::size_t> limit) {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      ssize_t n = source_(buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(LineFailure{LineFailure::Kind::Io, errno});
      }
      if (n == 0) return line;  // end of stream: what was read so far, possibly nothing
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* begin = buffer_.data() + start_;
    const void* lf = std::memchr(begin, '\n', end_ - start_);
    std::size_t take = lf ? static_cast<const char*>(lf) - begin + 1 : end_ - start_;
    line.append(begin, take);
    start_ += take;
    if (lf) break;
    // Trailing carriage returns may still be part of the line end, so they do not count;
    // a flood of them is cut off one buffer past the limit all the same.
    if (limit && line.size() > *limit &&
        (without_trailing_cr(line) > *limit || line.size() > *limit + kBufferSize)) {
      return tl::unexpected(LineFailure{LineFailure::Kind::TooLong, 0});
    }
  }
  if (limit) {
    std::size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    if (n > *limit) return tl::unexpected(LineFailure{LineFailure::Kind::TooLong, 0});
  }
  return line;
}

}  // namespace kestrove_ipc::line
