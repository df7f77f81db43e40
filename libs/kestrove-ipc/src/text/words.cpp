#include "text/words.hpp"

#include "kestrove_core/text/trim.hpp"

namespace kestrove_ipc::text {

namespace {

// Bytes of the character that starts at `i` (1 for a byte that starts none).
std::size_t char_length(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                  : (lead & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool is_separator(std::string_view character, std::string_view also) {
  if (character.size() == 1 && also.find(character[0]) != std::string_view::npos) return true;
  // One character that trimming removes entirely is white space.
  return kestrove_core::text::trim(character).empty();
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text, std::string_view also) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t len = char_length(text, i);
    if (is_separator(text.substr(i, len), also)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

}  // namespace kestrove_ipc::text
