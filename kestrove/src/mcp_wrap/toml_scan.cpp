#include "mcp_wrap/toml_scan.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "kestrove_core/json/read.hpp"

namespace kestrove::mcp_wrap::toml {
namespace {

// Deeper nesting than any parser we trust accepts; bounds the recursion on hostile text.
constexpr int kMaxDepth = 512;

bool is_bare_key_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  tl::expected<Layout, std::string> run() {
    Layout layout;
    layout.sections.emplace_back();
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = line_start_ = 3;
    while (ok()) {
      skip_blank();
      if (at_end()) break;
      if (newline()) continue;
      if (peek() == '#') {
        skip_comment();
        continue;
      }
      if (peek() == '[') {
        Section section;
        if (header(section)) layout.sections.push_back(std::move(section));
        continue;
      }
      KeyValue kv;
      kv.line_begin = line_start_;
      if (!key(kv.key) || !equals() || !value(kv, 0) || !end_of_line()) break;
      kv.line_end = pos_;
      layout.sections.back().entries.push_back(std::move(kv));
    }
    if (!ok()) {
      auto [line, column] = kestrove_core::json::line_column(s_, error_at_);
      return tl::unexpected(fmt::format("{} at line {} column {}", error_, line, column));
    }
    return layout;
  }

 private:
  bool ok() const { return error_.empty(); }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  bool fail(std::string what) {
    if (ok()) {
      error_ = std::move(what);
      error_at_ = std::min(pos_, s_.size());
    }
    return false;
  }
  bool expect(char c, const char* what) {
    if (peek() != c || at_end()) return fail(what);
    ++pos_;
    return true;
  }

  void skip_blank() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }
  void skip_comment() {
    while (!at_end() && peek() != '\n') ++pos_;
  }
  bool newline() {
    std::size_t n = peek() == '\n' ? 1 : (peek() == '\r' && peek(1) == '\n') ? 2 : 0;
    if (n == 0 || at_end()) return false;
    pos_ += n;
    line_start_ = pos_;
    return true;
  }
  // Blanks, line endings and comments, as allowed between the elements of an array.
  void skip_space() {
    for (;;) {
      skip_blank();
      if (peek() == '#' && !at_end()) {
        skip_comment();
        continue;
      }
      if (!newline()) return;
    }
  }
  bool end_of_line() {
    skip_blank();
    if (peek() == '#' && !at_end()) skip_comment();
    if (at_end() || newline()) return true;
    return fail("expected the end of the line");
  }
  bool equals() {
    skip_blank();
    if (!expect('=', "expected '=' after a key")) return false;
    skip_blank();
    return true;
  }

  bool header(Section& section) {
    ++pos_;
    section.array = peek() == '[' && !at_end();
    if (section.array) ++pos_;
    skip_blank();
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (!expect(']', "expected ']' to close a table header")) return false;
    if (section.array && !expect(']', "expected ']]' to close an array of tables header")) {
      return false;
    }
    for (KeyPart& part : parts) section.header.push_back(std::move(part.name));
    return end_of_line();
  }

  bool key(std::vector<KeyPart>& parts) {
    for (;;) {
      KeyPart part;
      if (!simple_key(part)) return false;
      parts.push_back(std::move(part));
      skip_blank();
      if (peek() != '.' || at_end()) return true;
      ++pos_;
      skip_blank();
    }
  }

  bool simple_key(KeyPart& part) {
    part.span.begin = pos_;
    if (peek() == '"' && !at_end()) {
      if (s_.substr(pos_).starts_with("\"\"\"")) return fail("a key cannot be a multi-line string");
      if (!basic_string(&part.name)) return false;
    } else if (peek() == '\'' && !at_end()) {
      if (s_.substr(pos_).starts_with("'''")) return fail("a key cannot be a multi-line string");
      if (!literal_string(&part.name)) return false;
    } else {
      while (!at_end() && is_bare_key_byte(peek())) ++pos_;
      if (pos_ == part.span.begin) return fail("expected a key");
      part.name = std::string(s_.substr(part.span.begin, pos_ - part.span.begin));
    }
    part.span.end = pos_;
    return true;
  }

  bool value(KeyValue& kv, int depth) {
    if (depth > kMaxDepth) return fail("values nested too deeply");
    kv.value.begin = pos_;
    char c = at_end() ? '\0' : peek();
    bool done = false;
    if (c == '"' || c == '\'') {
      kv.kind = ValueKind::String;
      bool multi = s_.substr(pos_).starts_with(c == '"' ? "\"\"\"" : "'''");
      done = multi      ? multiline_string(c)
             : c == '"' ? basic_string(nullptr)
                        : literal_string(nullptr);
    } else if (c == '[') {
      kv.kind = ValueKind::Array;
      done = array(depth);
    } else if (c == '{') {
      kv.kind = ValueKind::InlineTable;
      done = inline_table(kv.members, depth);
    } else {
      kv.kind = ValueKind::Other;
      done = bare_value();
    }
    kv.value.end = pos_;
    return done;
  }

  bool array(int depth) {
    ++pos_;
    for (;;) {
      skip_space();
      if (peek() == ']' && !at_end()) break;
      KeyValue element;
      if (!value(element, depth + 1)) return false;
      skip_space();
      if (peek() == ',' && !at_end()) {
        ++pos_;
        continue;
      }
      if (peek() != ']' || at_end()) return fail("expected ',' or ']' in an array");
      break;
    }
    ++pos_;
    return true;
  }

  bool inline_table(std::vector<KeyValue>& members, int depth) {
    ++pos_;
    for (;;) {
      skip_space();
      if (peek() == '}' && !at_end()) break;
      KeyValue kv;
      if (!key(kv.key) || !equals() || !value(kv, depth + 1)) return false;
      members.push_back(std::move(kv));
      skip_space();
      if (peek() == ',' && !at_end()) {
        ++pos_;
        continue;
      }
      if (peek() != '}' || at_end()) return fail("expected ',' or '}' in an inline table");
      break;
    }
    ++pos_;
    return true;
  }

  // Numbers, booleans, dates and times; a date and a time may be joined by one space.
  bool bare_value() {
    std::size_t begin = pos_;
    auto token = [&] {
      while (!at_end() && std::string_view(" \t\r\n,]}#").find(peek()) == std::string_view::npos) {
        ++pos_;
      }
    };
    token();
    std::string_view text = s_.substr(begin, pos_ - begin);
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' && peek() == ' ' && !at_end() &&
        is_digit(peek(1))) {
      ++pos_;
      token();
    }
    if (pos_ == begin) return fail("expected a value");
    return true;
  }

  // A one-line basic string; its decoded text goes to `out` when wanted.
  bool basic_string(std::string* out) {
    ++pos_;
    for (;;) {
      if (at_end() || peek() == '\n') return fail("unterminated string");
      char c = s_[pos_];
      if (c == '"') break;
      if (c != '\\') {
        if (out) *out += c;
        ++pos_;
        continue;
      }
      char e = peek(1);
      pos_ += 2;
      static constexpr std::string_view kShort = "btnfre\"\\", kMeaning = "\b\t\n\f\r\x1B\"\\";
      if (std::size_t at = kShort.find(e); at != std::string_view::npos) {
        if (out) *out += kMeaning[at];
        continue;
      }
      std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : e == 'x' ? 2 : 0;
      if (digits == 0 || pos_ + digits > s_.size()) return fail("unknown escape in a string");
      std::uint32_t cp = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        int h = hex_value(s_[pos_ + i]);
        if (h < 0) return fail("bad escape in a string");
        cp = cp * 16 + static_cast<std::uint32_t>(h);
      }
      pos_ += digits;
      utf8proc_uint8_t buf[4];
      if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp))) {
        return fail("escape outside Unicode scalar values");
      }
      auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
      if (out) out->append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    ++pos_;
    return true;
  }

  bool literal_string(std::string* out) {
    std::size_t begin = ++pos_;
    while (!at_end() && peek() != '\'' && peek() != '\n') ++pos_;
    if (at_end() || peek() != '\'') return fail("unterminated string");
    if (out) *out = std::string(s_.substr(begin, pos_ - begin));
    ++pos_;
    return true;
  }

  // """…""" or '''…'''; up to two quotes of the closing run belong to the text.
  bool multiline_string(char quote) {
    pos_ += 3;
    for (;;) {
      if (at_end()) return fail("unterminated multi-line string");
      char c = s_[pos_];
      if (c == '\\' && quote == '"') {
        pos_ += 2;
        continue;
      }
      if (c != quote) {
        ++pos_;
        continue;
      }
      std::size_t run = 0;
      while (peek(run) == quote && pos_ + run < s_.size()) ++run;
      pos_ += run;
      if (run >= 3) {
        if (run > 5) return fail("too many quotes closing a multi-line string");
        return true;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
};

}  // namespace

tl::expected<Layout, std::string> scan(std::string_view text) { return Scanner(text).run(); }

}  // namespace kestrove::mcp_wrap::toml
