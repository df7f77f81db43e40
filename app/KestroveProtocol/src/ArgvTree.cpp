/*
 * Reads, writes, measures and compares trees of shell commands, in which a node is a command,
 * pipeline, list, group, chain or unparsed text. Reading and writing recurse, so both are held to
 * kMaxArgvTreeDepth levels: the reader counts as it goes down, and toJson measures the tree before
 * it writes. Measuring and comparing keep their own stack of pending nodes instead, because a tree
 * built in code may be deeper than the limit.
 */
#include "KestroveProtocol/ArgvTree.hpp"

#include <utility>

namespace KestroveProtocol {

namespace {

DecodingError tooDeep() {
  return DecodingError::dataCorrupted("argv_tree nests deeper than " +
                                      std::to_string(kMaxArgvTreeDepth) + " levels");
}

Read<ArgvTree> readNode(const Json& value, std::size_t depth);

// Readers for child nodes come from here, which is the one place where the depth grows. The depth
// is captured by value, so the returned reader stays valid after this call.
auto childReader(std::size_t depth) {
  return [depth](const Json& v) { return readNode(v, depth + 1); };
}

Read<ArgvTree> readNode(const Json& value, std::size_t depth) {
  // The root has depth 1, so a tree of exactly kMaxArgvTreeDepth levels passes and one more level
  // fails. Testing before anything else is read is what bounds the recursion on hostile or broken
  // input.
  if (depth > kMaxArgvTreeDepth) return tl::unexpected(tooDeep());
  if (auto ok = requireObject(value, "ArgvTree"); !ok) return tl::unexpected(ok.error());
  auto tag = readRequired(value, "node", readString);
  if (!tag) return tl::unexpected(tag.error());
  if (*tag == "command") {
    auto argv = readRequired(value, "argv", readStringList);
    if (!argv) return tl::unexpected(argv.error());
    // Only argv is required. The other lists may be absent, which matches the writer, as it leaves
    // them out when they are empty.
    auto redirects = readListOrEmpty(value, "redirects", Redirect::fromJson);
    if (!redirects) return tl::unexpected(redirects.error());
    auto substitutions = readListOrEmpty(value, "substitutions", childReader(depth));
    if (!substitutions) return tl::unexpected(substitutions.error());
    auto env = readListOrEmpty(value, "env", readString);
    if (!env) return tl::unexpected(env.error());
    auto wrappers = readListOrEmpty(value, "wrappers", readString);
    if (!wrappers) return tl::unexpected(wrappers.error());
    return ArgvTree{ArgvTree::Command{std::move(*argv), std::move(*redirects),
                                      std::move(*substitutions), std::move(*env),
                                      std::move(*wrappers)}};
  }
  if (*tag == "pipeline") {
    // Each command in the list is one level below the pipeline, however many there are; only
    // nesting counts toward the limit.
    auto commands = readRequired(
        value, "commands", [depth](const Json& v) { return readList(v, childReader(depth)); });
    if (!commands) return tl::unexpected(commands.error());
    return ArgvTree{ArgvTree::Pipeline{std::move(*commands)}};
  }
  if (*tag == "list") {
    auto op = readRequired(value, "op", readRawText<ListOp>);
    if (!op) return tl::unexpected(op.error());
    auto left = readRequired(value, "left", childReader(depth));
    if (!left) return tl::unexpected(left.error());
    auto right = readRequired(value, "right", childReader(depth));
    if (!right) return tl::unexpected(right.error());
    return ArgvTree{ArgvTree::List{*op, std::move(*left), std::move(*right)}};
  }
  if (*tag == "group") {
    auto body = readRequired(value, "body", childReader(depth));
    if (!body) return tl::unexpected(body.error());
    return ArgvTree{ArgvTree::Group{std::move(*body)}};
  }
  if (*tag == "chain") {
    auto ops =
        readRequired(value, "ops", [](const Json& v) { return readList(v, readRawText<ListOp>); });
    if (!ops) return tl::unexpected(ops.error());
    auto parts = readRequired(value, "parts",
                              [depth](const Json& v) { return readList(v, childReader(depth)); });
    if (!parts) return tl::unexpected(parts.error());
    // Three parts need two operators. The test for fewer than two parts is needed as well, since
    // one part with no operators would satisfy the sum. The error points at "ops" whichever of the
    // lists is wrong.
    if (parts->size() < 2 || parts->size() != ops->size() + 1) {
      return tl::unexpected(
          DecodingError::dataCorrupted("a chain needs two parts or more and one operator "
                                       "between each two")
              .within("ops"));
    }
    return ArgvTree{ArgvTree::Chain{std::move(*ops), std::move(*parts)}};
  }
  if (*tag == "unparsed") {
    auto raw = readRequired(value, "raw", readString);
    if (!raw) return tl::unexpected(raw.error());
    return ArgvTree{ArgvTree::Unparsed{std::move(*raw)}};
  }
  // An unknown tag is an error and does not become an unparsed node, which has a tag of its own.
  return tl::unexpected(
      DecodingError::dataCorrupted("unknown argv_tree node " + *tag).within("node"));
}

// Children of a node in field order, for the walks below.
template <typename Visit>
void forEachChild(const ArgvTree& t, Visit&& visit) {
  // Unparsed nodes match no branch and so have no children. A new kind of node with children must
  // be added here, or depth would miss the levels below it and toJson would let too deep a tree
  // through.
  if (const auto* c = std::get_if<ArgvTree::Command>(&t.node)) {
    for (const auto& s : c->substitutions) visit(s);
  } else if (const auto* p = std::get_if<ArgvTree::Pipeline>(&t.node)) {
    for (const auto& s : p->commands) visit(s);
  } else if (const auto* l = std::get_if<ArgvTree::List>(&t.node)) {
    visit(*l->left);
    visit(*l->right);
  } else if (const auto* g = std::get_if<ArgvTree::Group>(&t.node)) {
    visit(*g->body);
  } else if (const auto* ch = std::get_if<ArgvTree::Chain>(&t.node)) {
    for (const auto& s : ch->parts) visit(s);
  }
}

Json writeNode(const ArgvTree& t) {
  Json j = Json::object();
  // The tag text has to be one of the words that readNode compares with, or the output cannot be
  // read back.
  j["node"] = std::string(t.tag());
  std::visit(
      [&j](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, ArgvTree::Command>) {
          j["argv"] = n.argv;
          // Empty lists are left out, here and for the three fields below, and the reader turns a
          // missing key into an empty list again.
          if (!n.redirects.empty()) {
            Json r = Json::array();
            for (const auto& x : n.redirects) r.push_back(x.toJson());
            j["redirects"] = std::move(r);
          }
          if (!n.substitutions.empty()) {
            Json s = Json::array();
            for (const auto& x : n.substitutions) s.push_back(writeNode(x));
            j["substitutions"] = std::move(s);
          }
          if (!n.env.empty()) j["env"] = n.env;
          if (!n.wrappers.empty()) j["wrappers"] = n.wrappers;
        } else if constexpr (std::is_same_v<N, ArgvTree::Pipeline>) {
          // Starts as an explicit array so that a pipeline without commands is written as [] and
          // not as null.
          Json c = Json::array();
          for (const auto& x : n.commands) c.push_back(writeNode(x));
          j["commands"] = std::move(c);
        } else if constexpr (std::is_same_v<N, ArgvTree::List>) {
          j["op"] = std::string(rawValue(n.op));
          j["left"] = writeNode(*n.left);
          j["right"] = writeNode(*n.right);
        } else if constexpr (std::is_same_v<N, ArgvTree::Group>) {
          j["body"] = writeNode(*n.body);
        } else if constexpr (std::is_same_v<N, ArgvTree::Chain>) {
          Json ops = Json::array();
          for (auto op : n.ops) ops.push_back(std::string(rawValue(op)));
          j["ops"] = std::move(ops);
          Json parts = Json::array();
          for (const auto& x : n.parts) parts.push_back(writeNode(x));
          j["parts"] = std::move(parts);
        } else {
          // Takes whichever type the branches above did not, which is Unparsed. Another type
          // without a raw member would fail to compile here.
          j["raw"] = n.raw;
        }
      },
      t.node);
  return j;
}

}  // namespace

// Walks the tree with a stack of node and level pairs. A pipeline holding a command that has a
// substitution gives 3: the pipeline is 1, the command 2 and the substitution 3.
std::size_t ArgvTree::depth() const {
  std::size_t deepest = 0;
  std::vector<std::pair<const ArgvTree*, std::size_t>> todo{{this, 1}};
  while (!todo.empty()) {
    // Copies the pair, because a reference into the vector would dangle after pop_back.
    auto [t, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    // d is captured as d = d since C++17 does not let a lambda capture a structured binding by its
    // plain name.
    forEachChild(*t, [&todo, d = d](const ArgvTree& child) { todo.emplace_back(&child, d + 1); });
  }
  return deepest;
}

Read<ArgvTree> ArgvTree::fromJson(const Json& value) { return readNode(value, 1); }

tl::expected<Json, EncodingError> ArgvTree::toJson() const {
  // Checked first, so the recursive writer below only ever runs within the bound.
  if (depth() > kMaxArgvTreeDepth) {
    return tl::unexpected(EncodingError{EncodingError::Kind::tooDeep,
                                        "cannot write an argv tree nested deeper than " +
                                            std::to_string(kMaxArgvTreeDepth) + " levels"});
  }
  return writeNode(*this);
}

// Compares pairs of nodes from a stack. The order in which pairs are taken does not affect the
// result, as a single difference makes the trees unequal.
bool operator==(const ArgvTree& a, const ArgvTree& b) {
  std::vector<std::pair<const ArgvTree*, const ArgvTree*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // Once the kinds are known to be equal, the std::get calls on y below cannot throw.
    if (x->node.index() != y->node.index()) return false;
    if (const auto* cx = std::get_if<ArgvTree::Command>(&x->node)) {
      const auto& cy = std::get<ArgvTree::Command>(y->node);
      // The sizes are compared here so that the loop can index both lists with the same i.
      if (cx->argv != cy.argv || cx->redirects != cy.redirects || cx->env != cy.env ||
          cx->wrappers != cy.wrappers || cx->substitutions.size() != cy.substitutions.size()) {
        return false;
      }
      for (std::size_t i = 0; i < cx->substitutions.size(); ++i) {
        todo.emplace_back(&cx->substitutions[i], &cy.substitutions[i]);
      }
    } else if (const auto* px = std::get_if<ArgvTree::Pipeline>(&x->node)) {
      const auto& py = std::get<ArgvTree::Pipeline>(y->node);
      if (px->commands.size() != py.commands.size()) return false;
      for (std::size_t i = 0; i < px->commands.size(); ++i) {
        todo.emplace_back(&px->commands[i], &py.commands[i]);
      }
    } else if (const auto* lx = std::get_if<ArgvTree::List>(&x->node)) {
      const auto& ly = std::get<ArgvTree::List>(y->node);
      if (lx->op != ly.op) return false;
      // The children are held through a handle; &* gives the address of the child node itself,
      // which is what the stack stores.
      todo.emplace_back(&*lx->left, &*ly.left);
      todo.emplace_back(&*lx->right, &*ly.right);
    } else if (const auto* gx = std::get_if<ArgvTree::Group>(&x->node)) {
      todo.emplace_back(&*gx->body, &*std::get<ArgvTree::Group>(y->node).body);
    } else if (const auto* chx = std::get_if<ArgvTree::Chain>(&x->node)) {
      const auto& chy = std::get<ArgvTree::Chain>(y->node);
      // Operators are compared in order, so the same parts joined differently are not equal.
      if (chx->ops != chy.ops || chx->parts.size() != chy.parts.size()) return false;
      for (std::size_t i = 0; i < chx->parts.size(); ++i) {
        todo.emplace_back(&chx->parts[i], &chy.parts[i]);
      }
    } else if (std::get<ArgvTree::Unparsed>(x->node).raw !=
               std::get<ArgvTree::Unparsed>(y->node).raw) {
      return false;
    }
  }
  return true;
}

}  // namespace KestroveProtocol
