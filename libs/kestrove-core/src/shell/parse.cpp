// The parse entry: NUL check, the per-thread bash parser, the first syntax error, lowering.
#include "kestrove_core/shell/parse.hpp"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "kestrove_core/shell/obfuscation.hpp"
#include "kestrove_core/shell/words.hpp"
#include "shell/lower.hpp"
#include "shell/syntax.hpp"

extern "C" const TSLanguage* tree_sitter_bash(void);

namespace kestrove_core::shell {

namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

TSParser* new_parser() {
  TSParser* parser = ts_parser_new();
  if (!ts_parser_set_language(parser, tree_sitter_bash())) {
    // Only a build that pairs mismatched runtime and grammar versions gets here.
    std::fputs("tree-sitter-bash grammar matches the tree-sitter runtime\n", stderr);
    std::abort();
  }
  return parser;
}

// Made on the thread's first parse and kept for the thread's life.
TSParser* thread_parser() {
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser;
  if (!parser) parser.reset(new_parser());
  return parser.get();
}

TreePtr run_parser(std::string_view text) {
  return TreePtr(ts_parser_parse_string(thread_parser(), nullptr, text.data(),
                                        static_cast<std::uint32_t>(text.size())));
}

bool has_error(const TreePtr& tree) { return ts_node_has_error(ts_tree_root_node(tree.get())); }

// A read-write redirect `<>` trips the grammar; the same text with `>>` in its place has the
// same byte offsets, so its tree can be lowered against the original text.
TreePtr parse_with_retry(std::string_view text) {
  TreePtr tree = run_parser(text);
  if (!tree || !has_error(tree) || text.find("<>") == std::string_view::npos) return tree;
  std::string copy(text);
  for (std::size_t at = copy.find("<>"); at != std::string::npos; at = copy.find("<>", at + 2)) {
    copy[at] = '>';
  }
  TreePtr second = run_parser(copy);
  if (second && !has_error(second)) return second;
  return tree;
}

// Outside `[[ ]]` the shell reads `==` and `=~` as plain words, but the grammar takes them in a
// command for test operators and lexes what follows as a regex: a token that ignores quoting
// and word ends and runs on to the next unbalanced `)`, `]` or `}`, across blanks, `;` and line
// ends. Such operators are hidden from the grammar by overwriting them, in a copy of the same
// length, with a plain word; the tree of the copy is lowered against the real text, where they
// read "==" and "=~" again. Each round fixes the operators up to the first misread regex
// (everything before it was lexed like the shell lexes it) and parses again.
constexpr std::string_view kPlainFiller = "..";
constexpr int kMaxOperatorRounds = 8;

// The start bytes of the test operators to hide in a plain command, or none.
std::vector<std::uint32_t> command_test_operators(TSNode root) {
  std::vector<std::uint32_t> operators;
  std::optional<std::uint32_t> first_regex;
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    const std::vector<TSNode> kids = syntax::children(node);
    // A command's operand that the grammar found no regex for (`test a ==` at the end of a
    // line) is left in an error node.
    const bool command = syntax::kind(node) == "command";
    if (command || syntax::is_error(node)) {
      for (TSNode kid : kids) {
        const std::string_view k = syntax::kind(kid);
        if (!syntax::is_named(kid) && (k == "==" || k == "=~")) {
          operators.push_back(syntax::start(kid));
        } else if (command && syntax::is_named(kid) && k == "regex") {
          const std::uint32_t at = syntax::start(kid);
          first_regex = first_regex ? std::min(*first_regex, at) : at;
        }
      }
    }
    for (std::size_t i = kids.size(); i-- > 0;) {
      if (syntax::is_named(kids[i]) || syntax::is_error(kids[i])) stack.push_back(kids[i]);
    }
  }
  if (first_regex) {
    std::erase_if(operators, [&](std::uint32_t at) { return at > *first_regex; });
  }
  return operators;
}

// Parses `text` with the test operators of plain commands hidden; returns the tree of the last
// round (a regex still in a command after the last round fails the lowering).
TreePtr parse_hiding_operators(std::string_view text) {
  TreePtr tree = parse_with_retry(text);
  if (text.find("==") == std::string_view::npos && text.find("=~") == std::string_view::npos) {
    return tree;
  }
  std::string copy;
  for (int round = 0; round < kMaxOperatorRounds && tree; ++round) {
    const std::vector<std::uint32_t> operators = command_test_operators(ts_tree_root_node(tree.get()));
    if (operators.empty()) break;
    if (copy.empty()) copy = std::string(text);
    for (std::uint32_t at : operators) copy.replace(at, kPlainFiller.size(), kPlainFiller);
    tree = parse_with_retry(copy);
  }
  return tree;
}

// The tree-sitter runtime we link corrupts its heap when one syntax node ends up with 65,536 or
// more children or the parse stack grows that deep, which error recovery and deep nesting both
// cause once a text has that many tokens. This cheap scan bounds the number of tokens from
// above, with room for the zero-width tokens the grammar adds; texts past the bound are refused
// before the runtime sees them. Long words (say a base64 blob) count once.
constexpr std::size_t kMaxTokens = 20'000;

bool is_word_byte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case '/': case ':': case '~': case '%': case '^':
    case '@': case '+': case ',': case '*': case '?': case '#':
      return true;
    default:
      return false;
  }
}

// A text longer than this is refused before it is read at all: far more than any command an
// agent runs, and the runtime reads a long word byte by byte (seconds for ten megabytes).
constexpr std::size_t kMaxTextBytes = 4 * 1024 * 1024;

// Where the byte or the token bound is passed, or npos when the text stays within both.
std::size_t token_bound_exceeded(std::string_view text) {
  if (text.size() > kMaxTextBytes) return kMaxTextBytes;
  std::size_t tokens = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (++tokens > kMaxTokens) return i;
    if (is_word_byte(c)) {
      while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The length of the text's first 40 characters from `at` on, cut at a character boundary.
std::size_t head_size(std::string_view text, std::size_t at) {
  std::size_t n = 0, chars = 0;
  while (at + n < text.size()) {
    if ((static_cast<unsigned char>(text[at + n]) & 0xC0) != 0x80 && chars++ == 40) break;
    ++n;
  }
  return n;
}

// The first missing or error node in document order, found without recursion.
ParseError first_problem(std::string_view text, TSNode root) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    if (syntax::is_missing(node)) {
      return ParseError::make(ParseErrorKind::Syntax, text, syntax::start(node),
                              "missing `" + std::string(syntax::kind(node)) + "`");
    }
    if (syntax::is_error(node)) {
      const std::string_view t = syntax::text(text, node);
      const std::string_view head = t.substr(0, head_size(t, 0));
      return ParseError::make(ParseErrorKind::Syntax, text, syntax::start(node),
                              head.empty() ? "syntax error" : "unexpected `" + std::string(head) + "`");
    }
    if (ts_node_has_error(node)) {
      const std::vector<TSNode> kids = syntax::children(node);
      for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
    }
  }
  return ParseError::make(ParseErrorKind::Syntax, text, 0, "syntax error");
}

// Whether text that no token covers is only what the shell also skips between tokens: blanks,
// line feeds and line continuations.
bool is_skipped_by_shell(std::string_view gap) {
  for (std::size_t i = 0; i < gap.size(); ++i) {
    const char c = gap[i];
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (c == '\\' && i + 1 < gap.size() && gap[i + 1] == '\n') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// The grammar skips more than the shell does between tokens: a backslash before a blank,
// carriage return, vertical tab or form feed (the shell reads a word holding that character),
// a backslash, carriage return and line feed as one line continuation (the shell ends the
// line after the escaped carriage return), and in some spots a whole word (a lone "-" before
// a redirect with a descriptor). Text that no node accounts for therefore means the tree holds
// other words than the shell reads. Returns where the first such text starts, or npos.
// Between the parts of a string or a here-document body the text is the content itself.
std::size_t unaccounted_text(std::string_view text, TSNode root) {
  const auto gap_at = [&](std::uint32_t from, std::uint32_t to) -> std::size_t {
    if (to <= from || to > text.size()) return std::string_view::npos;
    return is_skipped_by_shell(text.substr(from, to - from)) ? std::string_view::npos : from;
  };
  if (const std::size_t at = gap_at(0, syntax::start(root)); at != std::string_view::npos) return at;
  if (const std::size_t at = gap_at(syntax::end(root), static_cast<std::uint32_t>(text.size()));
      at != std::string_view::npos) {
    return at;
  }
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    const std::string_view k = syntax::kind(node);
    const bool content = k == "string" || k == "heredoc_body";
    const std::vector<TSNode> kids = syntax::children(node);
    std::uint32_t at = syntax::start(node);
    for (TSNode kid : kids) {
      const std::string_view between = text.substr(at, syntax::start(kid) - at);
      // The redirect lowering puts such a "-" back among the command's words.
      if (k == "redirected_statement" && words::is_lone_dash(between)) {
        at = syntax::end(kid);
        continue;
      }
      if (!content) {
        if (const std::size_t bad = gap_at(at, syntax::start(kid)); bad != std::string_view::npos) {
          return bad;
        }
      }
      at = std::max(at, syntax::end(kid));
    }
    if (!kids.empty() && !content) {
      if (const std::size_t bad = gap_at(at, syntax::end(node)); bad != std::string_view::npos) {
        return bad;
      }
    }
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  }
  return std::string_view::npos;
}

}  // namespace

namespace lower {

Result<Lowered> parse_nested(std::string_view text, std::uint32_t depth,
                             const Variables& variables, Budget budget) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return tl::unexpected(
        ParseError::make(ParseErrorKind::NulByte, text, nul, "NUL byte in command text"));
  }
  if (const std::size_t at = token_bound_exceeded(text); at != std::string_view::npos) {
    return tl::unexpected(
        ParseError::make(ParseErrorKind::Syntax, text, at, "command text is too long"));
  }
  const TreePtr tree = parse_hiding_operators(text);
  if (!tree) {
    return tl::unexpected(
        ParseError::make(ParseErrorKind::Internal, text, 0, "tree-sitter returned no tree"));
  }
  const TSNode root = ts_tree_root_node(tree.get());
  if (ts_node_has_error(root)) return tl::unexpected(first_problem(text, root));
  if (const std::size_t at = unaccounted_text(text, root); at != std::string_view::npos) {
    return tl::unexpected(ParseError::make(
        ParseErrorKind::Syntax, text, at,
        "words read unlike the shell at `" + std::string(text.substr(at, head_size(text, at))) +
            "`"));
  }
  Lower pass(text, variables, depth, budget);
  KESTROVE_TRY(node, pass.lower_statements(root));
  return Lowered{std::move(node), pass.flags(), pass.unknown_code()};
}

}  // namespace lower

tl::expected<Lowered, ParseError> parse_depth(std::string_view text, std::uint32_t depth,
                                              const Variables& variables) {
  return lower::parse_nested(text, depth, variables, lower::Budget{});
}

tl::expected<CommandTree, ParseError> parse(std::string_view text) {
  KESTROVE_TRY(lowered, parse_depth(text, 0, Variables{}));
  CommandTree tree;
  tree.source = std::string(text);
  tree.root = std::move(lowered.root);
  ObfuscationFlags flags = lowered.flags;
  obfuscation::scan(tree, flags);
  tree.flags = flags;
  tree.unknown_code = lowered.unknown_code;
  return tree;
}

}  // namespace kestrove_core::shell
