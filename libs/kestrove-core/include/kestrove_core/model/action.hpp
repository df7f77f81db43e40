#pragma once
// What an agent wants to do, and the structural form of a shell command (the argv tree).
// The program only writes this JSON; nothing reads it back. The app reads it with records of
// its own (`KestroveProtocol::Action`), built on its own value types and error texts, so the
// two stay apart on purpose.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/error.hpp"

namespace kestrove_core::model::action {

enum class RedirectOp { Read, Write, Append, ReadWrite, HereDoc, HereString, Dup };
inline constexpr std::array<std::string_view, 7> kRedirectOpNames = {
    "read", "write", "append", "read_write", "here_doc", "here_string", "dup"};

enum class ListOp { And, Or, Then, Background };
inline constexpr std::array<std::string_view, 4> kListOpNames = {"and", "or", "then",
                                                                 "background"};

enum class ObfuscationFlag { Base64Decode, HexEscape, VarIndirection, EvalDynamic };
inline constexpr std::array<std::string_view, 4> kObfuscationFlagNames = {
    "base64_decode", "hex_escape", "var_indirection", "eval_dynamic"};

std::string_view name(RedirectOp op);
std::string_view name(ListOp op);
std::string_view name(ObfuscationFlag f);

struct Redirect {
  std::optional<std::uint32_t> fd;
  RedirectOp op = RedirectOp::Read;
  std::string target;
  std::optional<std::string> body;  // here-documents only

  bool operator==(const Redirect&) const = default;
};

struct ArgvTree;

// A node owns its children; copies are deep (the value_ptr below copies what it points to).
template <typename T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  // False only after the box was moved from.
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

struct CommandNode {
  std::vector<std::string> argv;
  std::vector<Redirect> redirects;
  std::vector<ArgvTree> substitutions;
  std::vector<std::string> env;       // "NAME=value" or "NAME+=value"
  std::vector<std::string> wrappers;  // wrapper programs stripped in front of argv[0]
  bool operator==(const CommandNode&) const;
};
struct PipelineNode {
  std::vector<ArgvTree> commands;
  bool operator==(const PipelineNode&) const;
};
// Copied, compared and destroyed without recursion along a chain (model/chain.hpp).
struct ListNode {
  ListOp op = ListOp::Then;
  Box<ArgvTree> left;
  Box<ArgvTree> right;

  ListNode();
  ListNode(ListOp op, Box<ArgvTree> left, Box<ArgvTree> right);
  ListNode(const ListNode& o);
  ListNode(ListNode&&) noexcept;
  ListNode& operator=(const ListNode& o);
  ListNode& operator=(ListNode&&) noexcept;
  ~ListNode();
  bool operator==(const ListNode&) const;
};
struct GroupNode {
  Box<ArgvTree> body;
  bool operator==(const GroupNode&) const;
};
struct UnparsedNode {
  std::string raw;
  bool operator==(const UnparsedNode&) const = default;
};

struct ArgvTree {
  std::variant<CommandNode, PipelineNode, ListNode, GroupNode, UnparsedNode> node;
  bool operator==(const ArgvTree&) const;
};

struct FileBody {
  std::string path;
  bool operator==(const FileBody&) const = default;
};
struct StdinBody {
  bool operator==(const StdinBody&) const = default;
};
struct InlineBody {
  std::string text;
  bool operator==(const InlineBody&) const = default;
};
using BodySource = std::variant<FileBody, StdinBody, InlineBody>;

struct Shell {
  ArgvTree argv_tree;
  std::string raw;
  std::string cwd;
  std::vector<ObfuscationFlag> obfuscation;  // each at most once, in declaration order
  bool operator==(const Shell&) const = default;
};
struct FileRead {
  std::string path;
  bool operator==(const FileRead&) const = default;
};
struct FileWrite {
  std::string path;
  bool operator==(const FileWrite&) const = default;
};
struct FileDelete {
  std::string path;
  // Taken away with everything below it (a recursive delete in code the judge read). Only the
  // judge's own: the written form holds the path alone.
  bool recursive = false;
  bool operator==(const FileDelete&) const = default;
};
struct Network {
  std::optional<std::string> url;
  std::optional<std::string> host;
  std::optional<std::string> method;
  std::optional<BodySource> body_source;
  bool operator==(const Network&) const = default;
};
struct McpToolCall {
  std::string server;
  std::string tool;
  json::Json args_json;
  bool operator==(const McpToolCall&) const = default;
};

using ActionKind = std::variant<Shell, FileRead, FileWrite, FileDelete, Network, McpToolCall>;
inline constexpr std::array<std::string_view, 6> kActionKindNames = {
    "shell", "file_read", "file_write", "file_delete", "network", "mcp_tool_call"};

struct Action {
  context::AgentContext context;
  ActionKind kind;
  bool operator==(const Action&) const = default;
};

std::string_view kind_name(const ActionKind& k);

// How a list of commands joined by operators is written. Nested: a "list" object per
// operator, so a chain of n commands nests n levels deep. Flat: every list joined to it as one
// object {"node":"chain","ops":[...],"parts":[...]}, the parts in text order with ops[i]
// between parts[i] and parts[i + 1]; read back with "and" and "or" binding tighter than "then"
// and "background" (as the shell reads them), it gives the nested form. For chains too long
// to nest.
enum class ChainForm { Nested, Flat };

// Conversions fail as a whole (never a partial value) when a path is not valid UTF-8.
tl::expected<json::Json, Error> to_json(const Action& a, ChainForm chains = ChainForm::Nested);
tl::expected<json::Json, Error> to_json(const ArgvTree& t, ChainForm chains = ChainForm::Nested);
json::Json to_json(const Redirect& r);
tl::expected<json::Json, Error> to_json(const BodySource& b);
json::Json to_json(RedirectOp op);
json::Json to_json(ListOp op);
json::Json to_json(ObfuscationFlag f);

}  // namespace kestrove_core::model::action
