#include "hooks/check.hpp"

#include <cstdio>
#include <cstdlib>

#include "hooks/decision_output.hpp"
#include "hooks/failure_decision.hpp"
#include "hooks/hook.hpp"
#include "hooks/shell_action.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::check {

namespace action = kestrove_core::model::action;
using kestrove_core::model::action::Action;
using kestrove_core::model::context::AgentContext;
using kestrove_core::model::context::AgentKind;
using kestrove_core::model::decision::Decision;

tl::expected<Action, std::string> build_action(const std::optional<std::string>& shell,
                                               const std::optional<std::string>& read,
                                               const std::optional<std::vector<std::string>>& mcp,
                                               const AgentContext& context) {
  if (shell) return Action{context, hook::shell_action(*shell, context.cwd)};
  if (read) return Action{context, action::FileRead{*read}};
  if (mcp && mcp->size() == 3) {
    auto args = kestrove_core::json::parse_strict((*mcp)[2]);
    if (!args) return tl::unexpected("invalid MCP arguments JSON: " + args.error().to_string());
    return Action{context, action::McpToolCall{(*mcp)[0], (*mcp)[1], std::move(*args)}};
  }
  return tl::unexpected(std::string("specify exactly one of --shell, --read, or --mcp"));
}

int print_decision(const Decision& decision, bool json) {
  std::string line = format_decision(decision, json);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return exit_status(decision.outcome);
}

int audit_and_print(const Action& a, const Decision& decision, bool json) {
  if (auto ok = hook::audit(a, decision, std::nullopt); !ok) {
    return print_decision(shim::failure_decision(ok.error()), json);
  }
  return print_decision(decision, json);
}

int run(const Options& o) {
  int given = (o.shell ? 1 : 0) + (o.read ? 1 : 0) + (o.mcp ? 1 : 0);
  if (given != 1) {
    std::fprintf(stderr, "error: specify exactly one of --shell, --read, or --mcp\n");
    return 2;
  }
  std::string cwd = hook::working_folder(o.cwd.value_or(""));
  AgentKind agent = o.agent ? *o.agent : o.mcp ? AgentKind::Mcp : AgentKind::Claude;
  AgentContext ctx{agent, "check", cwd, false};
  auto built = build_action(o.shell, o.read, o.mcp, ctx);
  if (!built) {
    // The person's own input is wrong: a message and exit 2, never a verdict on it.
    std::fprintf(stderr, "error: %s\n", built.error().c_str());
    return 2;
  }
  auto decision = hook::evaluate(*built);
  return audit_and_print(*built, decision ? *decision : shim::failure_decision(decision.error()),
                         o.json);
}

}  // namespace kestrove::check
