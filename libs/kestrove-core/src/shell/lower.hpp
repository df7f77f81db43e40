#pragma once
// The lowering pass: turns the bash syntax tree into the command tree. One `Lower` serves one
// parse of one text; nested command strings get a pass of their own.

#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "kestrove_core/shell/error.hpp"
#include "kestrove_core/shell/parse.hpp"
#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::hooks {
struct Hook;
}  // namespace kestrove_core::shell::hooks

namespace kestrove_core::shell::lower {

// How deep the pass may recurse into nested constructs (substitutions in words, subshells,
// compound statements, nested command strings) before it gives up with a syntax error. The
// command tree's own depth is bounded separately by kMaxTreeDepth.
inline constexpr std::size_t kMaxNesting = 200;

struct Found {
  SubstKind kind = SubstKind::Dollar;
  Node node;
};

// A top-level part of a word as written (a child of a concatenation, or the whole word) and
// the text it decoded to. Only words written with a "{" keep them, for brace expansion.
struct WordSpan {
  std::uint32_t raw_begin = 0;  // offsets into the word's raw text
  std::uint32_t raw_end = 0;
  std::size_t text_begin = 0;  // offsets into the word's decoded text
  std::size_t text_end = 0;
  bool plain = false;    // unquoted literal text, where braces and commas can be special
  bool dynamic = false;  // holds an expansion or substitution
  bool split = false;    // an unquoted expansion of a known value: field splitting applies
  bool quoted = false;   // a quoted string, which makes a word even when it is empty
  bool glob = false;     // holds a variable that stands for the names a pattern matches
};

struct LoweredWord {
  Word word;
  std::vector<Found> substitutions;
  TSNode node{};                  // the syntax node, while the pass runs; null for made words
  std::vector<WordSpan> spans{};  // words written with "{", "$" or a pattern character only
  bool substituted = false;       // a known variable's value stands in for an expansion
  // "$@" or "${a[@]}" of known values: one word for each, however they split.
  std::optional<std::vector<std::string>> elements{};
};

struct LoweredRedirect {
  Redirect redirect;
  std::vector<Found> substitutions;
};

struct ExtraWord {
  LoweredWord word;
  std::uint32_t end = 0;  // end byte of the word in the source
};

struct FileRedirect {
  LoweredRedirect redirect;
  std::vector<ExtraWord> extras;
};

// A statement written after a here-document's delimiter on the same line.
struct FollowOn {
  bool pipe = false;        // joined by "|" (else by `op`)
  ListOp op = ListOp::Then;
  Node node;
};

struct Heredoc {
  LoweredRedirect doc;
  std::vector<LoweredRedirect> same_line;
  std::vector<LoweredWord> extras;
  std::optional<FollowOn> follow;
};

// Where a pass stands in the whole parse: how deep the tree it builds already sits, and how
// deep the calls that led to it go. Nested parses start where their caller stands.
struct Budget {
  std::size_t tree_depth = 0;
  std::size_t nesting = 0;
  // Words made by brace expansion so far, shared by a parse and its nested parses.
  std::size_t* brace_words = nullptr;
};

// Loops and calls followed word by word cost their body once per word or call: past this bound
// they are lowered once, their variables unknown.
inline constexpr std::size_t kMaxLoopWords = 16;
// Loops and calls inside loops and functions multiply: all of them together lower a body again
// at most this many times in one command.
inline constexpr std::size_t kMaxFollowed = 64;

// The words that brace expansion may make in one parse, nested command strings included.
inline constexpr std::size_t kMaxBraceWords = 16 * 1024;

// The pieces of a dynamic word written with $IFS or ${IFS} as a separator, or nothing.
std::optional<std::vector<Word>> split_ifs_words(const Word& word);

bool is_statement_kind(std::string_view kind);
// sh, bash, zsh and the other shells whose -c string is parsed.
bool is_shell(std::string_view program);
// Whether a shell started with these words reads its script from standard input: no -c
// string and no script file, or -s.
bool reads_script_from_stdin(std::span<const Word> args);
// Whether the script that `printer`'s output makes for a shell, eval or source cannot be known
// here: anything but set-up code a known program prints, or `cat` of named files.
bool unknown_script(const Node& printer);
bool is_word_kind(std::string_view kind);
// Whether every expansion in a word's text is $HOME, $PWD or $USER (bare or in braces), and
// there is one: values known where the action runs.
bool only_context_values(std::string_view text);
// What a find command prints, as words that stand for all below each of its start folders;
// nothing for another program.
std::vector<Word> find_prints(const SimpleCommand& command);

void push_redirect(SimpleCommand& command, LoweredRedirect lowered);

inline Node list_node(Node left, ListOp op, Node right) {
  List l;
  l.left = std::move(left);
  l.op = op;
  l.right = std::move(right);
  return Node(std::move(l));
}

template <typename T>
using Result = tl::expected<T, ParseError>;

class Lower {
 public:
  Lower(std::string_view source, Variables variables, std::uint32_t depth, Budget budget);

  Result<Node> lower_statements(TSNode node);
  // A statement's commands get the statement's place in the text (see SimpleCommand::place).
  Result<Node> lower_statement(TSNode node);

  // Words.
  Result<LoweredWord> lower_word(TSNode node);
  // The words a command word stands for after brace expansion (the word itself when it holds
  // no brace form); the first word keeps the substitutions.
  Result<std::vector<LoweredWord>> expand_braces(LoweredWord word);
  Result<std::string> word_text(TSNode node, std::vector<Found>& substitutions, bool& dynamic);
  Result<void> collect_substitutions(TSNode node, std::vector<Found>& substitutions);
  std::string_view text(TSNode node) const;
  // Fails unless every two neighbouring words among the node's children are apart as the
  // shell needs them to be (blanks between them and nothing else).
  Result<void> check_separated(TSNode node);
  // The fields the shell makes of a word after expansion: the values of unquoted expansions
  // split at IFS, and each field's pattern when it has unquoted pattern characters. A word
  // whose brace expansion made several words is passed through whole.
  std::vector<Word> split_fields(LoweredWord word) const;
  // The value that ${…} stands for when it can be known here, else nothing.
  std::optional<std::string> expansion_value(std::string_view text, bool& dynamic);
  // The value that $NAME stands for when it can be known here, else nothing; `guessed` as
  // for expansion_value.
  std::optional<std::string> simple_value(std::string_view name, bool& guessed);
  // The words that a word written as "$@", "${@}" or "${a[@]}" stands for when they are
  // known, with `context` set when they hold the request's own values; else nothing.
  std::optional<std::vector<std::string>> all_elements(std::string_view raw, bool& context);

  // Redirections.
  Result<FileRedirect> lower_file_redirect_with_extras(TSNode node);
  Result<LoweredRedirect> lower_herestring(TSNode node);
  Result<Heredoc> lower_heredoc(TSNode node);
  Result<Node> lower_redirected(TSNode node);
  // The fixed text that a redirected statement's own `< <(…)` gives its standard input, when
  // the command inside prints it from its words alone (echo, printf, cat of a here-string).
  std::optional<std::string> redirected_text(TSNode statement);
  // The fixed text that a redirected statement's own here-string or here-document gives its
  // standard input, else nothing.
  std::optional<std::string> here_text(TSNode statement);
  // A shell in `body` that reads its script from `< <(…)`: the fixed text `fed` judged as its
  // commands, or any other output marked as code nobody can read here.
  Result<void> feed_shell_script(Node& body, const std::optional<std::string>& fed);

  // Program words and wrappers.
  void set_program(SimpleCommand& command, LoweredWord word);
  Result<Node> unwrap_command(SimpleCommand command);
  // Judges what `command` runs through its options, settings and the assignments from
  // env[env_seen] on (see command_hooks.hpp) as commands it runs, beside it.
  Result<void> add_command_hooks(SimpleCommand& command, std::size_t& env_seen);
  // The same for the script a here-document given to the statement feeds the command.
  Result<void> add_stdin_hooks(SimpleCommand& command);
  void strip_wrapper(SimpleCommand& command, std::size_t start, std::string_view name);
  Result<Node> nested(SimpleCommand command, std::string_view text, std::string_view name);

  ParseError syntax_error(TSNode node, std::string message) const;
  // The grammar read a word differently from the shell: fail rather than judge other words.
  ParseError misread(TSNode node) const;
  ParseError error_at(std::uint64_t offset, ParseErrorKind kind, std::string message) const;

  const ObfuscationFlags& flags() const { return flags_; }
  bool unknown_code() const { return unknown_code_; }

 private:
  Result<Node> lower_statement_unplaced(TSNode node);
  friend class Nest;

  Result<Node> lower_list(TSNode node);
  Result<Node> lower_pipeline(TSNode node);
  // Stages that are shells reading their script from the pipe get what the stage before
  // printed parsed as their commands; `last_fed` false leaves the last stage alone.
  Result<void> feed_shells(std::vector<Node>& stages, bool last_fed = true);
  Result<Node> lower_compound(TSNode node, CompoundKind kind);
  // A for loop over fixed words: its body once for each, with the loop variable set.
  std::optional<Result<Node>> lower_for_words(TSNode node);
  // A call of a function defined earlier in the command, with fixed arguments: the body as it
  // runs with those positional parameters, kept beside the call.
  Result<void> add_function_call(SimpleCommand& command);
  Result<void> collect_parts(TSNode node, std::vector<Node>& out);
  // A while loop that reads fixed text line by line (`while read -r f; do …; done <<< text`):
  // its body once for each line, with the variables read set.
  std::optional<Result<Node>> lower_while_read(TSNode node, const std::string& text);
  Result<Node> lower_test(TSNode node);
  Result<SimpleCommand> lower_command(TSNode node);
  Result<Node> lower_declaration(TSNode node);
  // The values that builtins of a lowered command assign: set --, shift, read, mapfile,
  // readarray and printf -v; declare -n makes name references.
  // `stage`: the command is a stage of a pipeline, a subshell whose assignments are lost.
  void track_values(const SimpleCommand& command, bool stage = false);
  void set_positional(const std::vector<std::string>& values);
  // Assigns what `read` with these words takes from `text`, or forgets the names it assigns
  // when the text is not known; false when the words are not a read this pass follows.
  bool assign_read(const SimpleCommand& command, const std::optional<std::string>& text);
  // The variable that `name` stands for after name references are followed.
  std::string referenced(std::string_view name) const;
  void forget(std::string_view name);
  Result<EnvAssign> lower_assignment(TSNode node);
  Result<void> substitutions_of(TSNode node, std::vector<Found>& out);
  void split_arguments(SimpleCommand& command);
  Result<void> judge_hooks(SimpleCommand& command, std::vector<hooks::Hook>& found);
  Result<std::optional<Node>> unwrap_pass(SimpleCommand& command, bool limit_reached);
  Result<void> add_find_actions(SimpleCommand& command);
  // A program without a row that is given a command (a known program's name among its words,
  // shell text in a -c or -e value) keeps its own words and runs that command beside them.
  Result<void> add_guessed(SimpleCommand& command);
  // Puts the words of env's -S string in its place, as env does before it reads its other
  // options: nothing when there is no such option, false when the string is left as it is.
  std::optional<bool> split_env_string(SimpleCommand& command);
  // Gives xargs the words of fixed text it reads (a here-document or here-string of its own,
  // else `piped`, what the pipeline stage before it printed) as the command's arguments.
  // `found`: what the find before it printed (find_prints).
  void feed_xargs(SimpleCommand& command, std::size_t start, std::optional<std::string> piped,
                  std::vector<Word> found);

  // Builtins whose effect reaches past their words (builtins.cpp). Records aliases and hashed
  // names the command defines, and keeps beside it, as substitutions of its own, the commands
  // it runs through them: a trap's text, an alias or hashed name it is called by (`node`, its
  // syntax node, when known), and command substitutions in text bash evaluates as arithmetic.
  Result<void> builtin_effects(SimpleCommand& command, TSNode node);
  // The arithmetic text of let, test -v, printf -v, read, mapfile, unset and declarations.
  Result<void> arithmetic_names(const SimpleCommand& command, std::vector<Node>& out);
  // The commands that arithmetic evaluation of `text` runs: its command substitutions (unless
  // `parsed`: the grammar already read them) and those of the values of known variables it
  // names, which are evaluated in turn.
  Result<void> arithmetic_commands(std::string_view text, bool parsed, std::vector<Node>& out,
                                   std::size_t depth = 0);
  // The command `node` runs when its command word is an alias defined earlier.
  Result<void> expand_alias(TSNode node, std::vector<Node>& out);
  // `text` parsed as the shell text that `name` runs.
  Result<Node> run_text(std::string_view text, std::string_view name);

  std::string_view source_;
  Variables variables_;
  std::uint32_t depth_ = 0;
  ObfuscationFlags flags_;
  bool unknown_code_ = false;  // CommandTree::unknown_code
  Budget budget_;
  int find_layers_ = 0;  // find commands run by an enclosing find's -exec
  // The word whose top-level parts lower_word is recording, if any.
  struct SpanRecord {
    TSNode node{};
    std::vector<WordSpan> spans;
  };
  SpanRecord* spans_ = nullptr;
  // The last stage of a pipeline whose standard input a redirect replaces, while it is lowered.
  TSNode stdin_taken_{};
  // What the stage before the pipeline stage being lowered prints, when its words tell; read
  // by the xargs of that stage.
  std::optional<std::string> piped_text_;
  // The same when that stage is a find: what lies below its start folders.
  std::vector<Word> piped_found_;
  // Variables of `variables_` whose value stands for the request's own $HOME, $PWD or $USER,
  // known only where the action runs: their uses are judged as that value, still dynamic.
  std::set<std::string, std::less<>> context_values_;
  // Functions defined so far, by name: their bodies, and those being followed for a call.
  std::map<std::string, TSNode, std::less<>> functions_;
  // Aliases and `hash -p` names defined so far: their text or path, nothing when not known.
  std::map<std::string, std::optional<std::string>, std::less<>> aliases_;
  std::map<std::string, std::optional<std::string>, std::less<>> hashed_;
  std::set<std::string, std::less<>> calling_;
  std::size_t followed_ = 0;         // loop bodies and calls lowered again so far, for every word
  std::size_t own_brace_words_ = 0;  // the count when no caller shares one
  std::size_t substituted_ = 0;      // expansions a known value stood in for, so far
  // Arrays assigned in the command, by name: their elements in order.
  std::map<std::string, std::vector<std::string>, std::less<>> arrays_;
  // Name references (declare -n), by name: the variable each one stands for.
  std::map<std::string, std::string, std::less<>> references_;
  // Variables whose value is a file name pattern standing for what it matches (the variable of
  // a for loop over a pattern), and how many of their uses were met so far.
  std::set<std::string, std::less<>> pattern_values_;
  std::size_t pattern_uses_ = 0;
  bool pipeline_stage_ = false;  // the statement being lowered is a stage of a pipeline
};

// Scope guard for one step deeper: `tree` levels deeper in the tree being built and one
// level deeper in the calls of the pass.
class Nest {
 public:
  Nest(Lower& pass, std::size_t tree) : pass_(pass), tree_(tree) {
    pass_.budget_.tree_depth += tree_;
    ++pass_.budget_.nesting;
  }
  ~Nest() {
    pass_.budget_.tree_depth -= tree_;
    --pass_.budget_.nesting;
  }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;

  bool too_deep() const {
    return pass_.budget_.tree_depth >= kMaxTreeDepth || pass_.budget_.nesting >= kMaxNesting;
  }

 private:
  Lower& pass_;
  std::size_t tree_;
};

// The statements of `text` lowered one nesting level down; used for nested command strings.
Result<Lowered> parse_nested(std::string_view text, std::uint32_t depth,
                             const Variables& variables, Budget budget);

}  // namespace kestrove_core::shell::lower

// Returns the error of a failed Result from the enclosing function, else binds its value.
#define KESTROVE_TRY(name, expr)                                      \
  auto name##_result = (expr);                                        \
  if (!name##_result) return tl::unexpected(std::move(name##_result.error())); \
  auto name = std::move(*name##_result)

#define KESTROVE_TRY_VOID(expr)                                 \
  do {                                                          \
    auto try_result_ = (expr);                                  \
    if (!try_result_) return tl::unexpected(std::move(try_result_.error())); \
  } while (false)
