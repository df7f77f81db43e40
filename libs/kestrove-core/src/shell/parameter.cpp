/*
 * Works out shell parameter expansions such as ${v%.txt} without running a shell. read splits the
 * text between the braces into name, operator and word, apply picks the helper for that operator,
 * and expand_known does both for one known name inside a longer text. An empty optional means that
 * no result is given, because the form is not followed or bash would stop; an empty string is a
 * real result, so callers must keep the two apart.
 */
#include "kestrove_core/shell/parameter.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "kestrove_core/shell/words.hpp"

namespace kestrove_core::shell::parameter {

namespace {

// Pattern work tries every piece of the value against the pattern: longer values are not
// followed, so a hostile value cannot stall a check.
constexpr std::size_t kMaxPatternValue = 1024;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_letter(c) || is_digit(c); }
bool is_special(char c) { return std::string_view("@*#?$!-").find(c) != std::string_view::npos; }
bool is_glob_char(char c) { return c == '*' || c == '?' || c == '[' || c == ']' || c == '\\'; }

// The operators, longer ones first so that "##" is not read as "#".
constexpr std::array<std::string_view, 24> kOperators = {
    ":-", ":=", ":+", ":?", "##", "%%", "//", "/#", "/%", "^^", ",,", "~~",
    ":",  "-",  "=",  "+",  "?",  "#",  "%",  "/",  "^",  ",",  "~",  "@"};

// A word that gives text (a default, a replacement): quotes and escapes removed. Nothing when
// it holds an expansion or substitution.
std::optional<std::string> decode_text(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\') {
      if (i + 1 < raw.size()) out += raw[++i];
      continue;
    }
    if (c == '$' || c == '`') return std::nullopt;
    if (c == '\'') {
      const std::size_t close = raw.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out += raw.substr(i + 1, close - i - 1);
      i = close;
      continue;
    }
    if (c == '"') {
      std::size_t close = i + 1;
      while (close < raw.size() && raw[close] != '"') close += raw[close] == '\\' ? 2 : 1;
      if (close >= raw.size()) return std::nullopt;
      const std::string_view inside = raw.substr(i + 1, close - i - 1);
      if (inside.find_first_of("$`") != std::string_view::npos) return std::nullopt;
      out += words::unescape_double_quoted(inside);
      i = close;
      continue;
    }
    out += c;
  }
  return out;
}

void append_literal(std::string& pattern, std::string_view text) {
  for (char c : text) {
    if (is_glob_char(c)) pattern += '\\';
    pattern += c;
  }
}

// A word read as a pattern, in the form fnmatch takes: quoted characters escaped. Nothing for
// expansions and extended patterns.
std::optional<std::string> decode_pattern(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\') {
      out += c;
      if (i + 1 < raw.size()) out += raw[++i];
      continue;
    }
    if (c == '$' || c == '`') return std::nullopt;
    if (i + 1 < raw.size() && raw[i + 1] == '(' &&
        std::string_view("?*+@!").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
    if (c == '\'' || c == '"') {
      const std::size_t close = raw.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const auto text = decode_text(raw.substr(i, close - i + 1));
      if (!text) return std::nullopt;
      append_literal(out, *text);
      i = close;
      continue;
    }
    out += c;
  }
  return out;
}

// The pattern must cover the whole text, which is why remove and replace try one piece after
// another. With flags 0, * also matches slashes and leading dots. The copy supplies the
// terminating null that a view may lack.
bool matches(const std::string& pattern, std::string_view text) {
  return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

// Where each character starts, and the end: offsets count characters as bash does in UTF-8.
std::vector<std::size_t> char_starts(std::string_view value) {
  // Bytes of the form 10xxxxxx continue a character and are skipped: aé, three bytes, gives 0, 1,
  // 3. The end is always added, so size() - 1 is the character count, 0 for an empty value.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  out.push_back(value.size());
  return out;
}

std::optional<long long> read_integer(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  // from_chars takes no plus sign, so it is removed first. The limit of 18 characters keeps the
  // number far enough below the long long maximum for the sums in substring not to overflow.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 18) return std::nullopt;
  long long n = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return n;
}

// The word is offset or offset:length, counted in characters. For hello, 1:3 gives ell; 1:-1 gives
// ell too, as a negative length counts back from the end; offset -3 starts at 2 and gives llo. An
// offset outside the value gives an empty string.
std::optional<std::string> substring(std::string_view value, std::string_view word) {
  const std::size_t colon = word.find(':');
  const auto offset = read_integer(word.substr(0, colon));
  if (!offset) return std::nullopt;
  const std::vector<std::size_t> starts = char_starts(value);
  const auto count = static_cast<long long>(starts.size() - 1);
  long long from = *offset < 0 ? count + *offset : *offset;
  if (from < 0 || from > count) return std::string();
  long long to = count;
  if (colon != std::string_view::npos) {
    const auto length = read_integer(word.substr(colon + 1));
    if (!length) return std::nullopt;
    to = *length < 0 ? count + *length : from + *length;
    if (to < from) return std::nullopt;  // bash stops with an error
    // from is at most count, so after this from <= to <= count holds and both are valid indexes
    // into starts.
    to = std::min(to, count);
  }
  return std::string(value.substr(starts[from], starts[to] - starts[from]));
}

std::optional<std::string> remove(std::string_view value, std::string_view op,
                                  std::string_view word) {
  const auto pattern = decode_pattern(word);
  if (!pattern || value.size() > kMaxPatternValue) return std::nullopt;
  const std::size_t n = value.size();
  if (op == "#" || op == "##") {
    const bool longest = op == "##";
    for (std::size_t k = 0; k <= n; ++k) {
      const std::size_t cut = longest ? n - k : k;
      if (matches(*pattern, value.substr(0, cut))) return std::string(value.substr(cut));
    }
  } else {
    const bool longest = op == "%%";
    for (std::size_t k = 0; k <= n; ++k) {
      const std::size_t cut = longest ? k : n - k;
      if (matches(*pattern, value.substr(cut))) return std::string(value.substr(0, cut));
    }
  }
  return std::string(value);
}

// The word is pattern/replacement. With aXbX and X/-, the operator / gives a-bX and // gives a-b-.
// Without a slash in the word the replacement is empty, so // with X gives ab.
std::optional<std::string> replace(std::string_view value, std::string_view op,
                                   std::string_view word) {
  // The pattern ends at the first "/" that is neither escaped nor quoted.
  std::size_t slash = std::string_view::npos;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\') {
      ++i;
    } else if (word[i] == '\'' || word[i] == '"') {
      const std::size_t close = word.find(word[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (word[i] == '/') {
      slash = i;
      break;
    }
  }
  const auto pattern = decode_pattern(word.substr(0, slash));
  const std::string_view rest =
      slash == std::string_view::npos ? std::string_view() : word.substr(slash + 1);
  // Newer bash puts the match where an unquoted "&" stands; older bash writes "&" itself.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\')
      ++i;
    else if (rest[i] == '&')
      return std::nullopt;
  }
  const auto replacement = decode_text(rest);
  if (!pattern || !replacement || value.size() > kMaxPatternValue) return std::nullopt;
  const std::size_t n = value.size();
  if (op == "/#" || op == "/%") {
    // Both ends try the longest piece first. An empty pattern matches the empty piece, reached
    // last, so /# with the word /x turns ab into xab.
    for (std::size_t k = 0; k <= n; ++k) {
      const std::size_t cut = op == "/#" ? n - k : k;
      const std::string_view piece = op == "/#" ? value.substr(0, cut) : value.substr(cut);
      if (!matches(*pattern, piece)) continue;
      return op == "/#" ? *replacement + std::string(value.substr(cut))
                        : std::string(value.substr(0, cut)) + *replacement;
    }
    return std::string(value);
  }
  if (pattern->empty()) return std::string(value);
  std::string out;
  std::size_t at = 0;
  bool replaced = false;
  while (at < n) {
    std::optional<std::size_t> end;
    if (!replaced || op == "//") {
      // The longest match from this position wins. e stays above at, so a match takes at least one
      // byte and the outer loop always moves on.
      for (std::size_t e = n; e > at; --e) {
        if (matches(*pattern, value.substr(at, e - at))) {
          end = e;
          break;
        }
      }
    }
    if (end) {
      out += *replacement;
      at = *end;
      replaced = true;
    } else {
      out += value[at++];
    }
  }
  return out;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A doubled operator goes over the whole value, a single one looks at just the first byte. A word,
// if given, is a pattern that a byte must match to be changed: hello with ^^ and [el] gives hELLo.
// Bytes other than ASCII letters stay as they are.
std::optional<std::string> change_case(std::string_view value, std::string_view op,
                                       std::string_view word) {
  std::optional<std::string> pattern;
  if (!word.empty()) {
    pattern = decode_pattern(word);
    if (!pattern) return std::nullopt;
  }
  const bool all = op.size() == 2;
  std::string out(value);
  for (std::size_t i = 0; i < out.size() && (all || i == 0); ++i) {
    if (pattern && !matches(*pattern, std::string_view(&out[i], 1))) continue;
    const char c = out[i];
    if (op[0] == '^') out[i] = upper(c);
    if (op[0] == ',') out[i] = lower(c);
    if (op[0] == '~') out[i] = c == upper(c) ? lower(c) : upper(c);
  }
  return out;
}

bool has_control(std::string_view t) {
  for (char c : t) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::optional<std::string> transform(const Expansion& e, std::string_view value) {
  if (e.word.size() != 1) return std::nullopt;
  switch (e.word[0]) {
    case 'Q':
    case 'K':
    case 'k':
      // Values with control characters are written as $'…', not followed here.
      if (has_control(value)) return std::nullopt;
      return quoted(value);
    case 'A':
      // The result is an assignment such as v='a b', so positional and special parameters, which
      // cannot be assigned that way, give nothing.
      if (has_control(value) || e.name.empty() || !is_letter(e.name[0])) return std::nullopt;
      return std::string(e.name) + "=" + quoted(value);
    case 'E':
      return words::decode_ansi_c(value).text;
    case 'P':
      if (value.find_first_of("\\$`") != std::string_view::npos) return std::nullopt;
      return std::string(value);
    case 'U':
      return change_case(value, "^^", {});
    case 'u':
      return change_case(value, "^", {});
    case 'L':
      return change_case(value, ",,", {});
    default:
      return std::nullopt;  // attributes (a) and unknown letters
  }
}

}  // namespace

// A single quote cannot stand inside single quotes, so they are closed, an escaped quote is added
// and they are opened again: it's becomes 'it'\''s'.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Splits v:-x into name v, op :- and word x. Nothing comes back when there is no name or when what
// follows it starts with no known operator.
std::optional<Expansion> read(std::string_view inner) {
  Expansion e;
  std::size_t i = 0;
  // #v asks for the length of v, while # alone is the parameter $#. In the same way !v is indirect
  // and ! alone is the parameter $!.
  if (inner.size() > 1 && inner[0] == '#' &&
      (is_identifier_char(inner[1]) || inner[1] == '@' || inner[1] == '*')) {
    e.length = true;
    i = 1;
  } else if (inner.size() > 1 && inner[0] == '!') {
    e.indirect = true;
    i = 1;
  }
  const std::size_t begin = i;
  if (i < inner.size() && is_letter(inner[i])) {
    while (i < inner.size() && is_identifier_char(inner[i])) ++i;
  } else if (i < inner.size() && is_digit(inner[i])) {
    while (i < inner.size() && is_digit(inner[i])) ++i;
  } else if (i < inner.size() && is_special(inner[i])) {
    ++i;
  }
  if (i == begin) return std::nullopt;
  e.name = inner.substr(begin, i - begin);
  if (i < inner.size() && inner[i] == '[') {
    const std::size_t close = inner.find(']', i);
    if (close == std::string_view::npos) return std::nullopt;
    e.has_subscript = true;
    e.subscript = inner.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  const std::string_view rest = inner.substr(i);
  if (e.length) {
    if (!rest.empty()) return std::nullopt;
    return e;
  }
  // !ab* and !ab@ list variable names that start with ab. This must come before the operator loop,
  // where @ without a letter after it gives nothing. apply has no result for the op * set here.
  if (e.indirect && !e.has_subscript && (rest == "*" || rest == "@")) {
    e.op = "*";
    return e;
  }
  if (rest.empty()) return e;
  for (std::string_view op : kOperators) {
    if (!rest.starts_with(op)) continue;
    e.op = rest.substr(0, op.size());
    e.word = rest.substr(op.size());
    if (op == "@" && e.word.size() != 1) return std::nullopt;
    return e;
  }
  return std::nullopt;
}

// False just for the default operators, which apply settles by whether a value is missing; true
// for the rest, the empty op included.
bool uses_value(const Expansion& e) {
  static constexpr std::array<std::string_view, 8> kDefaults = {":-", "-", ":=", "=",
                                                                ":+", "+", ":?", "?"};
  return std::find(kDefaults.begin(), kDefaults.end(), e.op) == kDefaults.end();
}

// An unset value is an empty optional. With a colon, unset and empty both count as missing;
// without it, just unset does. For an empty v, ${v:-x} gives x and ${v-x} gives an empty string.
// The := and = forms return text and set no variable. indirect and has_subscript are not looked
// at, so the caller must deal with them first.
std::optional<std::string> apply(const Expansion& e, std::optional<std::string_view> value) {
  if (e.length) {
    return std::to_string(value ? char_starts(*value).size() - 1 : 0);
  }
  const std::string_view op = e.op;
  if (!uses_value(e)) {
    const bool colon = op.front() == ':';
    const bool missing = !value || (colon && value->empty());
    const char what = op.back();
    if (what == '+') {
      if (missing) return std::string();
      return decode_text(e.word);
    }
    if (!missing) return std::string(*value);
    if (what == '?') return std::nullopt;  // bash stops with an error
    return decode_text(e.word);
  }
  // Outside the default operators an unset value acts as an empty string.
  const std::string_view v = value ? *value : std::string_view();
  if (op.empty()) return std::string(v);
  if (op == ":") return substring(v, e.word);
  if (op == "#" || op == "##" || op == "%" || op == "%%") return remove(v, op, e.word);
  if (op.front() == '/') return replace(v, op, e.word);
  if (op.front() == '^' || op.front() == ',' || op.front() == '~') {
    return change_case(v, op, e.word);
  }
  if (op == "@") return transform(e, v);
  return std::nullopt;
}

// Replaces $name and ${name…} and leaves as written whatever read or apply gives nothing for. With
// name v and value a.txt, the text $v ${v%.txt} $w becomes a.txt a $w. Inserted text is not
// scanned again.
std::string expand_known(std::string_view text, std::string_view name, std::string_view value) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    // The character after the name must end it, so that name v does not match the start of $value.
    if (rest.starts_with(name) &&
        (rest.size() == name.size() || !is_identifier_char(rest[name.size()]))) {
      out += value;
      i += name.size();
      continue;
    }
    if (rest.front() == '{') {
      // The matching brace: nested ${…} inside the word count.
      std::size_t depth = 0, close = std::string_view::npos;
      for (std::size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == '\\') {
          ++k;
        } else if (rest[k] == '{') {
          ++depth;
        } else if (rest[k] == '}' && --depth == 0) {
          close = k;
          break;
        }
      }
      if (close != std::string_view::npos) {
        const auto e = read(rest.substr(1, close - 1));
        if (e && e->name == name && !e->indirect && !e->has_subscript && e->op != "*") {
          // The qualified name keeps argument-dependent lookup from bringing in std::apply, a
          // template that could be chosen for these arguments.
          if (auto result = parameter::apply(*e, value)) {
            out += *result;
            // rest starts one past the $, so this lands on the closing brace and the loop then
            // steps over it.
            i += close + 1;
            continue;
          }
        }
      }
    }
    // Only this one character is copied and scanning goes on inside an unresolved expansion, so
    // the $v in ${w:-$v} is still replaced.
    out += text[i];
  }
  return out;
}

}  // namespace kestrove_core::shell::parameter
