// Brace expansion of one word, following bash: a `{` opens a brace form only when its matching
// `}` exists and the text between holds a comma of its own or is a valid sequence; any other
// `{` is an ordinary character and the search goes on after it.
#include "kestrove_core/shell/braces.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <limits>

namespace kestrove_core::shell::braces {

namespace {

// Bytes that the scans of one word may look at, so that a long word full of braces cannot stall
// a hook.
constexpr std::size_t kMaxWork = std::size_t{1} << 22;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// strtoimax over a bounded text: the value, where the number ends, and whether it overflowed.
struct Number {
  std::intmax_t value = 0;
  std::size_t end = 0;  // 0 when no digits were read
  bool overflow = false;
};

Number read_number(std::string_view t) {
  const std::string copy(t);  // strtoimax needs a terminated text
  char* end = nullptr;
  errno = 0;
  const std::intmax_t v = std::strtoimax(copy.c_str(), &end, 10);
  Number n;
  n.value = v;
  n.overflow = errno == ERANGE;
  n.end = static_cast<std::size_t>(end - copy.c_str());
  return n;
}

// A whole text that is one decimal number, blanks allowed around it.
std::optional<std::intmax_t> legal_number(std::string_view t) {
  const Number n = read_number(t);
  if (n.overflow || n.end == 0) return std::nullopt;
  std::size_t at = n.end;
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n')) ++at;
  if (at != t.size()) return std::nullopt;
  return n.value;
}

std::string zero_padded(std::intmax_t value, int width) {
  // bash prints these through an int.
  const int v = static_cast<int>(value);
  std::string digits = std::to_string(v < 0 ? -static_cast<long long>(v) : v);
  const std::size_t sign = v < 0 ? 1 : 0;
  std::string out = v < 0 ? "-" : "";
  if (width > 0 && digits.size() + sign < static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width) - digits.size() - sign, '0');
  }
  return out + digits;
}

struct Expander {
  std::string_view raw;
  std::string_view active;
  std::size_t work = 0;   // bytes scanned so far, against hostile words
  bool expanded = false;  // a list or a sequence was met
  std::optional<Refusal> refused;

  bool is_active(std::size_t i) const { return active[i] != 0; }
  char at(std::size_t i, std::size_t e) const { return i < e ? raw[i] : '\0'; }
  static bool is_blank(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n'; }

  bool refuse(std::string message) {
    if (!refused) refused = Refusal{std::move(message)};
    return false;
  }

  bool too_many(std::size_t n) {
    if (n <= kMaxWords) return false;
    refuse("brace expansion gives more than " + std::to_string(kMaxWords) + " words");
    return true;
  }

  bool spend(std::size_t bytes) {
    work += bytes;
    if (work <= kMaxWork) return true;
    return refuse("brace expansion of a word is too complex");
  }

  // Where the scan of [from, e) for `want` stops: its index, or `e`. Only active bytes count;
  // `${` opens a level of its own. `start` is where the text being expanded begins. A `{`
  // alone between blanks (or the text's ends), or right before a `}`, is not an opening. A `}`
  // closes only after a comma or a `..` of its own, so `{a}b,c}` is one brace form.
  std::size_t scan(std::size_t start, std::size_t from, std::size_t e, char want) {
    if (!spend(e - from)) return e;
    int level = 0;
    int separators = want == '}' ? 0 : 1;
    for (std::size_t i = from; i < e; ++i) {
      if (!is_active(i)) continue;
      const char c = raw[i];
      if (c == '$' && at(i + 1, e) == '{') {
        ++level;
        ++i;
        continue;
      }
      if (c == want && level == 0 && separators > 0) {
        if (c == '{' && (i == start || is_blank(raw[i - 1])) &&
            (is_blank(at(i + 1, e)) || at(i + 1, e) == '}')) {
          continue;
        }
        return i;
      }
      if (c == '{') {
        ++level;
      } else if (c == '}' && level > 0) {
        --level;
      } else if (want == '}' && level == 0 &&
                 (c == ',' || (c == '.' && at(i + 1, e) == '.' && at(i + 2, e) != '}'))) {
        ++separators;
      }
    }
    return e;
  }

  // Whether [b, e) holds a comma that no backslash escapes (quotes do not count here).
  bool has_comma(std::size_t b, std::size_t e) {
    if (!spend(e - b)) return false;
    for (std::size_t i = b; i < e; ++i) {
      if (raw[i] == '\\') {
        ++i;
      } else if (raw[i] == ',') {
        return true;
      }
    }
    return false;
  }

  // The items of a sequence `{x..y}` or `{x..y..step}`, or nothing when the text is not one.
  std::optional<std::vector<std::string>> sequence(std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const char c = raw[i];
      if (!is_digit(c) && !is_alpha(c) && c != '.' && c != '+' && c != '-') return std::nullopt;
    }
    const std::string_view text = raw.substr(b, e - b);
    const std::size_t dots = text.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    const std::string_view lhs = text.substr(0, dots);
    std::string_view rhs = text.substr(dots + 2);
    if (lhs.empty() || rhs.empty()) return std::nullopt;

    enum Type { Int, Char, Bad };
    std::optional<std::intmax_t> left_number = legal_number(lhs);
    const Type left = left_number ? Int : (is_alpha(lhs[0]) && lhs.size() == 1) ? Char : Bad;
    Type right = Bad;
    std::intmax_t right_value = 0;
    std::size_t number_end = 0;  // where the right-hand term ends inside `rhs`
    if (is_digit(rhs[0]) ||
        ((rhs[0] == '+' || rhs[0] == '-') && rhs.size() > 1 && is_digit(rhs[1]))) {
      const Number n = read_number(rhs);
      right = Int;
      right_value = n.value;
      number_end = n.end;
      if (n.overflow || (n.end < rhs.size() && rhs[n.end] != '.')) right = Bad;
    } else if (is_alpha(rhs[0]) && (rhs.size() == 1 || rhs[1] == '.')) {
      right = Char;
      number_end = 1;
    }
    std::intmax_t step = 1;
    std::size_t right_length = number_end;
    if (right != Bad) {
      std::size_t at = number_end;
      if (at + 2 < rhs.size() && rhs[at] == '.' && rhs[at + 1] == '.') {
        const Number n = read_number(rhs.substr(at + 2));
        step = n.value;
        if (n.overflow) right = Bad;
        at += 2 + n.end;
      }
      if (at != rhs.size()) right = Bad;
    }
    if (left != right || left == Bad) return std::nullopt;

    std::intmax_t from = 0, to = 0;
    int width = 0;
    bool padded = false;
    if (left == Char) {
      from = static_cast<unsigned char>(lhs[0]);
      to = static_cast<unsigned char>(rhs[0]);
    } else {
      from = *left_number;
      to = right_value;
      const auto l = static_cast<int>(lhs.size());
      const auto r = static_cast<int>(right_length);
      if (l > 1 && lhs[0] == '0') width = l, padded = true;
      if (l > 2 && lhs[0] == '-' && lhs[1] == '0') width = l, padded = true;
      if (r > 1 && rhs[0] == '0' && width < r) width = r, padded = true;
      if (r > 2 && rhs[0] == '-' && rhs[1] == '0' && width < r) width = r, padded = true;
      if (padded && width < l) width = l;
      if (padded && width < r) width = r;
    }
    if (step == 0) step = 1;
    if ((from > to && step > 0) || (from < to && step < 0)) step = -step;
    // The number of items, computed without overflow.
    const unsigned __int128 span =
        from > to ? static_cast<unsigned __int128>(static_cast<__int128>(from) - to)
                  : static_cast<unsigned __int128>(static_cast<__int128>(to) - from);
    const unsigned __int128 stride =
        step < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(step))
                 : static_cast<unsigned __int128>(step);
    if (span / stride + 1 > kMaxSequence) {
      refuse("brace sequence has more than " + std::to_string(kMaxSequence) + " items");
      return std::vector<std::string>{};
    }
    std::vector<std::string> items;
    for (__int128 n = from;; n += step) {
      const auto v = static_cast<std::intmax_t>(n);
      if (left == Char) {
        // A backslash made by a sequence is removed again as a quote character.
        items.push_back(v == '\\' ? std::string() : std::string(1, static_cast<char>(v)));
      } else {
        items.push_back(padded ? zero_padded(v, width) : std::to_string(v));
      }
      if ((step < 0 && n + step < to) || (step > 0 && n + step > to)) break;
    }
    return items;
  }

  static void append(std::vector<Piece>& pieces, std::size_t b, std::size_t e) {
    if (b >= e) return;
    for (Piece& p : pieces) {
      if (!p.empty() && !p.back().generated && p.back().end == b) {
        p.back().end = static_cast<std::uint32_t>(e);
      } else {
        p.push_back(
            Segment{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), false, {}});
      }
    }
  }

  // Every combination of a piece of `left` followed by a piece of `right`.
  bool product(std::vector<Piece>& left, const std::vector<Piece>& right) {
    if (too_many(left.size() * right.size())) return false;
    std::vector<Piece> out;
    out.reserve(left.size() * right.size());
    for (const Piece& l : left) {
      for (const Piece& r : right) {
        Piece joined = l;
        joined.insert(joined.end(), r.begin(), r.end());
        out.push_back(std::move(joined));
      }
    }
    left = std::move(out);
    return true;
  }

  // The pieces of the comma-separated parts of [b, e), each expanded, in order.
  std::optional<std::vector<Piece>> list(std::size_t b, std::size_t e, std::size_t depth) {
    std::vector<Piece> out;
    for (std::size_t start = b;;) {
      const std::size_t comma = scan(start, start, e, ',');
      if (refused) return std::nullopt;
      auto part = range(start, comma, depth + 1);
      if (!part) return std::nullopt;
      if (too_many(out.size() + part->size())) return std::nullopt;
      out.insert(out.end(), part->begin(), part->end());
      if (comma == e) return out;
      start = comma + 1;
    }
  }

  // bash's expansion of the text [b, e): the text before the first brace form, the form's
  // words, then the expansion of the rest.
  std::optional<std::vector<Piece>> range(std::size_t b, std::size_t e, std::size_t depth) {
    if (depth > kMaxNesting) {
      refuse("brace forms nest more than " + std::to_string(kMaxNesting) + " deep");
      return std::nullopt;
    }
    std::vector<Piece> pieces(1);
    for (std::size_t start = b; start < e;) {
      // The first `{` that has a closing `}`.
      std::size_t open = start;
      std::size_t close = e;
      for (;; ++open) {
        open = scan(start, open, e, '{');
        if (open == e) break;
        close = scan(start, open + 1, e, '}');
        if (close != e) break;
      }
      if (refused) return std::nullopt;
      if (open == e) {
        append(pieces, start, e);
        break;
      }
      std::vector<Piece> inner;
      if (has_comma(open + 1, close)) {
        auto parts = list(open + 1, close, depth);
        if (!parts) return std::nullopt;
        inner = std::move(*parts);
        expanded = true;
      } else if (auto items = sequence(open + 1, close)) {
        if (refused) return std::nullopt;
        expanded = true;
        for (std::string& item : *items) {
          inner.push_back(Piece{Segment{0, 0, true, std::move(item)}});
        }
      } else {
        inner.push_back(Piece{Segment{
            static_cast<std::uint32_t>(open), static_cast<std::uint32_t>(close + 1), false, {}}});
      }
      if (refused) return std::nullopt;
      append(pieces, start, open);
      if (!product(pieces, inner)) return std::nullopt;
      start = close + 1;
    }
    return pieces;
  }
};

}  // namespace

tl::expected<std::optional<std::vector<Piece>>, Refusal> expand(std::string_view raw,
                                                                std::string_view active) {
  if (raw.find('{') == std::string_view::npos || active.size() != raw.size()) {
    return std::optional<std::vector<Piece>>();
  }
  Expander x{raw, active, 0, false, {}};
  auto pieces = x.range(0, raw.size(), 0);
  if (x.refused) return tl::unexpected(*x.refused);
  if (!x.expanded) return std::optional<std::vector<Piece>>();
  std::vector<Piece> kept;
  for (Piece& p : *pieces) {
    const bool empty = std::all_of(
        p.begin(), p.end(), [](const Segment& s) { return !s.generated && s.begin == s.end; });
    if (!empty) kept.push_back(std::move(p));
  }
  return std::optional<std::vector<Piece>>(std::move(kept));
}

}  // namespace kestrove_core::shell::braces
