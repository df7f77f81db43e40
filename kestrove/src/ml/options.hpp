#pragma once
// The options of `model` and its subcommands.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>
#include <variant>

namespace kestrove {

struct ModelFetchArgs {
  bool operator==(const ModelFetchArgs&) const = default;
};
struct ModelImportArgs {
  std::string path{};
  std::optional<std::string> license{};  // path
  std::optional<std::string> sha256{};
  std::optional<std::string> tokenizer{};  // path
  bool operator==(const ModelImportArgs&) const = default;
};
struct ModelInfoArgs {
  bool operator==(const ModelInfoArgs&) const = default;
};
using ModelCommands = std::variant<ModelFetchArgs, ModelImportArgs, ModelInfoArgs>;

}  // namespace kestrove
