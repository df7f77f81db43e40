/*
 * Translates globs into regular expression source and joins several results into one anchored
 * pattern. A glob is first checked as UTF-8, then scanned once from left to right, with output
 * going either to the main expression or to the current brace alternative. Translated pieces carry
 * no anchors or flags; the joining step adds them, so it has to be given translated globs rather
 * than raw ones.
 */
#include "kestrove_core/paths/glob.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::paths::glob {

namespace {

// One code point of the glob (which is valid UTF-8).
struct Char {
  char32_t cp;
  std::string_view bytes;
};

// Decodes at i and moves i past the character. The length comes from the lead byte alone, without
// bounds checks on the rest, so s must be valid UTF-8 and i on a character boundary. For bytes C3
// A9, 0x03 shifted by 6 and joined with 0x29 gives 0xE9.
std::optional<Char> next_char(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return std::nullopt;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = b(i);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  Char c{cp, s.substr(i, len)};
  i += len;
  return c;
}

// ASCII other than letters and digits is written as a hex escape, so no regex metacharacter gets
// through: "." becomes \x{2e}.
void append_literal(std::string& re, const Char& c) {
  if (c.cp < 0x80) {
    char ch = static_cast<char>(c.cp);
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      re.push_back(ch);
    } else {
      re += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(c.cp));
    }
  } else {
    re.append(c.bytes);
  }
}

class Translator {
 public:
  Translator(std::string_view glob, const Dialect& d) : g_(glob), d_(d) {}

  tl::expected<std::string, std::string> run() {
    std::string re;
    std::vector<std::string> alternatives;  // inside "{...}": finished alternatives
    // Points at re outside braces and at current inside them, so the token cases needn't know
    // where they write.
    std::string* out = &re;
    std::string current;
    bool in_group = false;
    // The character before the current token, for deciding whether "**" is a component:
    // 0 at the start of the glob or of an alternative.
    char32_t prev = 0;
    std::size_t i = 0;
    while (auto c = next_char(g_, i)) {
      switch (c->cp) {
        case '\\': {
          auto escaped = next_char(g_, i);
          if (!escaped) return tl::unexpected(std::string("dangling '\\'"));
          append_literal(*out, *escaped);
          prev = escaped->cp;
          continue;
        }
        case '?':
          *out += d_.literal_separator ? "[^/]" : ".";
          break;
        case '*': {
          std::size_t run = 1;
          while (i < g_.size() && g_[i] == '*') ++i, ++run;
          char32_t after = i < g_.size() ? static_cast<unsigned char>(g_[i]) : 0;
          bool starts = prev == 0 || prev == '/';
          // A comma or closing brace ends a component only inside a group; elsewhere both are
          // literals.
          bool ends = after == 0 || after == '/' || (in_group && (after == ',' || after == '}'));
          if (run == 2 && starts && ends) {
            if (after == '/') {
              ++i;  // the separator belongs to the recursive token
              *out += prev == 0 ? "(?:/?|.*/)" : "(?:|.*/)";
              prev = '/';
              continue;
            }
            *out += ".*";
          } else {
            *out += d_.literal_separator ? "[^/]*" : ".*";
          }
          break;
        }
        case '[': {
          auto cls = translate_class(i);
          if (!cls) return tl::unexpected(cls.error());
          *out += *cls;
          break;
        }
        case '{':
          if (in_group)
            return tl::unexpected(std::string("nested alternate groups are not allowed"));
          in_group = true;
          alternatives.clear();
          current.clear();
          out = &current;
          prev = 0;
          continue;
        case ',':
          if (!in_group) {
            append_literal(*out, *c);
            break;
          }
          alternatives.push_back(std::move(current));
          // A moved-from string has unspecified content, so it is cleared before reuse.
          current.clear();
          prev = 0;
          continue;
        case '}':
          if (!in_group) {
            append_literal(*out, *c);
            break;
          }
          alternatives.push_back(std::move(current));
          current.clear();
          in_group = false;
          out = &re;
          append_group(re, alternatives);
          break;
        default:
          append_literal(*out, *c);
          break;
      }
      prev = c->cp;
    }
    if (in_group) return tl::unexpected(std::string("unclosed alternate group; missing '}'"));
    return re;
  }

 private:
  static void append_group(std::string& re, const std::vector<std::string>& alternatives) {
    std::string joined;
    for (const auto& a : alternatives) {
      // Empty alternatives are dropped: "{a,}" yields (?:a), and "{}" adds nothing.
      if (a.empty()) continue;
      if (!joined.empty()) joined.push_back('|');
      joined += a;
    }
    if (!joined.empty()) re += "(?:" + joined + ")";
  }

  // `i` is just after "["; on success it is just after the closing "]".
  tl::expected<std::string, std::string> translate_class(std::size_t& i) {
    const std::string unclosed = "unclosed character class; missing ']'";
    std::string re = "[";
    if (i < g_.size() && (g_[i] == '!' || g_[i] == '^')) {
      re.push_back('^');
      ++i;
    }
    // A "]" in first position, also after the negation sign, is a member: "[]a]" holds "]" and
    // "a".
    bool first = true;
    // The member a following "-" may turn into a range.
    std::optional<Char> last;
    bool pending_range = false;
    for (;;) {
      auto c = next_char(g_, i);
      if (!c) return tl::unexpected(unclosed);
      Char member = *c;
      if (member.cp == ']' && !first) break;
      first = false;
      if (member.cp == '\\') {
        auto escaped = next_char(g_, i);
        if (!escaped) return tl::unexpected(std::string("dangling '\\'"));
        member = *escaped;
      } else if (member.cp == '-' && last && !pending_range && i < g_.size() && g_[i] != ']') {
        // The dash waits for its upper end. A dash that comes first, last or right after a
        // finished range has no usable lower end or upper end and is an ordinary member.
        pending_range = true;
        continue;
      }
      if (pending_range) {
        if (member.cp < last->cp) {
          return tl::unexpected(
              fmt::format("invalid character range {}-{}", last->bytes, member.bytes));
        }
        // The lower end is already in re, so only the dash and upper end are added: "[a-c]"
        // becomes [\x{61}-\x{63}].
        re += fmt::format("-\\x{{{:x}}}", static_cast<unsigned>(member.cp));
        pending_range = false;
        // A finished range can't start another, so the second dash in "[a-c-e]" is literal.
        last.reset();
        continue;
      }
      re += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(member.cp));
      last = member;
    }
    re.push_back(']');
    return re;
  }

  std::string_view g_;
  Dialect d_;
};

}  // namespace

tl::expected<std::string, std::string> translate(std::string_view glob, const Dialect& dialect) {
  // The scanner relies on this check when it reads continuation bytes.
  if (!text::is_utf8(glob)) return tl::unexpected(std::string("glob is not valid UTF-8"));
  return Translator(glob, dialect).run();
}

std::string set_source(std::span<const std::string> translated, const Dialect& dialect) {
  std::string re = dialect.case_insensitive ? "(?si)" : "(?s)";
  // An empty alternation would match the empty string, whereas an empty set has to match nothing.
  if (translated.empty()) return re + "(*FAIL)";
  // The group makes both anchors apply to each alternative: "a" and "b" give \A(?:a|b)\z, not
  // \Aa|b\z.
  re += "\\A(?:";
  for (std::size_t k = 0; k < translated.size(); ++k) {
    if (k > 0) re.push_back('|');
    re += translated[k];
  }
  re += ")\\z";
  return re;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Commas need no escape, because they are special only inside a group and every opening brace
    // is escaped here.
    if (std::string_view("*?[]{}\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace kestrove_core::paths::glob
