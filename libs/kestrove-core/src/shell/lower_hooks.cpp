// Lowering of command hooks: each command, file read or file write a program makes from its
// options, settings or environment becomes a command it runs, judged beside it as find's
// -exec actions are.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "shell/command_hooks.hpp"
#include "shell/lower.hpp"

namespace kestrove_core::shell::lower {

Result<void> Lower::add_command_hooks(SimpleCommand& command, std::size_t& env_seen) {
  std::vector<hooks::Hook> found;
  if (env_seen < command.env.size()) {
    hooks::env_hooks(command, std::span<const EnvAssign>(command.env).subspan(env_seen), found);
    env_seen = command.env.size();
  }
  hooks::program_hooks(command, found);
  hooks::stdin_hooks(command, found);
  return judge_hooks(command, found);
}

Result<void> Lower::add_stdin_hooks(SimpleCommand& command) {
  std::vector<hooks::Hook> found;
  hooks::stdin_hooks(command, found);
  return judge_hooks(command, found);
}

Result<void> Lower::judge_hooks(SimpleCommand& command, std::vector<hooks::Hook>& found) {
  for (hooks::Hook& hook : found) {
    const auto unknown = [&] {
      flags_.eval_dynamic = true;
      unknown_code_ = true;
    };
    if (hook.kind == hooks::Hook::Kind::Unknown) {
      unknown();
      continue;
    }
    if (hook.dynamic) {
      // Judged as written when its only unknowns are the request's $HOME, $PWD and $USER.
      flags_.eval_dynamic = true;
      if (!only_context_values(hook.text)) {
        unknown_code_ = true;
        continue;
      }
    }
    Node node;
    if (hook.kind == hooks::Hook::Kind::Shell) {
      SimpleCommand holder;
      holder.wrappers = command.wrappers;
      auto inner = nested(std::move(holder), hook.text, command.program.text);
      // Text the shell cannot parse is not known to be harmless.
      if (!inner) {
        unknown();
        continue;
      }
      node = std::move(*inner);
    } else {
      // The read or write as the plain command that makes it.
      SimpleCommand made;
      made.wrappers = command.wrappers;
      made.wrappers.push_back(command.program.text);
      const Word file{hook.text, hook.text, hook.dynamic};
      switch (hook.kind) {
        case hooks::Hook::Kind::Read:
          made.program = Word::literal("cat");
          made.args = {Word::literal("--"), file};
          break;
        case hooks::Hook::Kind::Write:
          made.program = Word::literal("tee");
          made.args = {Word::literal("--"), file};
          break;
        default:
          made.program = Word::literal(".");
          made.args = {file};
          break;
      }
      node = Node(std::move(made));
    }
    command.substitutions.push_back(
        Substitution{SubstSite::exec(), std::move(node), SubstKind::Exec});
  }
  return {};
}

}  // namespace kestrove_core::shell::lower
