#pragma once
// What an agent wants to do, in one of six kinds, as the program's action writer prints it:
// one flat object of `context`, the tag `kind` and the keys of that kind.
// The core library's `kestrove_core::model::action::Action` is the same JSON from the writing
// side; this one stays apart because it is built on the app's own value types (`ArgvTree`,
// `JSONValue`, `BodySource`) and decodes with the app's error texts for each key.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "KestroveProtocol/AgentContext.hpp"
#include "KestroveProtocol/ArgvTree.hpp"
#include "KestroveProtocol/BodySource.hpp"
#include "KestroveProtocol/JSONValue.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/ObfuscationFlag.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

struct ActionKind {
  struct Shell {
    ArgvTree argvTree;
    std::string raw;
    std::string cwd;
    std::vector<ObfuscationFlag> obfuscation;  // left out of the JSON when empty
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
    bool operator==(const FileDelete&) const = default;
  };
  struct Network {
    std::optional<std::string> url;
    std::optional<std::string> host;
    std::optional<std::string> method;
    std::optional<BodySource> bodySource;
    bool operator==(const Network&) const = default;
  };
  struct McpToolCall {
    std::string server;
    std::string tool;
    JSONValue argsJson;
    bool operator==(const McpToolCall&) const = default;
  };
  std::variant<Shell, FileRead, FileWrite, FileDelete, Network, McpToolCall> value;

  static constexpr std::array<std::string_view, 6> tags = {
      "shell", "file_read", "file_write", "file_delete", "network", "mcp_tool_call"};
  // The tag text that `kind` holds in JSON.
  std::string_view name() const { return tags[value.index()]; }
  bool operator==(const ActionKind&) const = default;
};

struct Action {
  AgentContext context;
  ActionKind kind;

  // Any tag but the six fails with "unknown action kind <tag>"; keys of other kinds are
  // ignored.
  static Read<Action> fromJson(const Json& value);
  // Fails only for an argv tree deeper than the bound.
  tl::expected<Json, EncodingError> toJson() const;
  bool operator==(const Action&) const = default;
};

}  // namespace KestroveProtocol
