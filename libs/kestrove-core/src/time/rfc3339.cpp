/*
 * Converts between time points and RFC 3339 text. format_utc writes UTC with a chosen number of
 * fraction digits. parse reads from left to right, with the date and time at fixed positions and
 * then an optional fraction and a required offset, and returns either the UTC instant or a message
 * for the first check that fails.
 */
#include "kestrove_core/time/rfc3339.hpp"

#include <cctype>

#include <fmt/format.h>

namespace kestrove_core::time {
namespace {

using namespace std::chrono;

// Accepts exactly n ASCII digits, with no sign or space, and leaves out unchanged on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string format_utc(TimePoint when, Fraction fraction) {
  // floor rounds towards the past, so a time before 1970 still gets the right day and a time of
  // day that is not negative.
  auto day = floor<days>(when);
  year_month_day ymd{day};
  auto since_midnight = when - day;
  auto secs = floor<seconds>(since_midnight);
  hh_mm_ss<seconds> hms{secs};
  auto nanos = duration_cast<nanoseconds>(since_midnight - secs).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  int width = static_cast<int>(fraction);
  if (width > 0) {
    long long scaled = nanos;
    // Digits are cut, not rounded: 123456789 at width 3 becomes 123. Rounding up could carry into
    // the seconds already written.
    for (int i = width; i < 9; ++i) scaled /= 10;
    // The width pads with zeros on the left, so 5 milliseconds at width 3 give .005.
    out += fmt::format(".{:0{}}", scaled, width);
  }
  out += 'Z';
  return out;
}

tl::expected<TimePoint, std::string> parse(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return tl::unexpected(fmt::format("invalid RFC 3339 time: {}", why));
  };
  int y, mo, d, h, mi, sec;
  // The size test has to precede the fixed indexes: with 19 bytes, everything up to s[18] can be
  // read here and in the time check.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return bad("expected a date YYYY-MM-DD");
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad("expected 'T' after the date");
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return bad("expected a time HH:MM:SS");
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return bad("no such date");
  // A leap second (60) is accepted and folded into the next second, as RFC 3339 allows it.
  if (h > 23 || mi > 59 || sec > 60) return bad("time out of range");
  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read past but dropped, which also keeps nanos from overflowing.
      if (scale < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return bad("expected digits after '.'");
    // Scales a short fraction up to nanoseconds: .5 gives 5, then eight more factors of ten make
    // 500000000.
    for (; scale < 9; ++scale) nanos *= 10;
  }
  if (pos >= s.size()) return bad("missing time zone offset");
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad("invalid time zone offset");
    }
    offset = hours{oh} + minutes{om};
    if (s[pos] == '-') offset = -offset;
    // A sign and HH:MM take six characters.
    pos += 6;
  } else {
    return bad("invalid time zone offset");
  }
  if (pos != s.size()) return bad("trailing characters");
  TimePoint tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{nanos};
  // The offset says how far local time is ahead of UTC, so it is subtracted: 07:06:07+02:00 is
  // 05:06:07 UTC.
  return tp - offset;
}

}  // namespace kestrove_core::time
