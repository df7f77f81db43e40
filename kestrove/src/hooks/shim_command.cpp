#include <variant>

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

namespace {

// Whether the parse reads other words than the program gets. The words are all quoted, so
// for any program but a shell (which reads a command string of its own, and whose commands
// are judged again by their own shims) they must come back as one plain command. Some word
// sequences are lowered into merged words, invented redirects or lists; judging that reading
// would judge a different command than the one about to run.
bool misread(const action::ArgvTree& tree, const std::vector<std::string>& words) {
  const std::string_view program = words.front();
  if (program == "sh" || program == "bash" || program == "zsh") return false;
  const auto* command = std::get_if<action::CommandNode>(&tree.node);
  if (!command || !command->redirects.empty() || !command->substitutions.empty() ||
      !command->env.empty() || !command->wrappers.empty() || command->argv.size() != words.size()) {
    return true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (command->argv[i] != kestrove_core::paths::display(words[i])) return true;
  }
  return false;
}

}  // namespace

action::Action shim_action(const ProcessEnv& env, const std::vector<std::string>& words) {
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
  const std::string text = command_text(words);
  action::Shell shell = hook::shell_action(text, env.cwd);
  if (!words.empty() && misread(shell.argv_tree, words)) {
    shell.argv_tree = action::ArgvTree{action::UnparsedNode{text}};
    shell.obfuscation.clear();
  }
  a.kind = std::move(shell);
  return a;
}

}  // namespace kestrove::shim
