#pragma once
// The options of `rules` and its subcommands.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>
#include <variant>

#include "rules/layer.hpp"

namespace kestrove {

struct RulesListArgs {
  bool json = false;
  bool operator==(const RulesListArgs&) const = default;
};
struct RulesValidateArgs {
  std::string file{};  // path
  std::optional<rules::LayerArg> layer{};
  bool operator==(const RulesValidateArgs&) const = default;
};
struct RulesTestArgs {
  std::string rule{};
  std::string action{};
  bool json = false;
  bool operator==(const RulesTestArgs&) const = default;
};
struct RulesDocsArgs {
  bool operator==(const RulesDocsArgs&) const = default;
};
struct RulesTrustArgs {
  std::optional<std::string> folder{};  // path; the working folder when absent
  bool list = false;
  bool revoke = false;
  bool operator==(const RulesTrustArgs&) const = default;
};
using RulesCommands =
    std::variant<RulesListArgs, RulesValidateArgs, RulesTestArgs, RulesDocsArgs, RulesTrustArgs>;

}  // namespace kestrove
