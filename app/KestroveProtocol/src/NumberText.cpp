#include "KestroveProtocol/NumberText.hpp"

#include <charconv>

namespace KestroveProtocol {

std::string decimal(std::int64_t n) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  return std::string(buffer, end);
}

std::string zeroPadded(std::int64_t n, int width) {
  // printf's "%0Nd" places the sign before the zeros; so does this.
  std::string digits = decimal(n);
  bool negative = n < 0;
  std::string body = negative ? digits.substr(1) : digits;
  int wanted = width - (negative ? 1 : 0);
  if (static_cast<int>(body.size()) < wanted) {
    body.insert(0, static_cast<std::size_t>(wanted) - body.size(), '0');
  }
  return negative ? "-" + body : body;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace KestroveProtocol
