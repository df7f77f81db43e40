/*
 * Turns actions and their command trees into JSON, and gives the tree nodes their comparison,
 * copying and teardown. An action is written as context, kind and then the keys of its kind; a
 * shell action hands its tree to the tree overload, which drains a stack of frames that fill keeps
 * adding children to. Paths are checked for UTF-8 before they are written, and one bad path turns
 * the whole result into an error. Keys appear in the order they are inserted, so the order of the
 * assignments is part of the output format.
 */
#include "kestrove_core/model/action.hpp"

#include "kestrove_core/model/chain.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "model/names.hpp"

namespace kestrove_core::model::action {

std::string_view name(RedirectOp op) { return name_of(op, kRedirectOpNames); }
std::string_view name(ListOp op) { return name_of(op, kListOpNames); }
std::string_view name(ObfuscationFlag f) { return name_of(f, kObfuscationFlagNames); }

// Spelled out rather than defaulted: clang 14 crashes on the defaulted comparisons of this
// recursive variant.
bool CommandNode::operator==(const CommandNode& o) const {
  // The substitutions are trees themselves, so comparing them comes back here through ArgvTree for
  // every nested command.
  return argv == o.argv && redirects == o.redirects && substitutions == o.substitutions &&
         env == o.env && wrappers == o.wrappers;
}
bool PipelineNode::operator==(const PipelineNode& o) const { return commands == o.commands; }
namespace {

// Yields the list held by a tree, or null when the tree holds another kind of node. The auto&
// parameter lets the same lambda serve const trees, for copying and comparing, and mutable ones,
// for release.
constexpr auto link = [](auto& tree) { return std::get_if<ListNode>(&tree.node); };

}  // namespace

ListNode::ListNode() = default;
ListNode::ListNode(ListOp o, Box<ArgvTree> l, Box<ArgvTree> r)
    : op(o), left(std::move(l)), right(std::move(r)) {}
ListNode::ListNode(const ListNode& o) { chain::copy<ListNode, ArgvTree>(*this, o, link); }
ListNode::ListNode(ListNode&&) noexcept = default;
ListNode& ListNode::operator=(const ListNode& o) {
  // The full copy is built before anything here is replaced, so a copy that throws leaves this
  // list as it was, and o may even be a list inside this one's own children.
  if (this != &o) *this = ListNode(o);
  return *this;
}
ListNode& ListNode::operator=(ListNode&&) noexcept = default;
// Runs before left and right are destroyed, so their own destructors only meet what chain::release
// has left in them. A defaulted destructor would nest one call for each list linked below.
ListNode::~ListNode() { chain::release(*this, link); }
bool ListNode::operator==(const ListNode& o) const { return chain::equal(*this, o, link); }
// Compares the bodies themselves, not the boxes that hold them.
bool GroupNode::operator==(const GroupNode& o) const { return *body == *o.body; }
bool ArgvTree::operator==(const ArgvTree& o) const {
  // Has to come first: std::get below throws when the other tree holds a different alternative. A
  // command against a pipeline ends here with false.
  if (node.index() != o.node.index()) return false;
  return std::visit(
      [&](const auto& mine) {
        using T = std::decay_t<decltype(mine)>;
        return mine == std::get<T>(o.node);
      },
      node);
}

// The name is found by the position of the alternative in the variant, so kActionKindNames must
// list its names in the same order as ActionKind. at throws instead of reading past the table.
std::string_view kind_name(const ActionKind& k) { return kActionKindNames.at(k.index()); }

json::Json to_json(RedirectOp op) { return std::string(name(op)); }
json::Json to_json(ListOp op) { return std::string(name(op)); }
json::Json to_json(ObfuscationFlag f) { return std::string(name(f)); }

namespace {

// The error names the role of the path, as in "path is not valid UTF-8: shell cwd", and leaves out
// the path, whose bytes could not be put into valid text.
tl::expected<void, Error> check_path(const std::string& path, std::string_view what) {
  if (text::is_utf8(path)) return {};
  return tl::unexpected(Error{"path is not valid UTF-8: " + std::string(what)});
}

}  // namespace

json::Json to_json(const Redirect& r) {
  json::Json out = json::Json::object();
  // This tests whether the optional is set, not its number, so descriptor 0 is written while an
  // absent one leaves no key at all. The same holds for an empty body.
  if (r.fd) out["fd"] = *r.fd;
  out["op"] = to_json(r.op);
  out["target"] = r.target;
  if (r.body) out["body"] = *r.body;
  return out;
}

// The type key tells a reader which other keys to expect. Only the file form can fail, and it does
// so before anything is written.
tl::expected<json::Json, Error> to_json(const BodySource& b) {
  json::Json out = json::Json::object();
  if (auto* f = std::get_if<FileBody>(&b)) {
    if (auto ok = check_path(f->path, "body source"); !ok) return tl::unexpected(ok.error());
    out["type"] = "file";
    out["path"] = f->path;
  } else if (std::holds_alternative<StdinBody>(b)) {
    out["type"] = "stdin";
  } else {
    out["type"] = "inline";
    out["text"] = std::get<InlineBody>(b).text;
  }
  return out;
}

namespace {

// Trees can be as deep as the parser allows, so the conversion walks with an explicit stack:
// each frame fills one JSON node, children are converted before their parent is finished.
struct Frame {
  const ArgvTree* tree;
  // Borrowed pointer to a slot inside the result. It stays good only while the array or object
  // around the slot does not grow.
  json::Json* out;
};

// Writes the node's own keys and, for each child, puts a null in place and pushes a frame that
// will overwrite it. As each child has its own slot, the order in which frames are taken does not
// affect the output.
void fill(const ArgvTree& tree, json::Json& out, std::vector<Frame>& todo, ChainForm chains) {
  out = json::Json::object();
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CommandNode>) {
          out["node"] = "command";
          // argv is written even when empty; the other parts of a command leave no key when they
          // are empty.
          out["argv"] = n.argv;
          if (!n.redirects.empty()) {
            // rs refers to a member of out, so it may be used only until the next key is added to
            // out.
            json::Json& rs = out["redirects"] = json::Json::array();
            for (const auto& r : n.redirects) rs.push_back(to_json(r));
          }
          if (!n.substitutions.empty()) {
            // The nulls are placed now to keep this key ahead of env and wrappers; the frames that
            // point at them have to wait until those keys are in.
            out["substitutions"] = json::Json::array();
            for (std::size_t i = 0; i < n.substitutions.size(); ++i) {
              out["substitutions"].push_back(nullptr);
            }
          }
          if (!n.env.empty()) out["env"] = n.env;
          if (!n.wrappers.empty()) out["wrappers"] = n.wrappers;
          // Take addresses only once the object is complete: growing an object may copy
          // its members to new storage.
          if (!n.substitutions.empty()) {
            json::Json& subs = out["substitutions"];
            for (std::size_t i = 0; i < n.substitutions.size(); ++i) {
              todo.push_back({&n.substitutions[i], &subs[i]});
            }
          }
        } else if constexpr (std::is_same_v<T, PipelineNode>) {
          out["node"] = "pipeline";
          json::Json& cmds = out["commands"] = json::Json::array();
          // All slots are made before the first address is taken, since push_back can move the
          // elements already in the array.
          for (std::size_t i = 0; i < n.commands.size(); ++i) cmds.push_back(nullptr);
          for (std::size_t i = 0; i < n.commands.size(); ++i) {
            todo.push_back({&n.commands[i], &cmds[i]});
          }
        } else if constexpr (std::is_same_v<T, ListNode>) {
          if (chains == ChainForm::Flat) {
            // The lists joined to this one, walked in text order with an explicit stack: the
            // parser folds "&&" and "||" to the left and ";" and "&" to the right.
            std::vector<const ArgvTree*> parts;
            json::Json ops = json::Json::array();
            // Lists whose left side is being walked, innermost last; their operator and right side
            // are still to come.
            std::vector<const ListNode*> above;
            // For (a && b) ; c the walk pushes both lists and records a, then pops the inner one
            // for "and" and b, then the outer one for "then" and c. That gives ops [and, then] and
            // parts [a, b, c], so there is one part more than there are operators.
            for (const ArgvTree* at = &tree; at != nullptr;) {
              if (const auto* link = std::get_if<ListNode>(&at->node)) {
                above.push_back(link);
                at = &*link->left;
                continue;
              }
              // Anything but a list counts as a part. A group is not entered, so a list inside it
              // becomes a chain of its own when its frame is handled.
              parts.push_back(at);
              at = nullptr;
              if (!above.empty()) {
                ops.push_back(to_json(above.back()->op));
                // The pointer leads into the tree and not into the vector, so it outlives the
                // pop_back that follows.
                at = &*above.back()->right;
                above.pop_back();
              }
            }
            out["node"] = "chain";
            out["ops"] = std::move(ops);
            json::Json& slots = out["parts"] = json::Json::array();
            for (std::size_t i = 0; i < parts.size(); ++i) slots.push_back(nullptr);
            for (std::size_t i = 0; i < parts.size(); ++i) todo.push_back({parts[i], &slots[i]});
            // Leaves the visitor here, so that the nested left and right form below is not written
            // as well.
            return;
          }
          out["node"] = "list";
          out["op"] = to_json(n.op);
          // Insert both keys before taking addresses, for the same reason.
          out["left"] = nullptr;
          out["right"] = nullptr;
          todo.push_back({&*n.left, &out["left"]});
          todo.push_back({&*n.right, &out["right"]});
        } else if constexpr (std::is_same_v<T, GroupNode>) {
          out["node"] = "group";
          // The assignment returns the slot itself. Its address can be taken at once because body
          // is the last key of this object.
          todo.push_back({&*n.body, &(out["body"] = nullptr)});
        } else {
          out["node"] = "unparsed";
          out["raw"] = n.raw;
        }
      },
      tree.node);
}

}  // namespace

tl::expected<json::Json, Error> to_json(const ArgvTree& t, ChainForm chains) {
  // Argv strings come from UTF-8 command text, so a tree never holds invalid UTF-8.
  json::Json root;
  // The first frame points at the local root, which stays in place until the stack is empty and
  // only then is returned.
  std::vector<Frame> todo{{&t, &root}};
  while (!todo.empty()) {
    // Copied out before the pop, because fill pushes onto the same vector and could move its
    // storage.
    Frame f = todo.back();
    todo.pop_back();
    fill(*f.tree, *f.out, todo, chains);
  }
  return root;
}

tl::expected<json::Json, Error> to_json(const Action& a, ChainForm chains) {
  // A context that cannot be written ends the conversion before any key of the action is produced.
  auto ctx = context::to_json(a.context);
  if (!ctx) return tl::unexpected(ctx.error());
  json::Json out = json::Json::object();
  out["context"] = std::move(*ctx);
  out["kind"] = std::string(kind_name(a.kind));
  // The visitor returns nothing, so it reports failure through this variable. It starts out as
  // success, and the kinds that have nothing to check leave it so.
  tl::expected<void, Error> status;
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, Shell>) {
          // Returning here leaves out half filled; that does no harm, because the check after the
          // visit drops it and returns the error.
          if (status = check_path(k.cwd, "shell cwd"); !status) return;
          auto tree = to_json(k.argv_tree, chains);
          if (!tree) {
            status = tl::unexpected(tree.error());
            return;
          }
          out["argv_tree"] = std::move(*tree);
          out["raw"] = k.raw;
          out["cwd"] = k.cwd;
          if (!k.obfuscation.empty()) {
            json::Json& flags = out["obfuscation"] = json::Json::array();
            for (auto f : k.obfuscation) flags.push_back(to_json(f));
          }
        } else if constexpr (std::is_same_v<T, FileRead> || std::is_same_v<T, FileWrite> ||
                             std::is_same_v<T, FileDelete>) {
          if (status = check_path(k.path, "file path"); !status) return;
          out["path"] = k.path;
        } else if constexpr (std::is_same_v<T, Network>) {
          // Each key is written only when its value is known, so a network action that knows
          // nothing consists of context and kind alone.
          if (k.url) out["url"] = *k.url;
          if (k.host) out["host"] = *k.host;
          if (k.method) out["method"] = *k.method;
          if (k.body_source) {
            auto body = to_json(*k.body_source);
            if (!body) {
              status = tl::unexpected(body.error());
              return;
            }
            out["body_source"] = std::move(*body);
          }
        } else {
          out["server"] = k.server;
          out["tool"] = k.tool;
          // The arguments are nested as a JSON value, not as quoted text, and a null is written as
          // null instead of being left out.
          out["args_json"] = k.args_json;
        }
      },
      a.kind);
  if (!status) return tl::unexpected(status.error());
  return out;
}

}  // namespace kestrove_core::model::action
