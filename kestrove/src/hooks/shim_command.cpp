#include "hooks/hook_input.hpp"
#include "hooks/shell_action.hpp"
#include "hooks/shim.hpp"
#include "kestrove_core/paths/components.hpp"

namespace kestrove::shim {

namespace action = kestrove_core::model::action;
using kestrove_core::model::context::AgentKind;

// Unlike the hook's quoting, "%" is quoted too.
std::string quote_argv(std::string_view word) { return hook::shell_quote(word, "+,-./:=@_~"); }

std::string command_text(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text.push_back(' ');
    text += quote_argv(kestrove_core::paths::display(w));
  }
  return text;
}

action::Action shim_action(const ProcessEnv& env, const std::string& text) {
  action::Action a;
  a.context.agent = AgentKind::Shim;
  if (env.agent) {
    for (AgentKind k : {AgentKind::Claude, AgentKind::Cursor, AgentKind::Codex, AgentKind::Mcp}) {
      if (*env.agent == kestrove_core::model::context::name(k)) a.context.agent = k;
    }
  }
  a.context.session_id = env.session.value_or("");
  a.context.cwd = env.cwd;
  a.context.autonomous = false;
  a.kind = hook::shell_action(text, env.cwd);
  return a;
}

}  // namespace kestrove::shim
