#include "answer.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kestrove_guess {

namespace {

constexpr double kNoneProbability = 0.05;
constexpr double kMaxProbability = 0.95;

struct CodePoint {
  utf8proc_int32_t value;  // -1 for a byte that does not start a valid sequence
  std::size_t length;
};

CodePoint code_point_at(std::string_view s, std::size_t i) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(n)};
}

// Space, tab and the other spacing characters of a line; line breaks are not among them.
bool is_horizontal_space(utf8proc_int32_t cp) {
  return cp == '\t' || (cp >= 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS);
}

bool is_numeric(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  auto category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
         category == UTF8PROC_CATEGORY_NO;
}

std::string_view trim_horizontal(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    CodePoint c = code_point_at(s, i);
    if (!is_horizontal_space(c.value)) {
      begin = std::min(begin, i);
      end = i + c.length;
    }
    i += c.length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

// The pieces of `s` between `separator`s, empty ones dropped.
std::vector<std::string_view> split_non_empty(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(separator, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) pieces.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Canonical caseless form (decomposed, case-folded); nothing for text that is not UTF-8, which
// then equals no name.
std::optional<std::string> caseless(std::string_view s) {
  utf8proc_uint8_t* folded = nullptr;
  auto n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &folded,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(folded, &std::free);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
}

// The confidence piece as a number: its numeric characters and points, which must make a plain
// ASCII decimal ("85", "0.8", ".5"); so "7٠" and "1.2.3" give nothing.
std::optional<double> confidence(std::string_view piece) {
  std::string kept;
  for (std::size_t i = 0; i < piece.size();) {
    CodePoint c = code_point_at(piece, i);
    if (c.value == '.' || is_numeric(c.value)) kept.append(piece.substr(i, c.length));
    i += c.length;
  }
  bool digit = false;
  int points = 0;
  for (char ch : kept) {
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (ch == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (!digit || points > 1) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too many digits for a double: huge when a non-zero digit comes before the point, else
    // too close to zero.
    auto whole = std::string_view(kept).substr(0, kept.find('.'));
    return whole.find_first_not_of('0') != std::string_view::npos
               ? std::numeric_limits<double>::infinity()
               : 0.0;
  }
  if (ec != std::errc() || end != kept.data() + kept.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Guess> parseAnswer(std::string_view text,
                                 const std::vector<std::string>& candidates) {
  auto lines = split_non_empty(text, '\n');
  std::string_view line = lines.empty() ? text : lines.front();

  auto pieces = split_non_empty(line, '|');
  if (pieces.size() < 2) return std::nullopt;
  std::string_view app = trim_horizontal(pieces[0]);
  auto number = confidence(trim_horizontal(pieces[1]));
  if (!number) return std::nullopt;

  auto folded_app = caseless(app);
  if (!folded_app) return std::nullopt;
  if (*folded_app == "none") {
    if (candidates.empty()) return std::nullopt;
    return Guess{candidates.front(), kNoneProbability};
  }
  for (const auto& candidate : candidates) {
    if (caseless(candidate) == folded_app) {
      double p = *number / 100;
      if (p <= 0) p = 0;
      if (p > kMaxProbability) p = kMaxProbability;
      return Guess{candidate, p};
    }
  }
  return std::nullopt;
}

}  // namespace kestrove_guess
