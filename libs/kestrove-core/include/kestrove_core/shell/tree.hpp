#pragma once
// The command tree: the structured form of a parsed shell command that the rest of the system
// walks (simple commands, their words, redirections and substitutions), and its conversion to
// the argv tree that a shell action carries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/chain.hpp"
#include "kestrove_core/text/byte_span.hpp"

namespace kestrove_core::shell {

using model::action::ArgvTree;
using model::action::Box;
using model::action::ListOp;

// Parsing refuses input that would nest the tree deeper than this, so that every recursive
// walk of a tree (its destructor included) stays well inside the call stack. The lists of a
// chain of commands count as one level: every walk goes along a chain with a loop.
inline constexpr std::size_t kMaxTreeDepth = 4096;

struct ObfuscationFlags {
  bool base64_decode = false;
  bool hex_escape = false;
  bool var_indirection = false;
  bool eval_dynamic = false;

  // The set flags, in declaration order: a shell action's `obfuscation` list.
  std::vector<model::action::ObfuscationFlag> to_vec() const;
  // Sets every flag that is set in `other`.
  void merge(const ObfuscationFlags& other);
  bool operator==(const ObfuscationFlags&) const = default;
};

struct Word {
  std::string text;  // quotes and escapes removed, expansions left as written
  std::string raw;   // exactly as written
  bool dynamic = false;  // holds an expansion or substitution
  // For a word the shell would match against file names: the text as a pattern, with the
  // pattern characters that were quoted escaped by a backslash; empty for other words.
  std::string pattern{};
  // Stands for a folder taken with everything below it, not for the folder alone: what find
  // hands its actions and prints from a start folder, or an xargs replacement inside a folder
  // path. A program given such a word uses whatever lies below it, each as its row says.
  bool below = false;

  static Word literal(std::string_view text);
  bool operator==(const Word&) const = default;
};

enum class SubstKind { Dollar, Backquote, ProcessIn, ProcessOut, Exec };

// Where in its simple command a substitution was written.
struct SubstSite {
  enum class Kind { Program, Argument, Assignment, RedirectWord, Exec, WrapperArgument };
  Kind kind = Kind::Program;
  std::uint64_t index = 0;  // for Argument, Assignment and RedirectWord only; else 0

  static SubstSite program() { return {Kind::Program, 0}; }
  static SubstSite argument(std::uint64_t i) { return {Kind::Argument, i}; }
  static SubstSite assignment(std::uint64_t i) { return {Kind::Assignment, i}; }
  static SubstSite redirect_word(std::uint64_t i) { return {Kind::RedirectWord, i}; }
  static SubstSite exec() { return {Kind::Exec, 0}; }
  static SubstSite wrapper_argument() { return {Kind::WrapperArgument, 0}; }
  bool operator==(const SubstSite&) const = default;
};

enum class RedirectKind : std::uint8_t {
  Read,        // <
  Write,       // > >|
  Append,      // >>
  ReadWrite,   // <>
  WriteBoth,   // &> and >& with a file name
  AppendBoth,  // &>>
  Dup,         // <& <&- and >& with a descriptor or -
  HereDoc,     // << <<-
  HereString,  // <<<
};

struct Redirect {
  Word target;  // for a here-document the delimiter; `dynamic` when it was unquoted
  std::optional<std::string> body;  // here-documents only, exactly as written
  std::optional<std::uint32_t> fd;
  RedirectKind kind = RedirectKind::Read;
  bool operator==(const Redirect&) const = default;
};

struct Node;
struct Substitution;

struct EnvAssign {
  std::string name;
  Word value;
  std::vector<Substitution> substitutions;
  bool append = false;  // written with +=

  // "NAME=value" or "NAME+=value", with the value's decoded text.
  std::string display() const;
  bool operator==(const EnvAssign&) const;
};

struct WrapperFolder {
  std::size_t layer = 0;
  Word folder;
  bool operator==(const WrapperFolder&) const = default;
};

struct SimpleCommand {
  Word program;  // empty text when no program is known
  std::vector<Word> args;
  std::vector<EnvAssign> env;  // assignments written before the program
  std::vector<Redirect> redirects;
  std::vector<Substitution> substitutions;
  std::vector<std::string> wrappers;  // wrapper programs stripped in front, outermost first
  // Where the command stands in the text that was parsed, its redirections included; a
  // command run from a string inside it (`bash -c '…'`, `find -exec`) has the place of the
  // command that holds the string. Not compared: the same words are the same command
  // wherever they stand.
  std::optional<text::ByteSpan> place{};
  // Folders a wrapper ran the rest in (`env -C DIR`, `unshare --wd=DIR`), outermost first, each
  // with the index in `wrappers` of the wrapper that gave it.
  std::vector<WrapperFolder> folders{};

  // The program's text followed by every argument's text; empty when both are empty.
  std::vector<std::string> argv() const;
  std::vector<std::string_view> arg_texts() const;
  // Option flags among the arguments: "-rf" gives "-r" and "-f", "--out=x" gives "--out";
  // nothing after "--".
  std::vector<std::string> flags() const;
  bool has_flag(std::string_view flag) const;
  bool has_any_flag(std::span<const std::string_view> any_of) const;
  ArgvTree to_argv_tree() const;
  bool operator==(const SimpleCommand&) const;
};

struct Pipeline {
  std::vector<Node> stages;
  bool operator==(const Pipeline&) const;
};

// "a && b" nests to the left, "a; b" to the right, one list per operator; a list is copied,
// compared and destroyed without recursion along its chain, so a long chain costs no call depth.
struct List {
  Box<Node> left;
  Box<Node> right;
  ListOp op = ListOp::Then;

  List();
  List(const List& o);
  List(List&&) noexcept;
  List& operator=(const List& o);
  List& operator=(List&&) noexcept;
  ~List();
  bool operator==(const List&) const;
};

struct Subshell {
  std::vector<Redirect> redirects;
  Box<Node> body;
  bool operator==(const Subshell&) const;
};

struct Group {
  std::vector<Redirect> redirects;
  Box<Node> body;
  bool operator==(const Group&) const;
};

struct CompoundKind {
  enum class Tag { If, For, While, Until, Case, Function };
  Tag tag = Tag::If;
  std::string function_name;  // Function only
  bool operator==(const CompoundKind&) const = default;
};

struct Compound {
  std::vector<Node> body;
  std::vector<Redirect> redirects;
  CompoundKind kind;
  bool operator==(const Compound&) const;
};

struct Assignments {
  std::vector<EnvAssign> assignments;
  bool operator==(const Assignments&) const;
};

struct Empty {
  bool operator==(const Empty&) const = default;
};

struct Node {
  std::variant<SimpleCommand, Pipeline, List, Subshell, Group, Compound, Assignments, Empty>
      value;

  Node();  // Empty
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Node>)
  Node(T v) : value(std::move(v)) {}  // NOLINT: implicit by design, like a variant

  // Appends the simple commands that have a program, depth first: the commands inside a
  // command's substitutions come before it, the commands run by its `find` actions after it.
  void collect_simple(std::vector<const SimpleCommand*>& out) const;
  ArgvTree to_argv_tree() const;
  bool operator==(const Node&) const;
};

struct Substitution {
  SubstSite site;
  Node node;
  SubstKind kind = SubstKind::Dollar;
  bool operator==(const Substitution&) const;
};

struct CommandTree {
  std::string source;
  Node root;
  ObfuscationFlags flags;
  // A shell, eval or source runs text that cannot be known before it runs (a variable of
  // unknown value, a command's output, a transform of fixed text), or a command word names a
  // program that such text picks: the commands it runs are not in `root`.
  bool unknown_code = false;

  ArgvTree to_argv_tree() const;
  // Every redirection of the tree; those of inner commands come before the ones of the
  // construct that encloses them.
  std::vector<const Redirect*> redirects() const;
  // The simple commands of `root` (Node::collect_simple).
  std::vector<const SimpleCommand*> simple_commands() const;
};

// Calls `part(node)` for each command joined into the chain `list` heads (each node below it
// that is not itself a list), in text order, without recursion; stops at the first call that
// returns true, and returns true then. For walks to which the operators do not matter.
template <typename Part>
bool each_chain_part(const List& list, Part&& part) {
  return model::chain::each_part<List, Node>(
      list, [](auto& n) { return std::get_if<List>(&n.value); }, std::forward<Part>(part));
}

// The option flags among `args`, as SimpleCommand::flags reads them.
std::vector<std::string> option_flags(std::span<const Word> args);

// The part of a program text after its last "/" when that part is not empty, else the whole.
std::string_view normalise_program(std::string_view program);

// Building blocks of the argv-tree conversion.
std::vector<model::action::Redirect> wire_redirects(std::span<const Redirect> redirects);
ArgvTree group_with_redirects(ArgvTree body, std::span<const Redirect> redirects);
ArgvTree sequence(std::vector<ArgvTree> trees);

}  // namespace kestrove_core::shell
