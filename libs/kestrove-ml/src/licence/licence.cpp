/*
 * Derives a licence identifier from free text and checks identifiers against a fixed list.
 * Recognition first tries the leading content line as a bare identifier and then falls back to a
 * keyword search over the whole lowercased text. The two jobs are independent: a recognised
 * identifier may be absent from the list, so a caller that needs a permitted licence has to check
 * it as well.
 */
#include "kestrove_ml/licence.hpp"

#include <algorithm>
#include <array>

#include "kestrove_core/text/trim.hpp"

namespace kestrove_ml::licence {

namespace {

constexpr std::array<std::string_view, 10> kAllowed = {
    "MIT",  "Apache-2.0",  "BSD-2-Clause", "BSD-3-Clause", "ISC",
    "Zlib", "Unicode-3.0", "Unlicense",    "CC0-1.0",      "MPL-2.0",
};

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '+';
}

// The first line that is neither blank, a comment nor a list item.
std::optional<std::string_view> first_content_line(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further newline the rest becomes empty, which ends the loop after this last line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = kestrove_core::text::trim(line);
    if (line.empty() || line.starts_with('#') || line.starts_with('-')) continue;
    return line;
  }
  return std::nullopt;
}

}  // namespace

bool is_allowed(std::string_view licence) {
  std::string_view id = kestrove_core::text::trim(licence);
  // The match is exact apart from outer white space: " MIT" passes, "mit" does not.
  return std::find(kAllowed.begin(), kAllowed.end(), id) != kAllowed.end();
}

std::optional<std::string> parse_licence_text(std::string_view text) {
  text = kestrove_core::text::trim(text);
  if (text.empty()) return std::nullopt;
  // A space is not an identifier character, so "MIT License" fails here and is left to the
  // keywords.
  if (auto line = first_content_line(text);
      line && std::all_of(line->begin(), line->end(), identifier_char)) {
    return std::string(*line);
  }
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
  // The order decides when several phrases occur.
  if (has("apache license") && has("version 2.0")) return "Apache-2.0";
  if (has("mit license")) return "MIT";
  if (has("bsd 3-clause") || has("bsd-3-clause")) return "BSD-3-Clause";
  if (has("bsd 2-clause") || has("bsd-2-clause")) return "BSD-2-Clause";
  if (has("isc license")) return "ISC";
  if (has("creative commons zero") || has("cc0")) return "CC0-1.0";
  return std::nullopt;
}

}  // namespace kestrove_ml::licence
