// Statement lowering: lists, pipelines, compound statements, tests, commands, declarations and
// assignments.
#include "shell/lower.hpp"

#include <algorithm>
#include <array>

#include "kestrove_core/shell/parameter.hpp"
#include "kestrove_core/shell/unwrap.hpp"
#include "shell/printed.hpp"
#include "shell/syntax.hpp"

namespace kestrove_core::shell::lower {

namespace {

using syntax::children;
using syntax::is_bad;
using syntax::is_named;
using syntax::kind;

// Every kind listed here has its branch in lower_statement_unplaced. A kind missing from the list
// is passed over by lower_statements and lower_pipeline without an error, so its commands would
// not appear in the tree; a kind listed without a branch ends in a syntax error.
constexpr std::array<std::string_view, 18> kStatementKinds = {
    "command",           "list",                  "pipeline",           "subshell",
    "test_command",      "if_statement",          "unset_command",      "for_statement",
    "c_style_for_statement", "case_statement",    "negated_command",    "while_statement",
    "compound_statement", "variable_assignment",  "declaration_command", "function_definition",
    "redirected_statement", "variable_assignments"};

// Node kinds that are handed to lower_word. In lower_command a named child that is neither listed
// here nor handled by a branch of its own adds no argument.
constexpr std::array<std::string_view, 16> kWordKinds = {
    "word",           "array",          "string",           "number",
    "expansion",      "raw_string",     "ansi_c_string",    "concatenation",
    "test_operator",  "extglob_pattern", "simple_expansion", "brace_expression",
    "translated_string", "command_substitution", "process_substitution",
    "arithmetic_expansion"};

// Gives all the found substitutions the same place in their command. The nodes are moved out of
// `found`, which is why callers pass it with std::move.
std::vector<Substitution> sited(std::vector<Found> found, SubstSite site) {
  std::vector<Substitution> out;
  out.reserve(found.size());
  for (Found& f : found) out.push_back(Substitution{site, std::move(f.node), f.kind});
  return out;
}

void append(std::vector<Substitution>& to, std::vector<Substitution> more) {
  for (Substitution& s : more) to.push_back(std::move(s));
}

}  // namespace

bool is_statement_kind(std::string_view k) {
  return std::find(kStatementKinds.begin(), kStatementKinds.end(), k) != kStatementKinds.end();
}

bool is_word_kind(std::string_view k) {
  return std::find(kWordKinds.begin(), kWordKinds.end(), k) != kWordKinds.end();
}

void push_redirect(SimpleCommand& command, LoweredRedirect lowered) {
  // The site is worked out before the redirect is pushed, while redirects.size() is still the
  // index it will get: 0 for the first one. In the other order the substitutions would point one
  // past their redirect.
  append(command.substitutions,
         sited(std::move(lowered.substitutions), SubstSite::redirect_word(command.redirects.size())));
  command.redirects.push_back(std::move(lowered.redirect));
}

Lower::Lower(std::string_view source, Variables variables, std::uint32_t depth, Budget budget)
    : source_(source), variables_(std::move(variables)), depth_(depth), budget_(budget) {
  // Without a counter from outside, the object counts in its own member. The pointer then refers
  // into this very object and holds only while the object stays where it is.
  if (budget_.brace_words == nullptr) budget_.brace_words = &own_brace_words_;
}

std::string_view Lower::text(TSNode node) const { return syntax::text(source_, node); }

ParseError Lower::error_at(std::uint64_t offset, ParseErrorKind k, std::string message) const {
  return ParseError::make(k, source_, offset, std::move(message));
}

ParseError Lower::syntax_error(TSNode node, std::string message) const {
  return error_at(syntax::start(node), ParseErrorKind::Syntax, std::move(message));
}

// For text that the grammar accepts but cuts into words differently from the shell. Callers give
// up with an error here instead of lowering words the shell would not see.
ParseError Lower::misread(TSNode node) const {
  return syntax_error(node, "words read unlike the shell at `" + std::string(text(node)) + "`");
}

namespace {

// ASCII only, with no digit in front: `a_1` passes, while `2a`, `a[0]` and the empty text do not.
bool is_identifier(std::string_view t) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (t.empty() || !letter(t.front())) return false;
  return std::all_of(t.begin(), t.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Whether a [[ expression compares integers (-eq, -ne, -lt, -le, -gt, -ge).
bool has_integer_test(std::string_view t) {
  // A substring search: an operand such as `my-left` matches `-le` too. The answer can be yes for
  // an expression that compares no integers, but not no for one that does.
  for (std::string_view op : {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"}) {
    if (t.find(op) != std::string_view::npos) return true;
  }
  return false;
}

std::string unexpected_text(std::string_view t) { return "unexpected `" + std::string(t) + "`"; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Whether every expansion in a value's text is $HOME, $PWD or $USER (bare, in braces or with
// an operator), which the path checks read as the request's own: such a value is kept for
// later uses.
bool only_context_values(std::string_view t) {
  static constexpr std::string_view kNames[] = {"HOME", "PWD", "USER"};
  // What a backquoted command prints is unknown, whatever variables stand beside it.
  if (t.find('`') != std::string_view::npos) return false;
  // Stays false for a text without any `$`, so a plain value such as `/tmp` does not count as one
  // made of these variables.
  bool any = false;
  for (std::size_t i = t.find('$'); i != std::string_view::npos; i = t.find('$', i)) {
    const std::string_view rest = t.substr(i + 1);
    bool matched = false;
    if (rest.starts_with("{")) {
      const std::size_t close = rest.find('}');
      const auto e = close == std::string_view::npos
                         ? std::nullopt
                         : parameter::read(rest.substr(1, close - 1));
      // The operator's own word may bring in no further expansion: `${HOME:-/tmp}` can pass,
      // `${HOME:-$X}` cannot, because its value may come from X.
      if (e && !e->indirect && !e->has_subscript && e->op != "*" &&
          std::find(std::begin(kNames), std::end(kNames), e->name) != std::end(kNames) &&
          e->word.find_first_of("${") == std::string_view::npos) {
        // `rest` starts one byte after the `$`. For `${HOME}/x`, i is 0 and close is 5, so i
        // becomes 7, the slash, and the search goes on from there.
        i += close + 2;
        matched = true;
      }
    } else {
      for (std::string_view name : kNames) {
        // The name must end here: `$HOME/x` matches, but `$HOMEDIR` is a different variable.
        if (rest.starts_with(name) &&
            (rest.size() == name.size() || !is_name_char(rest[name.size()]))) {
          i += name.size() + 1;
          matched = true;
          break;
        }
      }
    }
    // A single other expansion decides the answer for the whole text, as in `$HOME/$X`.
    if (!matched) return false;
    any = true;
  }
  return any;
}

// Statements are lowered in source order, so a value assigned by one is known to the next, and are
// joined only afterwards, from the right: `a; b & c` becomes Then(a, Background(b, c)).
Result<Node> Lower::lower_statements(TSNode node) {
  struct Item {
    Node node;
    ListOp op = ListOp::Then;
  };
  std::vector<Item> items;
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, unexpected_text(text(child))));
    if (is_named(child)) {
      if (kind(child) == "comment" || !is_statement_kind(kind(child))) continue;
      // The fold below puts the statement under one list of a chain; a chain's length costs
      // no depth, as every walk of a chain loops along it.
      Nest nest(*this, 1);
      if (nest.too_deep()) return tl::unexpected(syntax_error(child, "command nests too deeply"));
      KESTROVE_TRY(lowered, lower_statement(child));
      items.push_back(Item{std::move(lowered), ListOp::Then});
    } else if (kind(child) == "&" && !items.empty()) {
      // The `&` stands after the command it sends to the background, so it applies to the item
      // read last.
      items.back().op = ListOp::Background;
    }
  }
  // An empty body, or one that holds only comments, is valid and lowers to Empty.
  if (items.empty()) return Node(Empty{});
  Node result = std::move(items.back().node);
  // The condition tests i before lowering it, so the first round handles the item before the last,
  // and with a single item the loop does not run.
  for (std::size_t i = items.size() - 1; i-- > 0;) {
    result = list_node(std::move(items[i].node), items[i].op, std::move(result));
  }
  return result;
}

Result<Node> Lower::lower_statement(TSNode node) {
  KESTROVE_TRY(lowered, lower_statement_unplaced(node));
  // Only the outermost text is the one a person is shown; a nested string's commands take
  // the place of the command that holds it when that command is placed.
  if (depth_ != 0) return lowered;
  const std::string_view k = kind(node);
  // Inner statements pass through here first, with their own narrower spans, before the pipeline
  // or redirection around them gets its turn.
  const text::ByteSpan place{syntax::start(node), syntax::end(node) - syntax::start(node)};
  if (k == "redirected_statement") {
    // The redirection is part of what the command does (`echo x > ~/.bashrc`).
    if (auto* simple = std::get_if<SimpleCommand>(&lowered.value)) simple->place = place;
  }
  if (k == "command" || k == "test_command" || k == "declaration_command" || k == "unset_command" ||
      k == "redirected_statement" || k == "pipeline") {
    unwrap::place_unplaced(lowered, place);
  }
  return lowered;
}

Result<Node> Lower::lower_statement_unplaced(TSNode node) {
  if (is_bad(node)) return tl::unexpected(syntax_error(node, unexpected_text(text(node))));
  // Read and cleared at once: only the statement that lower_pipeline asked for sees the flag, and
  // the statements nested in it start with false.
  const bool stage = std::exchange(pipeline_stage_, false);
  Nest nest(*this, 1);
  if (nest.too_deep()) return tl::unexpected(syntax_error(node, "command nests too deeply"));
  const std::string_view k = kind(node);
  if (k == "list") return lower_list(node);
  if (k == "command") {
    // The steps depend on their order. add_function_call needs the program and arguments before
    // any wrapper is taken off, to bind the parameters of the body, and unwrap_command comes last
    // because it takes the command by move.
    KESTROVE_TRY(command, lower_command(node));
    track_values(command, stage);
    KESTROVE_TRY_VOID(add_function_call(command));
    KESTROVE_TRY_VOID(builtin_effects(command, node));
    return unwrap_command(std::move(command));
  }
  if (k == "pipeline") return lower_pipeline(node);
  if (k == "subshell") {
    KESTROVE_TRY(body, lower_statements(node));
    return Node(Subshell{{}, std::move(body)});
  }
  if (k == "compound_statement") {
    KESTROVE_TRY(body, lower_statements(node));
    return Node(Group{{}, std::move(body)});
  }
  if (k == "test_command") return lower_test(node);
  if (k == "if_statement") return lower_compound(node, {CompoundKind::Tag::If, {}});
  if (k == "for_statement" || k == "c_style_for_statement") {
    // An empty optional means that the loop's words cannot be followed, and the loop is then
    // lowered once as a plain For. An optional that holds an error ends the lowering.
    if (auto fixed = lower_for_words(node)) return std::move(*fixed);
    return lower_compound(node, {CompoundKind::Tag::For, {}});
  }
  if (k == "while_statement") {
    // Taking the text out of piped_text_ keeps a second loop inside the body from reading the same
    // input again. When lower_while_read gives nothing back, the loop is lowered like any other.
    if (std::optional<std::string> fed = std::exchange(piped_text_, std::nullopt)) {
      if (auto read = lower_while_read(node, *fed)) return std::move(*read);
    }
    // One node kind covers both loops, and the keyword, its first child, tells them apart.
    const TSNode first = ts_node_child(node, 0);
    const bool until = !ts_node_is_null(first) && kind(first) == "until";
    return lower_compound(node, {until ? CompoundKind::Tag::Until : CompoundKind::Tag::While, {}});
  }
  if (k == "case_statement") return lower_compound(node, {CompoundKind::Tag::Case, {}});
  if (k == "function_definition") {
    const TSNode name = syntax::field(node, "name");
    std::string fname = ts_node_is_null(name) ? std::string() : std::string(text(name));
    const TSNode body = syntax::field(node, "body");
    // Kept as a syntax node so that add_function_call can lower it afresh with the arguments of
    // each call. A later definition of the same name replaces this one. The node is usable only as
    // long as its syntax tree exists.
    if (!fname.empty() && !ts_node_is_null(body)) functions_.insert_or_assign(fname, body);
    // The parameters are known at each call, where the body is judged again with them (or
    // without them, when a call's words are not known): here they stand for a plain name.
    const Variables saved = variables_;
    const std::set<std::string, std::less<>> saved_context = context_values_;
    for (const char* position : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "@", "*"}) {
      variables_.insert_or_assign(position, "_");
      context_values_.erase(position);
    }
    auto defined = lower_compound(node, {CompoundKind::Tag::Function, std::move(fname)});
    // Both are put back before `defined` is returned, whether it holds a node or an error:
    // defining a function does not carry out the assignments in its body.
    variables_ = saved;
    context_values_ = saved_context;
    return defined;
  }
  if (k == "negated_command") {
    // "!" negates only as a word of its own; written against more text it is part of a word.
    const TSNode bang = ts_node_child(node, 0);
    if (!ts_node_is_null(bang) && !is_named(bang) && syntax::end(bang) < source_.size()) {
      const char next = source_[syntax::end(bang)];
      // In `!x` the byte after the bang is `x`, so the statement is refused; `! x` goes on.
      if (next != ' ' && next != '\t' && next != '\n') return tl::unexpected(misread(node));
    }
    const TSNode inner = ts_node_named_child(node, 0);
    if (ts_node_is_null(inner)) return Node(Empty{});
    // Negation changes the exit status, not what is run, so the inner statement is returned with
    // no node around it.
    return lower_statement(inner);
  }
  if (k == "declaration_command" || k == "unset_command") return lower_declaration(node);
  if (k == "variable_assignment") {
    KESTROVE_TRY(assign, lower_assignment(node));
    Assignments a;
    a.assignments.push_back(std::move(assign));
    return Node(std::move(a));
  }
  if (k == "variable_assignments") {
    Assignments a;
    for (TSNode child : syntax::named_children(node)) {
      if (kind(child) != "variable_assignment") continue;
      KESTROVE_TRY(assign, lower_assignment(child));
      a.assignments.push_back(std::move(assign));
    }
    return Node(std::move(a));
  }
  if (k == "redirected_statement") return lower_redirected(node);
  return tl::unexpected(syntax_error(node, "unsupported statement `" + std::string(k) + "`"));
}

// `a && b || c` nests to the left in the syntax tree; an explicit stack keeps long chains off
// the call stack.
Result<Node> Lower::lower_list(TSNode node) {
  // Either a syntax node still to be lowered or, with `join` set, the order to combine the two
  // results finished last with `op`.
  struct Work {
    TSNode node{};
    bool join = false;
    ListOp op = ListOp::Then;
  };
  std::vector<Work> work{Work{node, false, ListOp::Then}};
  std::vector<Node> done;
  while (!work.empty()) {
    const Work w = work.back();
    work.pop_back();
    if (w.join) {
      if (done.size() < 2) return tl::unexpected(syntax_error(node, "list needs two sides"));
      // The right side was finished last, so it lies on top of the stack.
      Node right = std::move(done.back());
      done.pop_back();
      Node left = std::move(done.back());
      done.pop_back();
      done.push_back(list_node(std::move(left), w.op, std::move(right)));
      continue;
    }
    if (kind(w.node) != "list") {
      Nest nest(*this, 1);  // under one list of the chain, however long it is
      if (nest.too_deep()) {
        return tl::unexpected(syntax_error(w.node, "command nests too deeply"));
      }
      KESTROVE_TRY(lowered, lower_statement(w.node));
      done.push_back(std::move(lowered));
      continue;
    }
    ListOp op = ListOp::Then;
    std::vector<TSNode> operands;
    for (TSNode child : children(w.node)) {
      if (is_bad(child)) return tl::unexpected(syntax_error(child, "incomplete list"));
      if (!is_named(child)) {
        if (kind(child) == "&&") op = ListOp::And;
        if (kind(child) == "||") op = ListOp::Or;
      } else if (is_statement_kind(kind(child))) {
        operands.push_back(child);
      }
    }
    if (operands.size() != 2) return tl::unexpected(syntax_error(w.node, "list needs two sides"));
    // Pushed in reverse, so the left operand comes off first, then the right one, then the join.
    // `a && b || c` is worked through as a, b, And, c, Or. Lowering the left side first also makes
    // values assigned there known on the right.
    work.push_back(Work{{}, true, op});
    work.push_back(Work{operands[1], false, ListOp::Then});
    work.push_back(Work{operands[0], false, ListOp::Then});
  }
  if (done.size() != 1) return tl::unexpected(syntax_error(node, "list needs two sides"));
  return std::move(done.back());
}

Result<Node> Lower::lower_pipeline(TSNode node) {
  std::vector<Node> stages;
  TSNode last{};
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, "incomplete pipeline"));
    if (!is_named(child) || !is_statement_kind(kind(child))) continue;
    // Cleared before each stage, so that a stage is offered only what its direct neighbour prints,
    // not what one further back does.
    piped_text_.reset();
    piped_found_.clear();
    if (!stages.empty()) {
      // Output can be read off a simple command only. After a group, a subshell or a loop the next
      // stage gets no text.
      if (const auto* feeder = std::get_if<SimpleCommand>(&stages.back().value)) {
        if (auto fed = printed::printed_text(*feeder); fed && fed->known) piped_text_ = fed->text;
        piped_found_ = find_prints(*feeder);
      }
    }
    pipeline_stage_ = true;
    // The result is checked only after the flag and the piped values are cleared below, so an
    // error cannot leave them set for a later statement.
    auto stage = lower_statement(child);
    pipeline_stage_ = false;
    piped_text_.reset();
    piped_found_.clear();
    if (!stage) return tl::unexpected(std::move(stage.error()));
    stages.push_back(std::move(*stage));
    last = child;
  }
  if (stages.empty()) return Node(Empty{});
  if (stages.size() == 1) return std::move(stages.front());
  // The last stage does not read the pipe when it is the very node recorded in stdin_taken_; a
  // null node means that none was recorded.
  const bool last_fed = ts_node_is_null(stdin_taken_) || !ts_node_eq(last, stdin_taken_);
  KESTROVE_TRY_VOID(feed_shells(stages, last_fed));
  return Node(Pipeline{std::move(stages)});
}

// A shell that reads its script from the pipe runs what echo, printf or cat wrote into it.
Result<void> Lower::feed_shells(std::vector<Node>& stages, bool last_fed) {
  // The first stage has no pipe in front of it, so the search starts at the second. A stage
  // replaced by its script stays at its index and is looked at again as the feeder of the next
  // one.
  for (std::size_t i = 1; i < stages.size(); ++i) {
    if (i + 1 == stages.size() && !last_fed) break;
    // A stage that is no simple command gives null here and is skipped. So is a shell with an
    // input redirect of its own: in `echo x | sh < f` the script is f, not the echoed text.
    auto* shell = std::get_if<SimpleCommand>(&stages[i].value);
    const auto* feeder = std::get_if<SimpleCommand>(&stages[i - 1].value);
    // xargs turns what it reads into the shell's arguments, not its script.
    if (shell == nullptr || !is_shell(shell->program.text) ||
        !reads_script_from_stdin(shell->args) || printed::stdin_redirect(*shell) != nullptr ||
        std::find(shell->wrappers.begin(), shell->wrappers.end(), "xargs") !=
            shell->wrappers.end()) {
      continue;
    }
    const std::optional<printed::Printed> fed =
        feeder != nullptr ? printed::printed_text(*feeder) : std::nullopt;
    // Any other stage before the shell (a transform, a download, a group) writes a script
    // nobody can read here.
    if (!fed && unknown_script(stages[i - 1])) unknown_code_ = true;
    if (!fed) continue;
    // The feeder is known to print, but its text is not fixed. The shell still runs that text as
    // code, so both marks are set and the stage stays as it is.
    if (!fed->known) {
      flags_.eval_dynamic = true;
      unknown_code_ = true;
      continue;
    }
    // The name is copied first because the call below moves the command away, and the order in
    // which its arguments are evaluated is not fixed.
    const std::string program = shell->program.text;
    KESTROVE_TRY(script, nested(std::move(*shell), fed->text, program));
    stages[i] = std::move(script);
  }
  return {};
}

namespace {

// A call with more arguments than this is not followed into the function's body.
constexpr std::size_t kMaxCallArguments = 16;

// A word the shell passes as written: no expansion, quoting, escape or pattern.
bool is_fixed_word(TSNode node, std::string_view text) {
  // Braces and brackets are in the set because they can turn one word into several. The tilde is
  // not, so `~/x` is kept as written.
  return syntax::kind(node) == "word" &&
         text.find_first_of("$`'\"\\*?[{}") == std::string_view::npos;
}

}  // namespace

// Unrolls a for loop: the body is lowered once for each word, with the variable set to it, and all
// results go into one For node. `for f in a b; do rm $f; done` gives both `rm a` and `rm b`. With
// an empty optional the caller lowers the loop as a whole.
std::optional<Result<Node>> Lower::lower_for_words(TSNode node) {
  if (kind(node) != "for_statement") return std::nullopt;
  const TSNode variable = syntax::field(node, "variable");
  const TSNode body = syntax::field(node, "body");
  if (ts_node_is_null(variable) || ts_node_is_null(body)) return std::nullopt;
  const std::string name(text(variable));
  struct Value {
    std::string text;
    bool pattern = false;  // stands for the names the pattern matches
    bool context = false;  // holds the request's own $HOME, $PWD or $USER
  };
  std::vector<Value> values;
  // The variable may still hold a value from before the loop. It has to be forgotten first, or the
  // caller would lower the body with that old value.
  const auto unknown = [&]() -> std::optional<Result<Node>> {
    forget(name);
    return std::nullopt;
  };
  // The words after "in", up to the body: each field they expand to, a pattern standing for
  // what it matches as in a command's own words.
  bool after_in = false;
  for (TSNode value : children(node)) {
    if (ts_node_eq(value, body)) break;
    if (!is_named(value)) {
      // What stands before `in` is the loop variable, not a value. A loop without `in` takes the
      // script's own arguments; it collects no values here and ends as unknown below.
      after_in = after_in || kind(value) == "in";
      continue;
    }
    if (!after_in || kind(value) == "comment") continue;
    // Tested again for each field further down, because one source word can expand to many.
    if (values.size() >= kMaxLoopWords) return unknown();
    const std::string_view t = text(value);
    if (is_fixed_word(value, t)) {
      values.push_back(Value{std::string(t)});
      continue;
    }
    // Words with substitutions are lowered once, with the loop as a whole.
    if (!is_word_kind(kind(value)) || t.find("$(") != std::string_view::npos ||
        t.find('`') != std::string_view::npos || t.find("<(") != std::string_view::npos ||
        t.find(">(") != std::string_view::npos) {
      return unknown();
    }
    auto word = lower_word(value);
    if (!word) return unknown();
    auto expanded = expand_braces(std::move(*word));
    if (!expanded) return unknown();
    const bool whole = expanded->size() == 1;
    for (LoweredWord& one : *expanded) {
      std::vector<Word> fields;
      if (whole) {
        fields = split_fields(std::move(one));
      } else {
        fields.push_back(std::move(one.word));
      }
      for (Word& field : fields) {
        // A dynamic field made only of $HOME, $PWD or $USER is still followed: its text, such as
        // `$HOME/bin`, becomes the value and is marked as such.
        const bool context = field.dynamic && only_context_values(field.text);
        // A pattern with quoted characters is not followed: the value would lose the quotes.
        if ((field.dynamic && !context) ||
            field.pattern.find('\\') != std::string::npos || values.size() >= kMaxLoopWords) {
          // One word that cannot be followed gives up the whole loop, since lowering the body for
          // the other words alone would leave out one of its runs.
          return unknown();
        }
        values.push_back(Value{std::move(field.text), !field.pattern.empty(), context});
      }
    }
  }
  // The budget is shared with function calls and bounds nested loops, because an inner loop draws
  // on it again in each round of the outer one: 10 words around 10 words cost 10 + 10 × 10 = 110.
  if (values.empty() || followed_ + values.size() > kMaxFollowed) return unknown();
  followed_ += values.size();
  Compound c;
  c.kind = {CompoundKind::Tag::For, {}};
  for (const Value& value : values) {
    forget(name);
    // Nothing clears the variable after the last round, so statements after the loop see its last
    // value, as in the shell.
    variables_.insert_or_assign(name, value.text);
    if (value.pattern) pattern_values_.insert(name);
    if (value.context) context_values_.insert(name);
    // The rounds share the tracked variables, so what the body assigns in one round is known in
    // the next, and the commands of all rounds line up in the same list.
    if (auto done = collect_parts(body, c.body); !done) return tl::unexpected(done.error());
  }
  return Node(std::move(c));
}

// Lowers the body of the called function with this call's arguments as its parameters and hangs
// the result on the call as something it executes. A call that cannot be followed is left as it
// is, without an error: an unknown function, a dynamic name, a function already being lowered, too
// many arguments or a used-up budget.
Result<void> Lower::add_function_call(SimpleCommand& command) {
  const auto it = functions_.find(command.program.text);
  if (it == functions_.end() || command.program.dynamic || calling_.contains(it->first) ||
      command.args.size() > kMaxCallArguments || followed_ >= kMaxFollowed) {
    return {};
  }
  ++followed_;
  // Name and body are copied because lowering the body can itself define functions and so change
  // the entry that `it` points to.
  const std::string name = it->first;
  const TSNode body = it->second;
  Variables saved = variables_;
  const std::set<std::string, std::less<>> saved_context = context_values_;
  // All ten positions are set or erased, however many words the call has. With two arguments `$3`
  // becomes unknown and does not keep the value it had in an enclosing call.
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string position = std::to_string(i + 1);
    // A word of unknown value leaves its parameter unknown in the body.
    if (i < command.args.size() && !command.args[i].dynamic) {
      variables_.insert_or_assign(position, command.args[i].text);
    } else {
      variables_.erase(position);
    }
    context_values_.erase(position);
  }
  variables_.insert_or_assign("#", std::to_string(command.args.size()));
  // When f calls itself, the inner call finds the name here and adds nothing, which ends the
  // recursion.
  calling_.insert(name);
  auto lowered = lower_statement(body);
  // Undone before the error is looked at, so a body that fails leaves neither its mark nor its
  // parameters behind.
  calling_.erase(name);
  variables_ = std::move(saved);
  context_values_ = saved_context;
  if (!lowered) return tl::unexpected(std::move(lowered.error()));
  command.substitutions.push_back(
      Substitution{SubstSite::exec(), std::move(*lowered), SubstKind::Exec});
  return {};
}

Result<Node> Lower::lower_compound(TSNode node, CompoundKind k) {
  std::vector<Node> body;
  KESTROVE_TRY_VOID(collect_parts(node, body));
  Compound c;
  c.body = std::move(body);
  c.kind = std::move(k);
  return Node(std::move(c));
}

// Gathers what may run under a compound statement into one flat list, without noting the branch it
// came from: `if a; then b; else c; fi` adds a, b and c. It only appends, so lower_for_words can
// fill one list with several calls.
Result<void> Lower::collect_parts(TSNode node, std::vector<Node>& out) {
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, unexpected_text(text(child))));
    if (!is_named(child)) continue;
    const std::string_view k = kind(child);
    if (k == "comment") continue;
    // In the argv tree the body becomes a chain of parts inside a group.
    Nest nest(*this, 2);
    if (nest.too_deep()) return tl::unexpected(syntax_error(child, "command nests too deeply"));
    if (is_statement_kind(k)) {
      KESTROVE_TRY(lowered, lower_statement(child));
      out.push_back(std::move(lowered));
    } else if (k == "do_group" || k == "case_item" || k == "elif_clause" || k == "else_clause") {
      KESTROVE_TRY_VOID(collect_parts(child, out));
    } else if (is_word_kind(k)) {
      KESTROVE_TRY(word, lower_word(child));
      // The word itself runs nothing, but the commands inside it do: `for x in $(ls)` adds `ls`.
      for (Found& f : word.substitutions) out.push_back(std::move(f.node));
    } else if (k == "file_redirect") {
      KESTROVE_TRY(redirect, lower_file_redirect_with_extras(child));
      // A redirect on its own has no command to belong to, so an empty one carries it and its
      // target stays in the tree.
      SimpleCommand holder;
      push_redirect(holder, std::move(redirect.redirect));
      out.push_back(Node(std::move(holder)));
    } else if (k == "heredoc_redirect") {
      KESTROVE_TRY(doc, lower_heredoc(child));
      SimpleCommand holder;
      push_redirect(holder, std::move(doc.doc));
      out.push_back(Node(std::move(holder)));
    } else {
      // Arithmetic conditions and the like are not run as commands, but substitutions inside
      // them are: keep those visible.
      std::vector<Found> found;
      KESTROVE_TRY_VOID(collect_substitutions(child, found));
      for (Found& f : found) out.push_back(std::move(f.node));
    }
  }
  return {};
}

// The substitutions under `node`, the node itself included when it is one.
Result<void> Lower::substitutions_of(TSNode node, std::vector<Found>& out) {
  const std::string_view k = kind(node);
  if (k == "command_substitution" || k == "process_substitution") {
    // word_text is called for the substitutions it collects; whether the text is dynamic does not
    // matter here.
    bool dynamic = false;
    KESTROVE_TRY_VOID(word_text(node, out, dynamic));
    return {};
  }
  if (k == "expansion") {
    bool dynamic = false;
    KESTROVE_TRY_VOID(word_text(node, out, dynamic));
    return {};
  }
  return collect_substitutions(node, out);
}

// Makes a simple command of a test: the opening token, such as `[[` or `((`, is the program, and
// the whole expression, its parts joined with blanks, is the only argument.
Result<Node> Lower::lower_test(TSNode node) {
  SimpleCommand command;
  const TSNode first = ts_node_child(node, 0);
  command.program = Word::literal(ts_node_is_null(first) ? std::string_view("[") : text(first));
  std::string expression;
  std::vector<Found> found;
  bool any = false;
  for (TSNode child : syntax::named_children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, "bad test expression"));
    if (any) expression += ' ';
    expression += text(child);
    any = true;
    KESTROVE_TRY_VOID(substitutions_of(child, found));
  }
  // Marked dynamic, since the joined text is not a word the shell passes on and must not be taken
  // for a fixed argument.
  if (any) command.args.push_back(Word{expression, expression, true});
  // With all operands joined into one argument, each substitution belongs to argument 0, whichever
  // operand it came from.
  command.substitutions = sited(std::move(found), SubstSite::argument(0));
  // (( )) is arithmetic whose substitutions the grammar read; -v evaluates the subscript of
  // the name it is given, and [[ the operands of its integer comparisons.
  const bool arithmetic = command.program.text == "((";
  if (arithmetic || expression.find("-v") != std::string::npos ||
      (command.program.text == "[[" && has_integer_test(expression))) {
    std::vector<Node> runs;
    KESTROVE_TRY_VOID(arithmetic_commands(expression, arithmetic, runs));
    for (Node& n : runs) {
      command.substitutions.push_back(Substitution{SubstSite::exec(), std::move(n), SubstKind::Exec});
    }
  }
  return Node(std::move(command));
}

// Goes through the children once, in source order, and fills program, arguments, assignments and
// redirects. The place of a substitution is taken from the current size of the list its word goes
// into, so a word's substitutions must be placed before the word is added.
Result<SimpleCommand> Lower::lower_command(TSNode node) {
  KESTROVE_TRY_VOID(check_separated(node));
  SimpleCommand command;
  const auto add_argument = [&](LoweredWord w) -> Result<void> {
    KESTROVE_TRY(expanded, expand_braces(std::move(w)));
    const bool whole = expanded.size() == 1;
    for (LoweredWord& one : expanded) {
      append(command.substitutions,
             sited(std::move(one.substitutions), SubstSite::argument(command.args.size())));
      if (!whole) {
        command.args.push_back(std::move(one.word));
        continue;
      }
      for (Word& field : split_fields(std::move(one))) command.args.push_back(std::move(field));
    }
    return {};
  };
  bool vanished = false;  // the command name expanded to no word at all
  const std::vector<TSNode> kids = children(node);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const TSNode child = kids[i];
    if (is_bad(child)) return tl::unexpected(syntax_error(child, unexpected_text(text(child))));
    const std::string_view k = kind(child);
    if (!is_named(child)) {
      if (i + 1 < kids.size() && syntax::is_locale_marker(child, kids[i + 1])) continue;
      // The grammar gives these tokens no named node, yet in a plain command they are ordinary
      // words: `echo $` has one argument.
      if (k == "$" || k == "=~" || k == "==") command.args.push_back(Word::literal(text(child)));
      continue;
    }
    if (k == "command_name") {
      const TSNode inner = ts_node_named_child(child, 0);
      KESTROVE_TRY(word, lower_word(ts_node_is_null(inner) ? child : inner));
      KESTROVE_TRY(expanded, expand_braces(std::move(word)));
      if (expanded.size() == 1) {
        // A program word made of known values runs what they split into.
        LoweredWord one = std::move(expanded.front());
        // For `c='rm -rf /'; $c` the flag is set, the program becomes `rm`, and `-rf` and `/`
        // become its first arguments.
        if (one.substituted) flags_.var_indirection = true;
        // Taken out before the split, which gives back bare words, and handed to the first of them
        // below. They would be lost otherwise.
        std::vector<Found> found = std::move(one.substitutions);
        expanded.clear();
        for (Word& field : split_fields(std::move(one))) {
          expanded.push_back(LoweredWord{std::move(field), {}});
        }
        if (!expanded.empty()) expanded.front().substitutions = std::move(found);
      }
      if (expanded.empty()) {
        vanished = true;  // the command is the next word, as in the shell
        continue;
      }
      // Words past the first become the first arguments; a program split at $IFS puts its
      // own pieces in front of them.
      for (std::size_t w = 1; w < expanded.size(); ++w) {
        KESTROVE_TRY_VOID(add_argument(std::move(expanded[w])));
      }
      set_program(command, std::move(expanded.front()));
    } else if (k == "variable_assignment") {
      KESTROVE_TRY(assign, lower_assignment(child));
      const std::size_t index = command.env.size();
      for (Substitution& s : assign.substitutions) {
        // lower_assignment places them at assignment 0, as it does not know its position in the
        // command. In `A=1 B=$(x) cmd` the substitution of B gets index 1.
        s.site = SubstSite::assignment(index);
        command.substitutions.push_back(std::move(s));
      }
      assign.substitutions.clear();
      command.env.push_back(std::move(assign));
    } else if (k == "file_redirect") {
      KESTROVE_TRY(redirect, lower_file_redirect_with_extras(child));
      push_redirect(command, std::move(redirect.redirect));
      // These words came with the redirect's node but are arguments of the command, so they are
      // added at this point among the others.
      for (ExtraWord& extra : redirect.extras) {
        KESTROVE_TRY_VOID(add_argument(std::move(extra.word)));
      }
    } else if (k == "heredoc_redirect") {
      KESTROVE_TRY(doc, lower_heredoc(child));
      push_redirect(command, std::move(doc.doc));
      // Further redirects from the line that opens the heredoc, as in `cat <<E > out`, follow the
      // heredoc itself.
      for (LoweredRedirect& r : doc.same_line) push_redirect(command, std::move(r));
    } else if (k == "herestring_redirect") {
      KESTROVE_TRY(redirect, lower_herestring(child));
      push_redirect(command, std::move(redirect));
    } else if (k == "subshell") {
      // The commands in the parentheses are lowered as a substitution so that they stay visible,
      // while the text itself becomes one dynamic argument at the same index.
      KESTROVE_TRY(body, lower_statements(child));
      const std::string t(text(child));
      command.substitutions.push_back(
          Substitution{SubstSite::argument(command.args.size()), std::move(body), SubstKind::Dollar});
      command.args.push_back(Word{t, t, true});
    } else if (k == "regex") {
      // A plain command has no regex operand: the shell reads `==` and `=~` there as words,
      // and the text the grammar took for a regex may span several words or commands.
      return tl::unexpected(misread(child));
    } else if (is_word_kind(k)) {
      KESTROVE_TRY(word, lower_word(child));
      KESTROVE_TRY_VOID(add_argument(std::move(word)));
    }
  }
  // Moves the first argument up to be the program: `$empty ls -l` becomes `ls` with the argument
  // `-l`.
  if (vanished && command.program.text.empty() && !command.args.empty()) {
    LoweredWord program{std::move(command.args.front()), {}};
    command.args.erase(command.args.begin());
    std::vector<Substitution> kept;
    for (Substitution& s : command.substitutions) {
      // Substitutions of the word that moved go with it, and the places of later arguments drop by
      // one to match the shorter list. Places in redirects and assignments count something else
      // and stay as they are.
      if (s.site == SubstSite::argument(0)) {
        program.substitutions.push_back(Found{s.kind, std::move(s.node)});
        continue;
      }
      if (s.site.kind == SubstSite::Kind::Argument) --s.site.index;
      kept.push_back(std::move(s));
    }
    command.substitutions = std::move(kept);
    set_program(command, std::move(program));
  }
  return command;
}

// Lowers a declaration to a simple command whose arguments are its options, names and `name=value`
// texts, and on the way updates the tracked values through lower_assignment.
Result<Node> Lower::lower_declaration(TSNode node) {
  KESTROVE_TRY_VOID(check_separated(node));
  SimpleCommand command;
  bool have_program = false;
  bool reference = false;  // declare -n: the names assigned are name references
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, unexpected_text(text(child))));
    if (!is_named(child)) {
      if (!have_program && command.program.text.empty()) {
        // The keyword is the first unnamed child; unnamed tokens after it add no words.
        command.program = Word::literal(text(child));
        have_program = true;
      }
      continue;
    }
    const std::string_view k = kind(child);
    const std::size_t index = command.args.size();
    if (k == "variable_name") {
      command.args.push_back(Word::literal(text(child)));
    } else if (k == "variable_assignment") {
      const TSNode name = syntax::field(child, "name");
      // An older reference under this name has to go first, or lower_assignment would follow it
      // and assign to the variable it stood for.
      if (reference && !ts_node_is_null(name)) references_.erase(std::string(text(name)));
      KESTROVE_TRY(assign, lower_assignment(child));
      if (reference) {
        // lower_assignment has just stored the target's name as if it were a plain value. For
        // `declare -n r=x` that is dropped and r is recorded as standing for x, provided that the
        // target is a fixed, valid name.
        forget(assign.name);
        if (!assign.value.dynamic && is_identifier(assign.value.text)) {
          references_.insert_or_assign(assign.name, assign.value.text);
        }
      }
      const std::string t = assign.name + "=" + assign.value.text;
      // The first text holds the expanded value and the second the source: with x=1, `export y=$x`
      // gives `y=1` and `y=$x`.
      command.args.push_back(Word{t, std::string(text(child)), assign.value.dynamic});
      for (Substitution& s : assign.substitutions) {
        s.site = SubstSite::argument(index);
        command.substitutions.push_back(std::move(s));
      }
    } else {
      KESTROVE_TRY(word, lower_word(child));
      const std::string_view t = word.word.text;
      // An `n` anywhere in the option counts, as in `-gn`. `export -n` only takes the export mark
      // away, so it makes no reference. The flag affects just the names that follow the option.
      if (!word.word.dynamic && t.size() > 1 && t.front() == '-' &&
          t.find('n') != std::string_view::npos && command.program.text != "export" &&
          command.program.text != "readonly") {
        reference = true;
      }
      append(command.substitutions, sited(std::move(word.substitutions), SubstSite::argument(index)));
      command.args.push_back(std::move(word.word));
    }
  }
  KESTROVE_TRY_VOID(builtin_effects(command, TSNode{}));
  return Node(std::move(command));
}

// Builds the assignment for the tree and also updates what is known of the variable: variables_
// for plain values, arrays_ for arrays, and context_values_ as the mark for values made of $HOME,
// $PWD or $USER. A variable whose new value cannot be followed is forgotten, so later uses do not
// get the old one.
Result<EnvAssign> Lower::lower_assignment(TSNode node) {
  EnvAssign out;
  const TSNode name = syntax::field(node, "name");
  if (!ts_node_is_null(name)) out.name = std::string(text(name));
  // Only a valid name makes an assignment; the shell runs `2=x` or `@a=x` as a command word.
  if (!ts_node_is_null(name) && kind(name) == "variable_name" && !is_identifier(out.name)) {
    return tl::unexpected(misread(node));
  }
  for (TSNode child : children(node)) {
    if (kind(child) == "+=") out.append = true;
  }
  const TSNode value = syntax::field(node, "value");
  const bool array = !ts_node_is_null(value) && kind(value) == "array";
  std::optional<std::vector<std::string>> elements;
  bool context_elements = false;
  if (array) {
    const std::string_view t = text(value);
    // Elements with substitutions are not followed (their commands are lowered once, below).
    if (t.find("$(") == std::string_view::npos && t.find('`') == std::string_view::npos &&
        t.find("<(") == std::string_view::npos && t.find(">(") == std::string_view::npos) {
      // From here on, a set optional means that all elements so far are known. The empty array
      // `()` is known too, with no elements.
      elements.emplace();
      for (TSNode element : syntax::named_children(value)) {
        if (kind(element) == "comment") continue;
        KESTROVE_TRY(word, lower_word(element));
        KESTROVE_TRY(expanded, expand_braces(std::move(word)));
        for (LoweredWord& one : expanded) {
          for (Word& field : split_fields(std::move(one))) {
            if (field.dynamic && !only_context_values(field.text)) {
              // One unknown element gives up the whole list, because it may stand for any number
              // of elements and shift those after it.
              elements.reset();
              break;
            }
            context_elements = context_elements || field.dynamic;
            if (elements) elements->push_back(std::move(field.text));
          }
          // The break above leaves only the loop over fields; this test and the next one carry it
          // out of the other two.
          if (!elements) break;
        }
        if (!elements) break;
      }
    }
  }
  if (!ts_node_is_null(value)) {
    // The value is lowered before the variable is forgotten below: in `x=$x:b` the right side
    // needs the former x.
    KESTROVE_TRY(word, lower_word(value));
    out.value = std::move(word.word);
    out.substitutions = sited(std::move(word.substitutions), SubstSite::assignment(0));
  }
  if (const std::size_t bracket = out.name.find('['); bracket != std::string::npos) {
    // Setting one element, as in `a[1]=x`, makes the recorded contents outdated, so the whole
    // array becomes unknown.
    forget(referenced(std::string_view(out.name).substr(0, bracket)));
    return out;
  }
  // An assignment to a name reference assigns the variable it stands for.
  const std::string target = referenced(out.name);
  if (array) {
    std::vector<std::string> before;
    if (auto it = arrays_.find(target); out.append && it != arrays_.end()) before = it->second;
    // Appending needs the former elements: `a+=(c)` after `a=(a b)` gives a, b, c, but on an array
    // that is not known the result stays unknown.
    const bool known = elements && (!out.append || arrays_.contains(target));
    forget(target);
    if (known) {
      before.insert(before.end(), elements->begin(), elements->end());
      arrays_.insert_or_assign(target, std::move(before));
      if (context_elements) context_values_.insert(target);
    }
    return out;
  }
  std::optional<std::string> previous;
  // A value made of $HOME, $PWD or $USER does not count as a previous value, so `p=$HOME; p+=/x`
  // leaves p unknown.
  if (auto it = variables_.find(target); it != variables_.end() && !context_values_.contains(target)) {
    previous = it->second;
  }
  forget(target);
  if (!out.append && out.value.dynamic && out.substitutions.empty() &&
      only_context_values(out.value.text)) {
    // Stored unexpanded, for example as `$HOME/bin`; the mark in context_values_ tells it from a
    // fixed text.
    variables_.insert_or_assign(target, out.value.text);
    context_values_.insert(target);
  } else if (out.value.dynamic || (out.append && !previous)) {
    // Unknown from here on.
  } else {
    // `x=a; x+=b` stores `ab`. `previous` is set whenever this line appends, as the branch above
    // takes the case without one.
    variables_.insert_or_assign(target, out.append ? *previous + out.value.text : out.value.text);
  }
  return out;
}

}  // namespace kestrove_core::shell::lower
