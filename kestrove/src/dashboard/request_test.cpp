// The dashboard's request reader and query decoding.
#include "dashboard/request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrove::dashboard {
namespace {

TEST(DashboardRequest, ReadsTheLineAndTheThreeHeaders) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string method, path, route, query, host;
    std::optional<std::string> origin, token;
  };
  // The second case packs several rules together: a double space and a tab both separate words,
  // bare line feeds end lines, and the later Host gives "b". Empty input still parses and keeps
  // the default path "/".
  const std::vector<Case> cases = {
      {"full",
       "GET /api/act/lock?value=a&kind=path HTTP/1.1\r\nHost: 127.0.0.1:8791\r\nOrigin: "
       "http://localhost:8791\r\nX-Kestrove-Token:  tok \r\nAccept: */*\r\n\r\nignored body",
       "GET", "/api/act/lock?value=a&kind=path", "/api/act/lock", "value=a&kind=path",
       "127.0.0.1:8791", "http://localhost:8791", "tok"},
      {"names in any case, later wins, lines without a colon skipped",
       "POST  /x\tHTTP/1.0\nHOST: a\nnonsense\nhost: b\nx-KESTROVE-token: t\n\n", "POST", "/x",
       "/x", "", "b", std::nullopt, "t"},
      {"empty request", "", "", "/", "/", "", "", std::nullopt, std::nullopt},
      {"method only, no line end", "GET", "GET", "/", "/", "", "", std::nullopt, std::nullopt},
      {"end of input inside the headers", "GET /?a HTTP/1.1\r\nHost: h", "GET", "/?a", "/", "a",
       "h", std::nullopt, std::nullopt},
      {"value may hold colons", "GET / HTTP/1.1\r\nOrigin: http://x:1\r\n\r\n", "GET", "/", "/", "",
       "", "http://x:1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_request(c.bytes);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->method, c.method) << c.name;
    EXPECT_EQ(got->path, c.path) << c.name;
    EXPECT_EQ(got->route(), c.route) << c.name;
    EXPECT_EQ(got->query(), c.query) << c.name;
    EXPECT_EQ(got->host, c.host) << c.name;
    EXPECT_EQ(got->origin, c.origin) << c.name;
    EXPECT_EQ(got->token, c.token) << c.name;
  }
}

TEST(DashboardRequest, OnlyTheFirstHundredHeaderLinesCount) {
  std::string head = "GET / HTTP/1.1\r\n";
  // 99 fillers make Host the 100th header line, the last that counts, and Origin the 101st.
  for (int i = 0; i < 99; ++i) head += "X-Filler-" + std::to_string(i) + ": x\r\n";
  auto at_100 = parse_request(head + "Host: seen\r\n" + "Origin: too late\r\n\r\n");
  ASSERT_TRUE(at_100);
  EXPECT_EQ(at_100->host, "seen");
  EXPECT_FALSE(at_100->origin);

  std::string many = "GET / HTTP/1.1\r\n";
  // Host sits at index 120, the 121st header line, so it goes unread and host stays empty, while
  // the request itself still parses.
  for (int i = 0; i < 150; ++i) many += i == 120 ? "Host: 127.0.0.1:8791\r\n" : "X-Filler: x\r\n";
  auto got = parse_request(many + "\r\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->host, "");
}

TEST(DashboardRequest, RefusesOverlongAndNonUtf8Lines) {
  // The limit counts the line end: 5 bytes of "GET /", 8192 - 7 = 8185 letters and 2 for CR LF
  // make exactly 8192, which passes. One letter more, below, makes 8193.
  const std::string at_limit = "GET /" + std::string(kMaxLineBytes - 7, 'a') + "\r\n";
  ASSERT_EQ(at_limit.size(), kMaxLineBytes);
  EXPECT_TRUE(parse_request(at_limit + "\r\n"));
  // The 100000-byte case has no line end, so the length has to be checked on the unfinished line
  // too. In the last case C3 opens a two-byte sequence that 28 cannot continue.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"request line one byte over", "GET /" + std::string(kMaxLineBytes - 6, 'a') + "\r\n\r\n"},
      {"header line over", "GET / HTTP/1.1\r\nX: " + std::string(kMaxLineBytes, 'a') + "\r\n\r\n"},
      {"endless line without a line end", std::string(100000, 'a')},
      {"request line not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n"},
      {"header not UTF-8", "GET / HTTP/1.1\r\nHost: \xc3\x28\r\n\r\n"},
  };
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(parse_request(bytes)) << name;
}

TEST(DashboardRequest, ReadFailuresAndSplitReads) {
  ReadSome failing = [](char*, std::size_t) -> tl::expected<std::size_t, std::string> {
    return tl::unexpected(std::string("timed out"));
  };
  auto failed = read_request(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "timed out");

  // One byte per read gives the same request, and the body after the blank line is never read.
  std::string bytes = "GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n";
  std::size_t at = 0;
  bool read_past_head = false;
  // Ignores the size offered and hands out a single byte, so every line and its CR LF arrive
  // split. Asking again after the last byte sets the flag and fails the read.
  ReadSome trickle = [&](char* buffer, std::size_t) -> tl::expected<std::size_t, std::string> {
    if (at >= bytes.size()) {
      read_past_head = true;
      return tl::unexpected(std::string("would block on the body"));
    }
    buffer[0] = bytes[at++];
    return std::size_t{1};
  };
  auto got = read_request(trickle);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->path, "/a?b");
  EXPECT_EQ(got->host, "h");
  EXPECT_FALSE(read_past_head);
}

// The server reads heads as their bytes arrive and must know, without waiting for more, when a
// head is complete and when it can never be.
TEST(DashboardRequest, HeadReaderKnowsWhenTheHeadEnds) {
  using State = HeadReader::State;
  // Exactly 100 header lines with no empty line after them, so only the line count can end this
  // head.
  std::string hundred = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) hundred += "X-Filler: x\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    State after;       // fed one byte at a time, stopping at the first state that is not reading
    std::size_t used;  // bytes fed up to that state
  };
  // Counts include line ends: the request line is 14 + 2 = 16 bytes and "Host: h" 7 + 2 = 9, so 25
  // leaves the head open and the empty line completes it at 27. The over-long line fails on byte
  // 8193, the first over the limit.
  const std::vector<Case> cases = {
      {"ends at the empty line", "GET / HTTP/1.1\r\nHost: h\r\n\r\nbody", State::done, 27},
      {"a bare line feed ends it too", "GET /\n\nbody", State::done, 7},
      {"still waiting for the empty line", "GET / HTTP/1.1\r\nHost: h\r\n", State::reading, 25},
      {"the hundredth header line ends it", hundred + "Host: late\r\n", State::done,
       hundred.size()},
      {"an over-long line fails before its end arrives",
       "GET /" + std::string(kMaxLineBytes + 10, 'a'), State::failed, kMaxLineBytes + 1},
      {"a request line that is not UTF-8 fails at its line end", "GET /\xff\r\nHost: h\r\n",
       State::failed, 8},
  };
  for (const auto& c : cases) {
    HeadReader head;
    std::size_t used = 0;
    // `used++` passes the old offset and then counts the byte, so after the loop `used` includes
    // the byte that changed the state.
    while (used < c.bytes.size() && head.state() == State::reading)
      head.feed(std::string_view(c.bytes).substr(used++, 1));
    EXPECT_EQ(head.state(), c.after) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }

  // The end of input completes a head cut short, its last line included.
  HeadReader cut;
  // The Host line has no line end yet, so its header is not taken until finish() treats the rest
  // as a whole line.
  EXPECT_EQ(cut.feed("GET /x HTTP/1.1\r\nHost: h"), State::reading);
  EXPECT_EQ(cut.finish(), State::done);
  EXPECT_EQ(cut.request().path, "/x");
  EXPECT_EQ(cut.request().host, "h");
  HeadReader failed;
  // A failure is final: finish() must not turn it into done or replace its reason.
  failed.feed(std::string(kMaxLineBytes + 1, 'a'));
  EXPECT_EQ(failed.finish(), State::failed);
  EXPECT_EQ(failed.error(), "line too long");
}

TEST(DashboardRequest, PercentDecode) {
  // A "%" without two hexadecimal digits stays: in "%%41" the first is kept and "%41" still
  // becomes "A". Decoding is one pass, so "%2B" gives "+" and not a space. A lone FF or C3 is
  // broken UTF-8 and comes out as EF BF BD, which is U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b", "a b"}, {"%41%42", "AB"},       {"%2f%2F", "//"},        {"100%", "100%"},
      {"%4", "%4"},   {"%41%4", "A%4"},       {"%zz%4g", "%zz%4g"},    {"%%41", "%A"},
      {"%2B", "+"},   {"%C3%A9", "\xc3\xa9"}, {"%FF", "\xef\xbf\xbd"}, {"%C3", "\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// The key has to be followed directly by "=": neither "kinder=1" nor a bare "kind" matches "kind".
// An empty value counts as found, so "kind=" gives "" rather than the fallback.
TEST(DashboardRequest, QueryValues) {
  EXPECT_EQ(query_value("value=%2Ftmp%2Fa+b&kind=command", "value", ""), "/tmp/a b");
  EXPECT_EQ(query_value("value=%2Ftmp%2Fa+b&kind=command", "kind", "path"), "command");
  EXPECT_EQ(query_value("value=x", "kind", "path"), "path");
  EXPECT_EQ(query_value("kinder=1&kind=2&kind=3", "kind", "path"), "2");
  EXPECT_EQ(query_value("kind&kind=", "kind", "path"), "");
  EXPECT_EQ(query_value("", "value", ""), "");
}

}  // namespace
}  // namespace kestrove::dashboard
