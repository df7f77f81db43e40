/*
 * Parses version texts and orders them. parse_version trims the text, cuts it at the first "-" and
 * the dots and passes each numeric piece to number; is_newer parses both texts and leaves the
 * order to compare, so a text that does not parse gives false on either side.
 */
#include "online/version.hpp"

#include <charconv>

#include "kestrove_core/text/trim.hpp"

namespace kestrove::online {

namespace {

std::optional<std::uint64_t> number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no "+", hence the strip above, and stops at the first non-digit, so "3x"
  // fails the end check; overflow sets ec.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = kestrove_core::text::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    v.release = false;
    v.pre = std::string(text.substr(dash + 1));
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (int c = sign(a.major, b.major)) return c;
  if (int c = sign(a.minor, b.minor)) return c;
  if (int c = sign(a.patch, b.patch)) return c;
  // false sorts below true, so 1.0.0-rc.2 is below 1.0.0.
  if (int c = sign(a.release, b.release)) return c;
  // std::string compares its bytes as unsigned values.
  return sign(a.pre, b.pre);
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace kestrove::online
