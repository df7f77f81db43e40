#pragma once
// `kestrove check`: what the policy decides for one named action. Asks nobody, takes no undo
// copy, audits the verdict and reports the outcome in its exit status.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove::check {

struct Options {
  std::optional<std::string> shell;
  std::optional<std::string> read;
  std::optional<std::vector<std::string>> mcp;  // server, tool, JSON arguments
  std::optional<std::string> cwd;
  std::optional<kestrove_core::model::context::AgentKind> agent;
  bool json = false;
};

int run(const Options& options);

// The action for the first given option (shell, then read, then MCP).
tl::expected<kestrove_core::model::action::Action, std::string> build_action(
    const std::optional<std::string>& shell, const std::optional<std::string>& read,
    const std::optional<std::vector<std::string>>& mcp,
    const kestrove_core::model::context::AgentContext& context);

int audit_and_print(const kestrove_core::model::action::Action& action,
                    const kestrove_core::model::decision::Decision& decision, bool json);
int print_decision(const kestrove_core::model::decision::Decision& decision, bool json);

}  // namespace kestrove::check
