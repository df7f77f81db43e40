// What a shim reads from outside: argument 0, KESTROVE_DEPTH and the intercepted arguments.
// The input is split at NUL bytes: the first word is argument 0 (also read as a depth), the
// rest are the arguments, judged as the arguments of curl.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "hooks/shim.hpp"
#include "kestrove_core/paths/components.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() > 64) return 0;

  if (auto name = kestrove::shim::invocation_name(words[0])) {
    if (name->empty() || name->find('/') != std::string_view::npos || !words[0].ends_with(*name)) {
      __builtin_trap();
    }
  }
  const std::uint32_t depth = kestrove::shim::parse_depth(words[0].c_str());
  if (depth != 0 && depth < kestrove::shim::kDepthLimit &&
      words[0].find_first_not_of("+0123456789") != std::string::npos) {
    __builtin_trap();
  }

  // What the shim judges is either exactly the words the program gets or an unparsed text.
  words[0] = "curl";
  kestrove::shim::ProcessEnv env;
  env.cwd = "/w";
  const auto action = kestrove::shim::shim_action(env, words);
  const auto& tree = std::get<kestrove_core::model::action::Shell>(action.kind).argv_tree;
  if (std::holds_alternative<kestrove_core::model::action::UnparsedNode>(tree.node)) return 0;
  const auto* command = std::get_if<kestrove_core::model::action::CommandNode>(&tree.node);
  if (!command) __builtin_trap();
  std::vector<std::string> shown;
  for (const auto& w : words) shown.push_back(kestrove_core::paths::display(w));
  if (command->argv != shown) __builtin_trap();
  return 0;
}
