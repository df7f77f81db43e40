/*
 * Wraps a command text as a shell action. The text and folder are stored before parsing, so they
 * are there whether or not the text parses.
 */
#include "hooks/shell_action.hpp"

#include "kestrove_core/shell/memo.hpp"
#include "kestrove_core/shell/parse.hpp"

namespace kestrove::hook {

namespace action = kestrove_core::model::action;

action::Shell shell_action(const std::string& command, const std::string& cwd) {
  action::Shell sh;
  sh.raw = command;
  sh.cwd = cwd;
  if (auto tree = kestrove_core::shell::parse_memo(command)) {
    sh.argv_tree = tree->to_argv_tree();
    sh.obfuscation = tree->flags.to_vec();
  } else {
    sh.argv_tree = action::ArgvTree{action::UnparsedNode{command}};
  }
  return sh;
}

}  // namespace kestrove::hook
