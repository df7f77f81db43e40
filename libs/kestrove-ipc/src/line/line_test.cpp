/*
 * Tests LineReader against sources made of lambdas instead of file descriptors, so the size of
 * each read, the end of the stream and the failures are under the test's control. The cases cover
 * lines split over several reads, the length limit with and without a line feed, and errno passing
 * through.
 */
#include "kestrove_ipc/line.hpp"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace kestrove_ipc::line {
namespace {

// A reader over fixed bytes, handed out `chunk` bytes at a time.
LineReader over(std::string bytes, std::size_t chunk = 3) {
  // The data and position sit behind shared pointers, so copies of the lambda advance one common
  // position, and the lambda can move it without being mutable.
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto pos = std::make_shared<std::size_t>(0);
  return LineReader([=](char* out, std::size_t size) -> ssize_t {
    // Once the data is used up the minimum is 0, which the reader takes as the end of the stream.
    std::size_t n = std::min({size, chunk, data->size() - *pos});
    std::memcpy(out, data->data() + *pos, n);
    *pos += n;
    return static_cast<ssize_t>(n);
  });
}

// With chunks of 3 the first reads give "one" and then "\ntw", so the first line needs two reads
// and "tw" must stay buffered for the second line. Line ends are returned as part of the line,
// which tells the empty line "\n" from the end of the stream "".
TEST(LineReader, SplitsAtLineFeedsAcrossReads) {
  auto r = over("one\ntwo\r\n\nlast");
  EXPECT_EQ(r.read_line().value(), "one\n");
  EXPECT_EQ(r.read_line().value(), "two\r\n");
  EXPECT_EQ(r.read_line().value(), "\n");
  EXPECT_EQ(r.read_line().value(), "last");  // the stream ends without a line feed
  EXPECT_EQ(r.read_line().value(), "");
}

// "abcd\r\n" has six bytes but four of text, so it passes a limit of 4, while "abcde\n" has five
// of text and fails.
TEST(LineReader, LimitCountsTheTextWithoutItsLineEnd) {
  auto r = over("abcd\r\nabcde\n", 4096);
  EXPECT_EQ(r.read_line(4).value(), "abcd\r\n");
  auto too_long = r.read_line(4);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind, LineFailure::Kind::TooLong);
}

// This source never ends, so the test finishes only if the reader checks the limit between reads.
// The bound leaves room for the last read to overshoot by a buffer.
TEST(LineReader, StopsSoonAfterTheLimitWithoutALineFeed) {
  std::size_t handed = 0;
  LineReader r([&](char* out, std::size_t size) -> ssize_t {
    std::memset(out, 'x', size);
    handed += size;
    return static_cast<ssize_t>(size);
  });
  auto got = r.read_line(100'000);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, LineFailure::Kind::TooLong);
  EXPECT_LT(handed, 100'000u + 2 * kBufferSize);
}

// EAGAIN is used because the reader retries EINTR by itself, and with this source that would loop
// forever.
TEST(LineReader, ReadFailuresCarryTheSystemError) {
  LineReader r([](char*, std::size_t) -> ssize_t {
    errno = EAGAIN;
    return -1;
  });
  auto got = r.read_line();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, LineFailure::Kind::Io);
  EXPECT_EQ(got.error().code, EAGAIN);
}

}  // namespace
}  // namespace kestrove_ipc::line
