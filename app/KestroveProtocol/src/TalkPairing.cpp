/*
 * Picks the key fingerprint and the https link out of a command's plain text output. Both searches
 * split the text into lines, trim each line and return a copy from the first line that matches, or
 * nullopt.
 */
#include "KestroveProtocol/TalkPairing.hpp"

#include <utf8proc.h>

#include <vector>

namespace KestroveProtocol::TalkPairing {

namespace {

// Tabs and Unicode space separators, but not line breaks.
bool isSpaceAt(std::string_view s, std::size_t i, std::size_t& length) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Malformed UTF-8 counts as no space, so trimming stops there and length stays unset.
  if (n <= 0) return false;
  length = static_cast<std::size_t>(n);
  return cp == '\t' || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

std::string_view trimSpaces(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty() && isSpaceAt(s, 0, n)) s.remove_prefix(n);
  // From the end: step back to the start of the last character, then test it.
  while (!s.empty()) {
    // Steps back over continuation bytes: for a no-break space, C2 A0, it moves from A0 to C2 and
    // then removes both bytes.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The decoded character must reach the end of s. With a space before a stray 80 byte it does
    // not, and removing n bytes would cut the wrong one.
    if (!isSpaceAt(s, start, n) || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Blank lines are dropped. The views point into text, which must outlive them.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> fingerprint(std::string_view text) {
  constexpr std::string_view label = "Key fingerprint:";
  for (auto line : lines(text)) {
    line = trimSpaces(line);
    if (!line.starts_with(label)) continue;
    auto rest = trimSpaces(line.substr(label.size()));
    return std::string(rest.substr(0, rest.find("  ")));
  }
  return std::nullopt;
}

std::optional<std::string> link(std::string_view text) {
  for (auto line : lines(text)) {
    line = trimSpaces(line);
    if (line.starts_with("https://")) return std::string(line);
  }
  return std::nullopt;
}

}  // namespace KestroveProtocol::TalkPairing
