/*
 * Gives the recursive command tree its copying, comparison and destruction, reads flags and
 * argument lists from its words, and converts it to the ArgvTree wire form. Lists joined by
 * operators can nest as deep as a command line is long, so they go through the chain helpers or an
 * explicit stack instead of plain recursion. Two further walks collect pointers to the simple
 * commands and to the redirects; these point into the tree and hold only while it lives unchanged.
 */
#include "kestrove_core/shell/tree.hpp"

#include <algorithm>

#include "kestrove_core/model/chain.hpp"

namespace kestrove_core::shell {

namespace action = model::action;

// Out of line: the variant can only be built once Substitution is complete.
Node::Node() : value(Empty{}) {}

namespace {

// Tells the chain helpers how to step from a node to the list nested in it; null means the node is
// no list and the chain ends there.
constexpr auto link = [](auto& node) { return std::get_if<List>(&node.value); };

}  // namespace

List::List() = default;
List::List(const List& o) { model::chain::copy<List, Node>(*this, o, link); }
List::List(List&&) noexcept = default;
List& List::operator=(const List& o) {
  // The full copy is made before the old contents go, so a failed copy leaves this list as it was,
  // and assigning from a list nested inside this one still reads intact data.
  if (this != &o) *this = List(o);
  return *this;
}
List& List::operator=(List&&) noexcept = default;
// Runs before the members' own destructors, so the chain is handed to the helper while both sides
// are still in place.
List::~List() { model::chain::release(*this, link); }

// Spelled out rather than defaulted: clang 14 crashes on defaulted comparisons of this
// recursive variant.
bool EnvAssign::operator==(const EnvAssign& o) const {
  return name == o.name && value == o.value && substitutions == o.substitutions &&
         append == o.append;
}
bool SimpleCommand::operator==(const SimpleCommand& o) const {
  // Written by hand, so a new field takes part in equality only once it is added here.
  return program == o.program && args == o.args && env == o.env && redirects == o.redirects &&
         substitutions == o.substitutions && wrappers == o.wrappers && folders == o.folders;
}
bool Pipeline::operator==(const Pipeline& o) const { return stages == o.stages; }
bool List::operator==(const List& o) const { return model::chain::equal(*this, o, link); }
bool Subshell::operator==(const Subshell& o) const {
  // Compares the bodies themselves, not where they are stored; both must hold a node.
  return redirects == o.redirects && *body == *o.body;
}
bool Group::operator==(const Group& o) const {
  return redirects == o.redirects && *body == *o.body;
}
bool Compound::operator==(const Compound& o) const {
  return body == o.body && redirects == o.redirects && kind == o.kind;
}
bool Assignments::operator==(const Assignments& o) const { return assignments == o.assignments; }
bool Node::operator==(const Node& o) const {
  // Nodes of different kinds are unequal, and the check keeps std::get below from throwing on a
  // mismatched alternative.
  if (value.index() != o.value.index()) return false;
  return std::visit(
      [&](const auto& mine) {
        using T = std::decay_t<decltype(mine)>;
        return mine == std::get<T>(o.value);
      },
      value);
}
bool Substitution::operator==(const Substitution& o) const {
  return site == o.site && node == o.node && kind == o.kind;
}

// The order of the result is fixed by these tests, whatever order the flags were set in, so equal
// flags give equal lists.
std::vector<action::ObfuscationFlag> ObfuscationFlags::to_vec() const {
  std::vector<action::ObfuscationFlag> out;
  if (base64_decode) out.push_back(action::ObfuscationFlag::Base64Decode);
  if (hex_escape) out.push_back(action::ObfuscationFlag::HexEscape);
  if (var_indirection) out.push_back(action::ObfuscationFlag::VarIndirection);
  if (eval_dynamic) out.push_back(action::ObfuscationFlag::EvalDynamic);
  return out;
}

// Flags are only ever turned on here, so merging several sources gives the same result in any
// order.
void ObfuscationFlags::merge(const ObfuscationFlags& other) {
  base64_decode = base64_decode || other.base64_decode;
  hex_escape = hex_escape || other.hex_escape;
  var_indirection = var_indirection || other.var_indirection;
  eval_dynamic = eval_dynamic || other.eval_dynamic;
}

// Both strings are copies of the same text, so the word does not depend on the storage behind the
// view.
Word Word::literal(std::string_view text) { return Word{std::string(text), std::string(text), false}; }

// Rebuilds the shell spelling from the value's text, without adding quotes: name `A`, value `b c`
// and append set give `A+=b c`.
std::string EnvAssign::display() const {
  std::string out = name;
  if (append) out += '+';
  out += '=';
  out += value.text;
  return out;
}

std::vector<std::string> SimpleCommand::argv() const {
  std::vector<std::string> out;
  // Empty only when there is neither a program nor an argument. With arguments but no program
  // text, slot 0 holds an empty string, so that an argument is never taken for the program.
  if (program.text.empty() && args.empty()) return out;
  out.reserve(args.size() + 1);
  out.push_back(program.text);
  for (const Word& a : args) out.push_back(a.text);
  return out;
}

// The views point into `args`, so they dangle once the command is destroyed or its arguments
// change.
std::vector<std::string_view> SimpleCommand::arg_texts() const {
  std::vector<std::string_view> out;
  out.reserve(args.size());
  for (const Word& a : args) out.emplace_back(a.text);
  return out;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::vector<std::string> SimpleCommand::flags() const { return option_flags(args); }

// Splits bundled short options and cuts values off long ones: `-rf` gives `-r` and `-f`,
// `--color=auto` gives `--color`. Order and duplicates are kept.
std::vector<std::string> option_flags(std::span<const Word> args) {
  std::vector<std::string> out;
  for (const Word& a : args) {
    const std::string_view t = a.text;
    // Everything after `--` is an operand, even when it starts with a dash.
    if (t == "--") break;
    // Drops empty words and the lone `-`, which is an operand.
    if (t.size() < 2) continue;
    if (t.starts_with("--")) {
      std::string_view rest = t.substr(2);
      // With no `=`, find returns npos and substr keeps the whole name.
      rest = rest.substr(0, rest.find('='));
      out.push_back("--" + std::string(rest));
    } else if (t.front() == '-') {
      for (char c : t.substr(1)) {
        // The first character that is not a letter ends the bundle: `-n5` gives `-n`, and `-1`
        // gives nothing.
        if (!is_ascii_letter(c)) break;
        out.push_back(std::string{'-', c});
      }
    }
  }
  return out;
}

// The flag is compared whole, dashes included, so ask for `-d` rather than `d`; a long spelling of
// the same option does not match. The list is rebuilt on each call.
bool SimpleCommand::has_flag(std::string_view flag) const {
  const std::vector<std::string> all = flags();
  return std::find(all.begin(), all.end(), flag) != all.end();
}

bool SimpleCommand::has_any_flag(std::span<const std::string_view> any_of) const {
  const std::vector<std::string> all = flags();
  return std::any_of(all.begin(), all.end(), [&](const std::string& f) {
    return std::find(any_of.begin(), any_of.end(), f) != any_of.end();
  });
}

// `/usr/bin/rm` becomes `rm`. A name without a slash, or one ending in a slash, comes back whole,
// so a non-empty name never turns empty. The result is a view into the caller's text.
std::string_view normalise_program(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == program.size()) return program;
  return program.substr(slash + 1);
}

std::vector<action::Redirect> wire_redirects(std::span<const Redirect> redirects) {
  // Indexed by the numeric value of RedirectKind, so the entries must stay in the enumerator
  // order; a kind without an entry would read past the array.
  static constexpr action::RedirectOp kOps[] = {
      action::RedirectOp::Read,    action::RedirectOp::Write,      action::RedirectOp::Append,
      action::RedirectOp::ReadWrite, action::RedirectOp::Write,    action::RedirectOp::Append,
      action::RedirectOp::Dup,     action::RedirectOp::HereDoc,    action::RedirectOp::HereString};
  std::vector<action::Redirect> out;
  for (const Redirect& r : redirects) {
    const action::RedirectOp op = kOps[static_cast<std::size_t>(r.kind)];
    // A redirect of both streams to `log` becomes two entries with the same target, for
    // descriptors 1 and 2, so the result can be longer than the input.
    if (r.kind == RedirectKind::WriteBoth || r.kind == RedirectKind::AppendBoth) {
      out.push_back(action::Redirect{1, op, r.target.text, std::nullopt});
      out.push_back(action::Redirect{2, op, r.target.text, std::nullopt});
    } else {
      out.push_back(action::Redirect{r.fd, op, r.target.text, r.body});
    }
  }
  return out;
}

namespace {

ArgvTree empty_command() { return ArgvTree{action::CommandNode{}}; }

ArgvTree then_list(ArgvTree left, ArgvTree right) {
  action::ListNode list;
  list.op = ListOp::Then;
  list.left = std::move(left);
  list.right = std::move(right);
  return ArgvTree{std::move(list)};
}

// Keeps the order of the substitutions but passes on just their commands; where each stood and its
// kind are not part of the wire form.
std::vector<ArgvTree> substitution_trees(const std::vector<Substitution>& subs) {
  std::vector<ArgvTree> out;
  out.reserve(subs.size());
  for (const Substitution& s : subs) out.push_back(s.node.to_argv_tree());
  return out;
}

// The same binary lists as the chain `list` heads, built with an explicit stack so that the
// chain's length costs no call depth; the commands between the operators convert themselves.
ArgvTree chain_to_argv_tree(const List& list) {
  // One of the two pointers is set in each step, and that decides whether a node is converted or
  // two finished trees are joined.
  struct Step {
    const Node* convert = nullptr;
    const List* join = nullptr;  // both sides are done: join them under this list's operator
  };
  std::vector<Step> work;
  std::vector<ArgvTree> done;
  // Pushed in reverse because the stack pops the last entry first: the left side is converted,
  // then the right, then the join runs. For `a && b; c` the results go a, b, (a && b), c, and then
  // the whole list.
  const auto push_list = [&](const List& l) {
    work.push_back({nullptr, &l});
    work.push_back({&*l.right, nullptr});
    work.push_back({&*l.left, nullptr});
  };
  push_list(list);
  while (!work.empty()) {
    // Copied out before the pop, since a reference would dangle and push_list may move the
    // storage.
    const Step step = work.back();
    work.pop_back();
    if (step.join != nullptr) {
      // The right side was finished last, so it lies on top; swapping these two pops would reverse
      // the operands.
      ArgvTree right = std::move(done.back());
      done.pop_back();
      ArgvTree left = std::move(done.back());
      done.pop_back();
      done.push_back(ArgvTree{action::ListNode{step.join->op, std::move(left), std::move(right)}});
    } else if (const auto* inner = std::get_if<List>(&step.convert->value)) {
      push_list(*inner);
    } else {
      // Not a list, so recursion here grows with the nesting of groups and substitutions, not with
      // the number of operators.
      done.push_back(step.convert->to_argv_tree());
    }
  }
  // Each join takes two trees and leaves one, so a single tree remains at the end.
  return std::move(done.back());
}

}  // namespace

ArgvTree group_with_redirects(ArgvTree body, std::span<const Redirect> redirects) {
  action::GroupNode group;
  if (redirects.empty()) {
    group.body = std::move(body);
  } else {
    // The redirects ride on an extra command with no words, placed after the body: `(a) >f`
    // becomes a group holding `a`, then an empty command that writes to `f`. A reader must expect
    // such a command as the last part of a group.
    action::CommandNode holder;
    holder.redirects = wire_redirects(redirects);
    group.body = then_list(std::move(body), ArgvTree{std::move(holder)});
  }
  return ArgvTree{std::move(group)};
}

ArgvTree sequence(std::vector<ArgvTree> trees) {
  // Also guards back() below, which is undefined on an empty vector.
  if (trees.empty()) return empty_command();
  // Folded from the right without recursion: a, b, c gives then(a, then(b, c)).
  ArgvTree result = std::move(trees.back());
  // Starts at the last tree but one, because the last is already the result; the decrement inside
  // the test lets the unsigned index stop at 0.
  for (std::size_t i = trees.size() - 1; i-- > 0;) {
    result = then_list(std::move(trees[i]), std::move(result));
  }
  return result;
}

// A command with redirects but no words gets an empty argv and keeps its redirects. `folders`
// takes part in equality but is not carried into the wire form.
ArgvTree SimpleCommand::to_argv_tree() const {
  action::CommandNode out;
  out.argv = argv();
  out.redirects = wire_redirects(redirects);
  out.substitutions = substitution_trees(substitutions);
  for (const EnvAssign& e : env) out.env.push_back(e.display());
  out.wrappers = wrappers;
  return ArgvTree{std::move(out)};
}

ArgvTree Node::to_argv_tree() const {
  return std::visit(
      [](const auto& n) -> ArgvTree {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, SimpleCommand>) {
          return n.to_argv_tree();
        } else if constexpr (std::is_same_v<T, Pipeline>) {
          action::PipelineNode out;
          for (const Node& s : n.stages) out.commands.push_back(s.to_argv_tree());
          return ArgvTree{std::move(out)};
        } else if constexpr (std::is_same_v<T, List>) {
          return chain_to_argv_tree(n);
        } else if constexpr (std::is_same_v<T, Subshell> || std::is_same_v<T, Group>) {
          return group_with_redirects(n.body->to_argv_tree(), n.redirects);
        } else if constexpr (std::is_same_v<T, Compound>) {
          std::vector<ArgvTree> parts;
          parts.reserve(n.body.size());
          for (const Node& b : n.body) parts.push_back(b.to_argv_tree());
          // The parts of a compound become a plain sequence in body order; its kind is not kept,
          // so the wire form does not tell a loop from a branch.
          return group_with_redirects(sequence(std::move(parts)), n.redirects);
        } else if constexpr (std::is_same_v<T, Assignments>) {
          // Assignments without a command become a command with an empty argv. The substitutions
          // of all the values are gathered in one list, in the order of the assignments.
          action::CommandNode out;
          for (const EnvAssign& e : n.assignments) {
            out.env.push_back(e.display());
            for (ArgvTree& t : substitution_trees(e.substitutions)) {
              out.substitutions.push_back(std::move(t));
            }
          }
          return ArgvTree{std::move(out)};
        } else {
          return empty_command();
        }
      },
      value);
}

ArgvTree CommandTree::to_argv_tree() const { return root.to_argv_tree(); }

// Appends to `out` in the order the commands take effect, using an explicit stack so that depth
// costs no recursion. Since the stack pops the last entry first, every branch pushes its children
// in reverse.
void Node::collect_simple(std::vector<const SimpleCommand*>& out) const {
  struct Step {
    const Node* visit = nullptr;
    const SimpleCommand* emit = nullptr;
  };
  std::vector<Step> stack{{this, nullptr}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.emit) {
      // A command without program text, such as a bare redirect, is left out, though its
      // substitutions are still visited.
      if (!step.emit->program.text.empty()) out.push_back(step.emit);
      continue;
    }
    const auto& v = step.visit->value;
    if (const auto* s = std::get_if<SimpleCommand>(&v)) {
      const auto& subs = s->substitutions;
      // Pushed first so that they come out last: Exec substitutions follow their command and the
      // other kinds precede it. `echo $(a)` therefore lists `a`, then `echo`.
      for (std::size_t i = subs.size(); i-- > 0;) {
        if (subs[i].kind == SubstKind::Exec) stack.push_back({&subs[i].node, nullptr});
      }
      stack.push_back({nullptr, s});
      for (std::size_t i = subs.size(); i-- > 0;) {
        if (subs[i].kind != SubstKind::Exec) stack.push_back({&subs[i].node, nullptr});
      }
    } else if (const auto* l = std::get_if<List>(&v)) {
      stack.push_back({&*l->right, nullptr});
      stack.push_back({&*l->left, nullptr});
    } else if (const auto* p = std::get_if<Pipeline>(&v)) {
      for (std::size_t i = p->stages.size(); i-- > 0;) stack.push_back({&p->stages[i], nullptr});
    } else if (const auto* c = std::get_if<Compound>(&v)) {
      for (std::size_t i = c->body.size(); i-- > 0;) stack.push_back({&c->body[i], nullptr});
    } else if (const auto* sub = std::get_if<Subshell>(&v)) {
      stack.push_back({&*sub->body, nullptr});
    } else if (const auto* g = std::get_if<Group>(&v)) {
      stack.push_back({&*g->body, nullptr});
    } else if (const auto* a = std::get_if<Assignments>(&v)) {
      for (std::size_t i = a->assignments.size(); i-- > 0;) {
        const auto& subs = a->assignments[i].substitutions;
        // The kind is not looked at here, since there is no command for a substitution to come
        // before or after.
        for (std::size_t j = subs.size(); j-- > 0;) stack.push_back({&subs[j].node, nullptr});
      }
    }
  }
}

std::vector<const SimpleCommand*> CommandTree::simple_commands() const {
  std::vector<const SimpleCommand*> out;
  root.collect_simple(out);
  return out;
}

// Unlike collect_simple, this treats every kind of substitution alike and keeps the redirects of
// commands that have no program. Inner redirects come before outer ones: `(a >x) >y` gives `x`,
// then `y`.
std::vector<const Redirect*> CommandTree::redirects() const {
  struct Step {
    const Node* visit = nullptr;
    // Points at a node's whole list, so its redirects come out together and in written order.
    const std::vector<Redirect>* emit = nullptr;
  };
  std::vector<const Redirect*> out;
  std::vector<Step> stack{{&root, nullptr}};
  // Children are pushed after the node's own redirects so that they come out first.
  const auto push_visit = [&](const Node& n) { stack.push_back({&n, nullptr}); };
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.emit) {
      for (const Redirect& r : *step.emit) out.push_back(&r);
      continue;
    }
    const auto& v = step.visit->value;
    if (const auto* s = std::get_if<SimpleCommand>(&v)) {
      stack.push_back({nullptr, &s->redirects});
      for (std::size_t i = s->substitutions.size(); i-- > 0;) push_visit(s->substitutions[i].node);
    } else if (const auto* sub = std::get_if<Subshell>(&v)) {
      stack.push_back({nullptr, &sub->redirects});
      push_visit(*sub->body);
    } else if (const auto* g = std::get_if<Group>(&v)) {
      stack.push_back({nullptr, &g->redirects});
      push_visit(*g->body);
    } else if (const auto* c = std::get_if<Compound>(&v)) {
      stack.push_back({nullptr, &c->redirects});
      for (std::size_t i = c->body.size(); i-- > 0;) push_visit(c->body[i]);
    } else if (const auto* l = std::get_if<List>(&v)) {
      // The right side is pushed first, so the left side's redirects are listed before it.
      push_visit(*l->right);
      push_visit(*l->left);
    } else if (const auto* p = std::get_if<Pipeline>(&v)) {
      for (std::size_t i = p->stages.size(); i-- > 0;) push_visit(p->stages[i]);
    } else if (const auto* a = std::get_if<Assignments>(&v)) {
      for (std::size_t i = a->assignments.size(); i-- > 0;) {
        const auto& subs = a->assignments[i].substitutions;
        for (std::size_t j = subs.size(); j-- > 0;) push_visit(subs[j].node);
      }
    }
  }
  return out;
}

}  // namespace kestrove_core::shell
