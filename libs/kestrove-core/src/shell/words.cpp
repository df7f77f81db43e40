/*
 * Turns the raw text of shell words into the values they stand for, and tests small stretches of
 * text for blanks, line continuations and a lone dash. decode_ansi_c works in bytes first and
 * makes the result displayable only at the end, so that neighbouring byte escapes can form one
 * character. The two unescape functions differ in which characters a backslash may hide. The
 * functions share no state, and both the decoder and the unescapers keep a backslash that ends the
 * text as it is.
 */
#include "kestrove_core/shell/words.hpp"

#include <cstdint>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_core::shell::words {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Returns -1 for anything but a hex digit, so callers use `>= 0` as their loop test before adding
// the digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
// Surrogates and values above 0x10FFFF are not checked here, so the caller has to replace them
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

// `numeric` becomes true once a hex, Unicode or octal escape with at least one digit is decoded;
// named and control escapes leave it alone. An unknown escape keeps its backslash.
AnsiC decode_ansi_c(std::string_view text) {
  std::string buf;
  bool numeric = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c != '\\') {
      buf += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      buf += '\\';
      break;
    }
    const char e = text[i + 1];
    // Both characters are passed before the switch, so the longer escapes read their digits from
    // `text[i]` onward.
    i += 2;
    switch (e) {
      case '"':
      case '\'':
      case '?':
      case '\\':
        buf += e;
        break;
      case 'a': buf += '\a'; break;
      case 'b': buf += '\b'; break;
      case 'e':
      case 'E': buf += '\x1b'; break;
      case 'f': buf += '\f'; break;
      case 'n': buf += '\n'; break;
      case 'r': buf += '\r'; break;
      case 't': buf += '\t'; break;
      case 'v': buf += '\v'; break;
      case 'x': {
        unsigned value = 0;
        int digits = 0;
        // At most two digits belong to the escape: `\x414` gives `A` followed by a plain `4`.
        while (digits < 2 && i < n && hex_value(text[i]) >= 0) {
          value = value * 16 + static_cast<unsigned>(hex_value(text[i]));
          ++i;
          ++digits;
        }
        if (digits == 0) {
          buf += "\\x";
        } else {
          buf += static_cast<char>(value & 0xFF);
          numeric = true;
        }
        break;
      }
      case 'u':
      case 'U': {
        const int max_digits = e == 'u' ? 4 : 8;
        std::uint32_t value = 0;
        int digits = 0;
        // Eight hex digits fill 32 bits exactly, so `value` cannot overflow.
        while (digits < max_digits && i < n && hex_value(text[i]) >= 0) {
          value = value * 16 + static_cast<std::uint32_t>(hex_value(text[i]));
          ++i;
          ++digits;
        }
        if (digits == 0) {
          buf += '\\';
          buf += e;
        } else {
          const bool scalar = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
          append_utf8(buf, scalar ? value : kReplacement);
          numeric = true;
        }
        break;
      }
      case 'c':
        if (i < n) {
          char ch = text[i];
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
          // Flipping bit 0x40 gives the control character: `A` (0x41) becomes 0x01 and `?` (0x3F)
          // becomes 0x7F. Letters are put in upper case first so that `\ca` equals `\cA`.
          buf += static_cast<char>(static_cast<unsigned char>(ch) ^ 0x40);
          ++i;
        } else {
          buf += "\\c";
        }
        break;
      default:
        if (is_octal(e)) {
          unsigned value = static_cast<unsigned>(e - '0');
          int digits = 1;
          while (digits < 3 && i < n && is_octal(text[i])) {
            value = value * 8 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
          }
          // Three octal digits can exceed a byte, and only the low eight bits stay: `\501` is 321,
          // which leaves 65, an `A`.
          buf += static_cast<char>(value & 0xFF);
          numeric = true;
        } else {
          buf += '\\';
          buf += e;
        }
        break;
    }
  }
  // Same replacement rule as for displaying paths: one U+FFFD per invalid sequence.
  return AnsiC{paths::display(buf), numeric};
}

HeredocDelimiter heredoc_delimiter(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return {"", false};
  // The length test matters for a lone quote mark, which would otherwise match itself as both ends
  // and pass for an empty quoted delimiter.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return {std::string(text.substr(1, text.size() - 2)), true};
  }
  if (text.front() == '\\') return {std::string(text.substr(1)), true};
  return {std::string(text), false};
}

std::string unescape_unquoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    ++i;
    // An escaped newline is a line continuation, so both characters vanish; any other character
    // loses just its backslash.
    if (text[i] != '\n') out += text[i];
  }
  return out;
}

std::string unescape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next == '"' || next == '$' || next == '\\' || next == '`') {
      out += next;
      ++i;
    } else if (next == '\n') {
      ++i;
    } else {
      // Here the backslash is literal. `i` stays on it, so the next turn of the loop adds the
      // character after it, as in `\q`.
      out += '\\';
    }
  }
  return out;
}

bool has_unescaped_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
      return true;
    }
  }
  return false;
}

// True needs at least one space or tab and nothing else but continuations. Empty text, a
// continuation alone and a bare newline all give false.
bool is_word_separator(std::string_view text) {
  bool blank = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\t') {
      blank = true;
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;  // a line continuation joins, it does not separate
    } else {
      return false;
    }
  }
  return blank;
}

bool is_lone_dash(std::string_view text) {
  const std::size_t dash = text.find('-');
  // The dash needs something on both sides: " - " passes, while " -" and "- " do not. A second
  // dash fails the blank test below.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= text.size()) return false;
  const auto blanks = [](std::string_view t) {
    return t.find_first_not_of(" \t") == std::string_view::npos;
  };
  return blanks(text.substr(0, dash)) && blanks(text.substr(dash + 1));
}

}  // namespace kestrove_core::shell::words
