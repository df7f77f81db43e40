/*
 * Parses whole decimal strings without overflowing. Both parsers strip an optional sign and hand
 * the rest to read_digits, which checks the limit before each step; parse_i64 then puts the sign
 * back.
 */
#include "common/numbers.hpp"

#include <limits>

namespace kestrove {

namespace {

// Digits only, at least one; accumulates into `out` while it stays at most `max`.
bool read_digits(std::string_view digits, std::uint64_t max, std::uint64_t& out) {
  // This also refuses a lone "+" or "-", whose sign the callers have already removed.
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + d <= max without computing it. With max 9223372036854775807 and value
    // 922337203685477580, a 7 gives the bound 922337203685477580 and passes; an 8 gives
    // 922337203685477579 and is refused.
    if (value > (max - d) / 10) return false;
    value = value * 10 + d;
  }
  out = value;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive, so "-9223372036854775808" is
  // accepted and "9223372036854775808" is not.
  if (!read_digits(text, negative ? kMax + 1 : kMax, magnitude)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // -(2^63) has no positive counterpart: build it without overflowing.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  if (!read_digits(text, std::numeric_limits<std::uint64_t>::max(), value)) return std::nullopt;
  return value;
}

}  // namespace kestrove
