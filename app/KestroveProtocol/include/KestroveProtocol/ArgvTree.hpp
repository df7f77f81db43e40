#pragma once
// The structural form of a shell command: commands, pipelines, lists joined by an operator,
// groups, and text that was not parsed. The program's parser nests one more list node per list
// operator of a command line, so reading and writing refuse trees deeper than the JSON depth
// bound, and equality and the depth count walk the tree without recursion. A list too long to
// nest within that bound comes written flat, as one chain of parts and the operators between
// them.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RawText.hpp"
#include "KestroveProtocol/Redirect.hpp"
#include "kestrove_core/model/action.hpp"

namespace KestroveProtocol {

// `and` and `or` are reserved words in C++, hence the trailing underscores.
enum class ListOp { and_, or_, then, background };

template <>
struct RawTextTable<ListOp> {
  static constexpr std::string_view typeName = "ListOp";
  static constexpr std::array<std::string_view, 4> names = {"and", "or", "then", "background"};
};

// An owned child that copies deeply, so a tree stays a plain value; the program's own action
// records use the same holder.
using kestrove_core::model::action::Box;

// The deepest tree that reading and writing accept, counted in nodes from the root.
inline constexpr std::size_t kMaxArgvTreeDepth = kMaxJsonDepth;

struct ArgvTree {
  struct Command {
    std::vector<std::string> argv;  // may be empty (assignments only, a group's redirections)
    std::vector<Redirect> redirects;
    std::vector<ArgvTree> substitutions;
    std::vector<std::string> env;       // "NAME=value"
    std::vector<std::string> wrappers;  // wrapper programs taken off in front
  };
  struct Pipeline {
    std::vector<ArgvTree> commands;
  };
  struct List {
    ListOp op = ListOp::then;
    Box<ArgvTree> left;
    Box<ArgvTree> right;
  };
  struct Group {
    Box<ArgvTree> body;
  };
  // parts[i] and parts[i + 1] are joined by ops[i], in the order of the command's text.
  struct Chain {
    std::vector<ListOp> ops;
    std::vector<ArgvTree> parts;
  };
  struct Unparsed {
    std::string raw;
  };
  std::variant<Command, Pipeline, List, Group, Chain, Unparsed> node;

  static constexpr std::array<std::string_view, 6> tags = {"command", "pipeline", "list",
                                                           "group",   "chain",    "unparsed"};
  std::string_view tag() const { return tags[node.index()]; }

  // The number of nodes on the longest path from this node down, counted without recursion.
  std::size_t depth() const;

  // Tagged by "node"; any other tag fails with "unknown argv_tree node <tag>"; a tree deeper than
  // kMaxArgvTreeDepth fails too.
  static Read<ArgvTree> fromJson(const Json& value);
  // Fails only for a tree deeper than kMaxArgvTreeDepth.
  tl::expected<Json, EncodingError> toJson() const;

  // Case by case and field by field, lists in order; without recursion.
  friend bool operator==(const ArgvTree& a, const ArgvTree& b);
};

}  // namespace KestroveProtocol
