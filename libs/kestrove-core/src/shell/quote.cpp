/*
 * Leaves a word of letters, digits and caller-listed safe characters unquoted, and single-quotes
 * others, including the empty word.
 */
#include "kestrove_core/shell/quote.hpp"

namespace kestrove_core::shell {

std::string quote_word(std::string_view word, std::string_view safe) {
  const auto plain_char = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           safe.find(c) != std::string_view::npos;
  };
  bool plain = !word.empty();
  for (char c : word) plain = plain && plain_char(c);
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace kestrove_core::shell
