/*
 * Cuts text into lines and strips Unicode white space from its ends without copying. The results
 * are views into the caller's text, so that text must outlive them. Trimming removes one character
 * at a time, and the suffix scan finds the start of the last character and then leaves the
 * decision to the prefix scan.
 */
#include "policy/text_scan.hpp"

namespace kestrove_core::policy {
namespace {

// Takes a code point, not a byte: 0xA0 is reached from the two bytes C2 A0.
bool is_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed UTF-8 character of `len` bytes at `p` (the input was validated
// when it was read as YAML; stray bytes simply never count as space).
std::uint32_t decode(const unsigned char* p, std::size_t len) {
  // Bytes E3 80 80 give 3 << 12, which is 0x3000, the ideographic space.
  if (len == 1) return p[0];
  if (len == 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (len == 3) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

std::size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  // Zero marks a byte that cannot start a character, such as a continuation byte.
  return 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb" gives "a" and "b". "a\n" gives just "a", since nothing is left after the line feed,
  // and an empty text gives no lines.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t len = lead_length(p[0]);
  // Keeps `decode` from reading past the end when the text stops in the middle of a character.
  if (len == 0 || len > s.size()) return 0;
  return is_space(decode(p, len)) ? len : 0;
}

std::size_t space_suffix(std::string_view s) {
  // Step back over at most three continuation bytes to the lead byte.
  std::size_t start = s.size();
  for (std::size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == s.size()) return 0;
  std::size_t len = s.size() - start;
  // The character must fill the whole tail: a space followed by a stray continuation byte has a
  // tail of 2 but a prefix of 1, so nothing is trimmed.
  return space_prefix(s.substr(start)) == len ? len : 0;
}

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

}  // namespace kestrove_core::policy
