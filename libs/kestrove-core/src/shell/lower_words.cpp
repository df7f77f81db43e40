// Word lowering: decoded text, the dynamic mark and the commands hidden in substitutions.
#include <algorithm>
#include <utility>

#include "kestrove_core/shell/braces.hpp"
#include "kestrove_core/shell/words.hpp"
#include "shell/lower.hpp"
#include "shell/printed.hpp"
#include "shell/substitution_output.hpp"
#include "shell/syntax.hpp"

namespace kestrove_core::shell::lower {

namespace {

using syntax::children;
using syntax::is_bad;
using syntax::is_named;
using syntax::kind;

bool is_indirect(std::string_view source, TSNode expansion) {
  const TSNode op = syntax::field(expansion, "operator");
  return !ts_node_is_null(op) && syntax::text(source, op) == "!";
}

// A node that stands for one shell word (or a piece of syntax the shell reads as one).
bool is_word_like(TSNode node) {
  const std::string_view k = kind(node);
  if (!is_named(node)) return k == "$" || k == "==" || k == "=~";
  return is_word_kind(k) || k == "regex" || k == "command_name" || k == "variable_assignment" ||
         k == "variable_name";
}

// Whether the text ends in a backslash that escapes nothing after it (an odd run).
bool ends_in_escape(std::string_view t) {
  std::size_t run = 0;
  while (run < t.size() && t[t.size() - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// Unquoted literal text: the parts of a word where brace expansion finds its braces.
bool is_plain_part(TSNode node) {
  const std::string_view k = kind(node);
  return k == "word" || k == "brace_expression" ||
         (k == "number" && ts_node_named_child_count(node) == 0);
}

// A redirect ends with its target word, which a word right after it would run into.
bool ends_in_word(TSNode node) {
  const std::string_view k = kind(node);
  return is_word_like(node) || k == "file_redirect" || k == "herestring_redirect";
}

bool is_expansion(TSNode node) {
  const std::string_view k = kind(node);
  return k == "simple_expansion" || k == "expansion";
}

bool is_quoted(TSNode node) {
  const std::string_view k = kind(node);
  return k == "string" || k == "raw_string" || k == "ansi_c_string" || k == "translated_string";
}

// One top-level part of a word: `dynamic` false on an expansion means a known value stood in.
WordSpan span_of(TSNode node, std::uint32_t raw_begin, std::uint32_t raw_end,
                 std::size_t text_begin, std::size_t text_end, bool dynamic) {
  WordSpan span{raw_begin, raw_end, text_begin, text_end, is_plain_part(node), dynamic};
  span.split = is_expansion(node) && !dynamic;
  span.quoted = is_quoted(node);
  return span;
}

bool is_pattern_char(char c) { return c == '*' || c == '?' || c == '['; }

bool is_ifs_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether unquoted shell text holds a pattern character that no backslash escapes.
bool has_active_pattern(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (is_pattern_char(t[i])) {
      return true;
    }
  }
  return false;
}

// Quoted text inside a pattern: each character matches only itself.
std::string quote_pattern(std::string_view t) {
  std::string out;
  for (char c : t) {
    if (is_pattern_char(c) || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<Word> Lower::split_fields(LoweredWord word) const {
  if (word.elements) {
    std::vector<Word> out;
    for (std::string& e : *word.elements) out.push_back(Word{std::move(e), word.word.raw, word.word.dynamic});
    return out;
  }
  if (ts_node_is_null(word.node) || word.spans.empty()) return {std::move(word.word)};
  const auto known_ifs = variables_.find("IFS");
  const std::string ifs = known_ifs != variables_.end() ? known_ifs->second : " \t\n";
  const auto in_ifs = [&](char c) { return ifs.find(c) != std::string::npos; };
  struct Field {
    std::string text;
    std::string pattern;
    bool active = false;  // an unquoted pattern character
    bool dynamic = false;
    bool started = false;  // a field exists, even an empty one
  };
  std::vector<Word> out;
  Field field;
  bool after_blanks = false;  // the last field ended at IFS white space
  const auto end_field = [&] {
    Word w{std::move(field.text), word.word.raw, field.dynamic};
    if (field.active && !field.dynamic) w.pattern = std::move(field.pattern);
    out.push_back(std::move(w));
    field = Field{};
  };
  for (const WordSpan& s : word.spans) {
    const std::string_view text =
        std::string_view(word.word.text).substr(s.text_begin, s.text_end - s.text_begin);
    if (!s.split || ifs.empty()) {
      field.text += text;
      if (s.glob) {
        // A variable that stands for what a pattern matches, quoted or not.
        field.pattern += text;
        field.active = true;
      } else if (s.split) {
        field.pattern += text;
        field.active = field.active || text.find_first_of("*?[") != std::string_view::npos;
      } else if (s.plain) {
        const std::string_view raw =
            std::string_view(word.word.raw).substr(s.raw_begin, s.raw_end - s.raw_begin);
        field.pattern += raw;
        field.active = field.active || has_active_pattern(raw);
      } else {
        field.pattern += quote_pattern(text);
      }
      field.dynamic = field.dynamic || s.dynamic;
      field.started = field.started || !text.empty() || s.quoted || s.dynamic;
      after_blanks = after_blanks && text.empty();
      continue;
    }
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (!in_ifs(c)) {
        field.text += c;
        field.pattern += c;
        field.active = field.active || is_pattern_char(c);
        field.started = true;
        after_blanks = false;
        ++i;
        continue;
      }
      // A run of IFS white space around at most one other IFS character ends the field; the
      // other character ends one even when it is empty.
      bool hard = false;
      while (i < text.size() && in_ifs(text[i]) && is_ifs_white(text[i])) ++i;
      if (i < text.size() && in_ifs(text[i]) && !is_ifs_white(text[i])) {
        hard = true;
        ++i;
        while (i < text.size() && in_ifs(text[i]) && is_ifs_white(text[i])) ++i;
      }
      if (field.started || (hard && !after_blanks)) {
        end_field();
        after_blanks = !hard;
      } else if (hard) {
        after_blanks = false;
      }
    }
  }
  if (field.started) end_field();
  return out;
}

Result<void> Lower::check_separated(TSNode node) {
  std::optional<TSNode> previous;
  for (TSNode child : children(node)) {
    const bool word = is_word_like(child);
    if (word && previous && !syntax::is_locale_marker(*previous, child) &&
        !words::is_word_separator(source_.substr(syntax::end(*previous),
                                                 syntax::start(child) - syntax::end(*previous)))) {
      return tl::unexpected(misread(child));
    }
    previous = ends_in_word(child) ? std::optional<TSNode>(child) : std::nullopt;
  }
  return {};
}

Result<LoweredWord> Lower::lower_word(TSNode node) {
  LoweredWord out;
  out.node = node;
  const std::string_view raw = text(node);
  const std::size_t substituted_before = substituted_;
  if (kind(node) == "string" && (raw.ends_with("@]}\"") || raw == "\"$@\"" || raw == "\"${@}\"")) {
    bool context = false;
    if (auto elements = all_elements(raw, context)) {
      out.word = Word{"", std::string(raw), context};
      for (std::size_t i = 0; i < elements->size(); ++i) {
        if (i > 0) out.word.text += ' ';
        out.word.text += (*elements)[i];
      }
      if (!context) ++substituted_;
      out.substituted = !context;
      out.elements = std::move(elements);
      return out;
    }
  }
  if (raw.find_first_of("{$*?[") == std::string_view::npos) {
    KESTROVE_TRY(decoded, word_text(node, out.substitutions, out.word.dynamic));
    out.word.text = std::move(decoded);
  } else {
    // Keep where each top-level part of the word lies, as written and decoded, so that brace
    // expansion can cut the decoded text where the shell cuts the written one, and field
    // splitting and file name patterns see which parts were quoted.
    SpanRecord record{node, {}};
    SpanRecord* outer = std::exchange(spans_, &record);
    const std::size_t patterns_before = pattern_uses_;
    auto decoded = word_text(node, out.substitutions, out.word.dynamic);
    spans_ = outer;
    if (!decoded) return tl::unexpected(std::move(decoded.error()));
    out.word.text = std::move(*decoded);
    if (kind(node) != "concatenation") {
      record.spans.push_back(span_of(node, 0, static_cast<std::uint32_t>(raw.size()), 0,
                                     out.word.text.size(), out.word.dynamic));
      record.spans.back().glob = pattern_uses_ != patterns_before;
    }
    out.spans = std::move(record.spans);
  }
  out.substituted = substituted_ != substituted_before;
  out.word.raw = std::string(raw);
  return out;
}

Result<std::vector<LoweredWord>> Lower::expand_braces(LoweredWord word) {
  std::vector<LoweredWord> out;
  const std::string& raw = word.word.raw;
  if (ts_node_is_null(word.node) || word.spans.empty() ||
      raw.find('{') == std::string::npos) {
    out.push_back(std::move(word));
    return out;
  }
  // Braces and commas count only in plain text outside escapes.
  std::string active(raw.size(), '\0');
  for (const WordSpan& s : word.spans) {
    if (!s.plain) continue;
    for (std::uint32_t i = s.raw_begin; i < s.raw_end; ++i) {
      if (raw[i] == '\\') {
        ++i;
      } else {
        active[i] = 1;
      }
    }
  }
  auto expanded = braces::expand(raw, active);
  if (!expanded) return tl::unexpected(syntax_error(word.node, expanded.error().message));
  if (!*expanded) {
    out.push_back(std::move(word));
    return out;
  }
  // The decoded text of the written bytes [b, e): plain parts are cut (a cut never falls
  // inside an escape), other parts are taken whole.
  const auto decode = [&](std::uint32_t b, std::uint32_t e, bool& dynamic) {
    std::string text;
    for (const WordSpan& s : word.spans) {
      if (s.plain) {
        const std::uint32_t from = std::max(b, s.raw_begin);
        const std::uint32_t to = std::min(e, s.raw_end);
        if (from < to) {
          text += words::unescape_unquoted(std::string_view(raw).substr(from, to - from));
        }
      } else if (s.raw_begin >= b && s.raw_begin < e) {
        text += std::string_view(word.word.text).substr(s.text_begin, s.text_end - s.text_begin);
        dynamic = dynamic || s.dynamic;
      }
    }
    return text;
  };
  bool ignored = false;
  if (decode(0, static_cast<std::uint32_t>(raw.size()), ignored) != word.word.text) {
    return tl::unexpected(misread(word.node));
  }
  std::size_t& made = *budget_.brace_words;
  made += (*expanded)->size();
  if (made > kMaxBraceWords) {
    return tl::unexpected(syntax_error(word.node, "brace expansion gives more than " +
                                                      std::to_string(kMaxBraceWords) +
                                                      " words in one command"));
  }
  for (const braces::Piece& piece : **expanded) {
    LoweredWord w;
    w.word.raw = raw;
    for (const braces::Segment& s : piece) {
      w.word.text += s.generated ? s.text : decode(s.begin, s.end, w.word.dynamic);
    }
    out.push_back(std::move(w));
  }
  if (!out.empty()) out.front().substitutions = std::move(word.substitutions);
  return out;
}

Result<std::string> Lower::word_text(TSNode node, std::vector<Found>& substitutions,
                                     bool& dynamic) {
  if (is_bad(node)) {
    return tl::unexpected(syntax_error(node, "unexpected `" + std::string(text(node)) + "`"));
  }
  Nest nest(*this, 0);
  if (nest.too_deep()) return tl::unexpected(syntax_error(node, "command nests too deeply"));
  const std::string_view k = kind(node);
  const std::string_view t = text(node);
  if (k == "word" || k == "regex" || k == "test_operator" || k == "variable_name" ||
      k == "heredoc_start" || k == "extglob_pattern" || k == "special_variable_name") {
    if (k != "heredoc_start" && words::has_unescaped_blank(t)) return tl::unexpected(misread(node));
    return words::unescape_unquoted(t);
  }
  if (k == "raw_string") {
    // A quote inside ends the string in the shell: the grammar ran past it.
    if (t.size() >= 2 && t.substr(1, t.size() - 2).find('\'') != std::string_view::npos) {
      return tl::unexpected(misread(node));
    }
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
      return std::string(t.substr(1, t.size() - 2));
    }
    return std::string(t);
  }
  if (k == "ansi_c_string") {
    std::string_view inner = t;
    if (t.size() >= 3 && t.starts_with("$'") && t.ends_with("'")) {
      inner = t.substr(2, t.size() - 3);
      // The first quote that no backslash escapes ends the string in the shell.
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') {
          ++i;
        } else if (inner[i] == '\'') {
          return tl::unexpected(misread(node));
        }
      }
      if (!inner.empty() && ends_in_escape(inner)) return tl::unexpected(misread(node));
    }
    words::AnsiC decoded = words::decode_ansi_c(inner);
    if (decoded.numeric) flags_.hex_escape = true;
    return std::move(decoded.text);
  }
  if (k == "string" || k == "translated_string" || k == "concatenation") {
    // Only a double-quoted string has text between its parts; `$"…"` is "$" and a string.
    const bool is_string = k == "string";
    std::string out;
    std::uint32_t at = syntax::start(node);
    const std::vector<TSNode> kids = children(node);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const TSNode child = kids[i];
      if (is_bad(child)) {
        return tl::unexpected(syntax_error(child, is_string ? "unterminated string" : "bad word"));
      }
      // The grammar leaves some text of a string outside its children (line feeds, blank-only
      // runs); it is string content all the same. Between the parts of a concatenation there
      // is nothing, or the parts are not one word.
      if (syntax::start(child) > at) {
        if (!is_string) return tl::unexpected(misread(node));
        out += words::unescape_double_quoted(source_.substr(at, syntax::start(child) - at));
      }
      at = std::max(at, syntax::end(child));
      const std::size_t text_begin = out.size();
      const std::size_t patterns_before = pattern_uses_;
      bool part_dynamic = false;
      if (is_named(child)) {
        if (is_string && kind(child) == "string_content") {
          out += words::unescape_double_quoted(text(child));
        } else {
          KESTROVE_TRY(part, word_text(child, substitutions, part_dynamic));
          out += part;
        }
      } else if (kind(child) == "$") {
        // The "$" that opens a locale string `$"…"` is not part of the word.
        const bool marker = (k == "translated_string" && syntax::start(child) == syntax::start(node)) ||
                            (i + 1 < kids.size() && syntax::is_locale_marker(child, kids[i + 1]));
        if (!marker) out += '$';
      } else if (is_string && kind(child) == "\"" && syntax::start(child) > syntax::start(node)) {
        // The closing quote's token may start with the blanks before it.
        const std::string_view closing = text(child);
        out += words::unescape_double_quoted(closing.substr(0, closing.size() - 1));
      }
      dynamic = dynamic || part_dynamic;
      if (!is_string && spans_ != nullptr && ts_node_eq(node, spans_->node)) {
        const std::uint32_t base = syntax::start(node);
        WordSpan span = span_of(child, syntax::start(child) - base, syntax::end(child) - base,
                                text_begin, out.size(), part_dynamic);
        span.plain = span.plain && is_named(child);
        span.glob = pattern_uses_ != patterns_before;
        spans_->spans.push_back(span);
      }
    }
    return out;
  }
  if (k == "expansion") {
    const bool indirect = is_indirect(source_, node);
    if (indirect) flags_.var_indirection = true;
    KESTROVE_TRY_VOID(collect_substitutions(node, substitutions));
    bool guessed = false;
    if (auto value = expansion_value(t, guessed)) {
      if (guessed) {
        dynamic = true;
      } else {
        ++substituted_;
      }
      return std::move(*value);
    }
    dynamic = true;
    return std::string(t);
  }
  if (k == "simple_expansion") {
    if (words::has_unescaped_blank(t)) return tl::unexpected(misread(node));
    bool guessed = false;
    if (auto value = simple_value(t.substr(1), guessed)) {
      if (guessed) {
        dynamic = true;
      } else {
        ++substituted_;
      }
      return std::move(*value);
    }
    dynamic = true;
    return std::string(t);
  }
  if (k == "command_substitution" || k == "process_substitution") {
    SubstKind sk;
    if (k == "command_substitution") {
      sk = t.starts_with("$(") ? SubstKind::Dollar : SubstKind::Backquote;
    } else {
      sk = t.starts_with("<(") ? SubstKind::ProcessIn : SubstKind::ProcessOut;
    }
    // A pipeline's fixed text is for the xargs of its own stage, not one inside a word.
    std::optional<std::string> piped = std::exchange(piped_text_, std::nullopt);
    std::vector<Word> found = std::exchange(piped_found_, {});
    auto inner = lower_statements(node);
    piped_text_ = std::move(piped);
    piped_found_ = std::move(found);
    if (!inner) return tl::unexpected(std::move(inner.error()));
    // $(<FILE) reads the file: a command of its own with that redirect.
    if (const TSNode read = syntax::field(node, "redirect"); !ts_node_is_null(read)) {
      KESTROVE_TRY(redirect, lower_file_redirect_with_extras(read));
      if (!redirect.extras.empty()) return tl::unexpected(misread(read));
      SimpleCommand holder;
      push_redirect(holder, std::move(redirect.redirect));
      inner = Node(std::move(holder));
    }
    std::optional<std::string> known;
    bool context = false;
    // Inside double quotes the output is one word, without its trailing line feeds: when the
    // body only prints fixed text, that text is the word (bash -c "$(printf 'cmd')").
    // Unquoted, the same holds for one field: text without blanks or pattern characters
    // (rm -rf $(echo ~)). Paths that path tools print are the paths they were given.
    if (k == "command_substitution") {
      const bool quoted = kind(ts_node_parent(node)) == "string";
      if (auto output = printed::substitution_output(*inner)) {
        std::string printed = std::move(output->text);
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        if (quoted ||
            (!printed.empty() && printed.find_first_of(" \t\n*?[") == std::string::npos)) {
          known = std::move(printed);
          context = output->context;
        }
      }
    }
    substitutions.push_back(Found{sk, std::move(*inner)});
    if (known) {
      if (context) {
        dynamic = true;
      } else {
        ++substituted_;
      }
      return std::move(*known);
    }
    dynamic = true;
    return std::string(t);
  }
  if (k == "arithmetic_expansion") {
    dynamic = true;
    KESTROVE_TRY_VOID(collect_substitutions(node, substitutions));
    // Names of variables whose values are expressions are evaluated in turn.
    std::vector<Node> runs;
    KESTROVE_TRY_VOID(arithmetic_commands(t, true, runs));
    for (Node& n : runs) substitutions.push_back(Found{SubstKind::Dollar, std::move(n)});
    return std::string(t);
  }
  if (k == "number" && words::has_unescaped_blank(t)) return tl::unexpected(misread(node));
  if (k == "number" && ts_node_named_child_count(node) > 0) dynamic = true;
  KESTROVE_TRY_VOID(collect_substitutions(node, substitutions));
  return std::string(t);
}

Result<void> Lower::collect_substitutions(TSNode node, std::vector<Found>& substitutions) {
  Nest nest(*this, 0);
  if (nest.too_deep()) return tl::unexpected(syntax_error(node, "command nests too deeply"));
  for (TSNode child : children(node)) {
    if (!is_named(child)) continue;
    if (is_bad(child)) {
      return tl::unexpected(syntax_error(child, "unexpected `" + std::string(text(child)) + "`"));
    }
    const std::string_view k = kind(child);
    if (k == "command_substitution" || k == "process_substitution") {
      bool ignored = false;
      KESTROVE_TRY_VOID(word_text(child, substitutions, ignored));
      continue;
    }
    if (k == "expansion" && is_indirect(source_, child)) flags_.var_indirection = true;
    KESTROVE_TRY_VOID(collect_substitutions(child, substitutions));
  }
  return {};
}

}  // namespace kestrove_core::shell::lower
