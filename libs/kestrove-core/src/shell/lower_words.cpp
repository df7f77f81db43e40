// Word lowering: decoded text, the dynamic mark and the commands hidden in substitutions.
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

}  // namespace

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
    return words::unescape_unquoted(t);
  }
  if (k == "raw_string") {
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
      return std::string(t.substr(1, t.size() - 2));
    }
    return std::string(t);
  }
  if (k == "ansi_c_string") {
    std::string_view inner = t;
    if (t.size() >= 3 && t.starts_with("$'") && t.ends_with("'")) {
      inner = t.substr(2, t.size() - 3);
    }
    words::AnsiC decoded = words::decode_ansi_c(inner);
    if (decoded.numeric) flags_.hex_escape = true;
    return std::move(decoded.text);
  }
  if (k == "string" || k == "translated_string" || k == "concatenation") {
    const bool is_string = k != "concatenation";
    std::string out;
    for (TSNode child : children(node)) {
      if (is_bad(child)) {
        return tl::unexpected(syntax_error(child, is_string ? "unterminated string" : "bad word"));
      }
      if (is_named(child)) {
        if (is_string && kind(child) == "string_content") {
          out += words::unescape_double_quoted(text(child));
        } else {
          KESTROVE_TRY(part, word_text(child, substitutions, dynamic));
          out += part;
        }
      } else if (kind(child) == "$") {
        out += '$';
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
