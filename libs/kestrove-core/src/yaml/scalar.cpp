/*
 * Decides the type of a plain scalar from its spelling alone, without computing a value.
 * resolve_plain tries null and boolean spellings first, then integers, then floats, and falls back
 * to string. Since range is not checked here, a very long digit run is still an integer.
 */
#include "yaml/scalar.hpp"

namespace kestrove_core::yaml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_of(std::string_view s, bool (*pred)(char)) {
  // Empty input fails, so "0x", "0o" and a lone sign are not integers.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_int(std::string_view s) {
  // Prefixes are tested before the sign is removed, so "-0x1F" is not an integer and ends up a
  // string.
  if (s.starts_with("0o")) return all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return all_of(s, is_digit);
}

bool is_float(std::string_view s) {
  // Tested before the sign is stripped, unlike .inf: "-.inf" is a float, "-.nan" a string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    // "." alone and "5." are different: a point needs digits before or after it, and a
    // leading point needs digits after it.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  // An exponent needs a digit: "1e3" passes, "1e" and "1e+" do not.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over rejects the text; "1_000" stops at i = 1.
  return i == s.size();
}

}  // namespace

ScalarType resolve_plain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return ScalarType::Null;
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return ScalarType::Bool;
  }
  // Must come before is_float, which would also accept "12".
  if (is_int(text)) return ScalarType::Int;
  if (is_float(text)) return ScalarType::Float;
  return ScalarType::String;
}

}  // namespace kestrove_core::yaml
