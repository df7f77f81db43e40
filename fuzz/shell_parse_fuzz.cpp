// Shell parsing of agent command texts: never crashes or exhausts the stack, errors point
// inside the text, and every tree walks and converts to an argv tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/shell/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = kestrove_core::shell::parse(text);
  if (!tree) {
    const auto& e = tree.error();
    if (e.offset > size || e.line == 0 || e.column == 0 || e.message.empty()) __builtin_trap();
    return 0;
  }
  if (tree->source != text) __builtin_trap();
  for (const auto* command : tree->simple_commands()) {
    if (command->program.text.empty()) __builtin_trap();
  }
  (void)tree->redirects();
  // Copies of both trees (made along chains without recursion) equal their originals.
  const kestrove_core::shell::Node copy = tree->root;
  if (!(copy == tree->root)) __builtin_trap();
  const auto argv = tree->to_argv_tree();
  const auto argv_copy = argv;
  if (!(argv_copy == argv)) __builtin_trap();
  auto json = kestrove_core::model::action::to_json(argv);
  (void)json;
  // Every program's words read through the program table: each path found is named.
  for (const auto& path : kestrove_core::paths::extract::extract_paths(*tree)) {
    if (path.path.empty()) __builtin_trap();
  }
  return 0;
}
