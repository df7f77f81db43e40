// Word lowering: decoded text, the dynamic mark and the commands hidden in substitutions.
#include <algorithm>

#include "kestrove_core/shell/words.hpp"
#include "shell/lower.hpp"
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

// A redirect ends with its target word, which a word right after it would run into.
bool ends_in_word(TSNode node) {
  const std::string_view k = kind(node);
  return is_word_like(node) || k == "file_redirect" || k == "herestring_redirect";
}

}  // namespace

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
  KESTROVE_TRY(decoded, word_text(node, out.substitutions, out.word.dynamic));
  out.word.text = std::move(decoded);
  out.word.raw = std::string(text(node));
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
      if (is_named(child)) {
        if (is_string && kind(child) == "string_content") {
          out += words::unescape_double_quoted(text(child));
        } else {
          KESTROVE_TRY(part, word_text(child, substitutions, dynamic));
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
    }
    return out;
  }
  if (k == "expansion") {
    dynamic = true;
    if (is_indirect(source_, node)) flags_.var_indirection = true;
    KESTROVE_TRY_VOID(collect_substitutions(node, substitutions));
    return std::string(t);
  }
  if (k == "simple_expansion") {
    if (words::has_unescaped_blank(t)) return tl::unexpected(misread(node));
    dynamic = true;
    return std::string(t);
  }
  if (k == "command_substitution" || k == "process_substitution") {
    dynamic = true;
    SubstKind sk;
    if (k == "command_substitution") {
      sk = t.starts_with("$(") ? SubstKind::Dollar : SubstKind::Backquote;
    } else {
      sk = t.starts_with("<(") ? SubstKind::ProcessIn : SubstKind::ProcessOut;
    }
    KESTROVE_TRY(inner, lower_statements(node));
    substitutions.push_back(Found{sk, std::move(inner)});
    return std::string(t);
  }
  if (k == "arithmetic_expansion") {
    dynamic = true;
    KESTROVE_TRY_VOID(collect_substitutions(node, substitutions));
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
