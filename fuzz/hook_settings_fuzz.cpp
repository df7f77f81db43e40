// Agent hook settings documents from the user's files: the edits never crash; after a merge
// the diagnosis is clean and a second merge changes nothing; a removal after a merge leaves
// what a removal of the original leaves.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "integration/hook_command.hpp"
#include "integration/hook_installer.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"

using namespace kestrove::install;
using kestrove_core::json::Json;

namespace {

// Member order aside, and without an empty `hooks` object, which a removal leaves alone when
// there was nothing of ours under it.
nlohmann::json unordered(const Json& value) {
  auto out = nlohmann::json::parse(kestrove_core::json::to_compact(value));
  if (out.is_object() && out.contains("hooks") && out["hooks"] == nlohmann::json::object()) {
    out.erase("hooks");
  }
  return out;
}

void check(const HookInstaller& installer, const Json& original) {
  Agent agent = installer.agent();
  std::string command = hook_command("/opt/tessiva/kestrove", agent);
  (void)installer.diagnose_hook(original, command);

  Json merged = original;
  auto edit = installer.merge_hook(merged, command);
  if (!edit) return;
  auto problems = installer.diagnose_hook(merged, command);
  if (!problems || !problems->empty()) __builtin_trap();
  Json again = merged;
  if (installer.merge_hook(again, command) != Edit::Unchanged || again != merged) __builtin_trap();

  Json removed_original = original;
  Json removed_merged = merged;
  auto first = installer.remove_hook(removed_original);
  auto second = installer.remove_hook(removed_merged);
  if (second != Edit::Changed) __builtin_trap();
  auto left = installer.diagnose_hook(removed_merged, command);
  if (!left || left->empty()) __builtin_trap();
  if (!first) return;
  if (agent == Agent::Cursor && !original.contains("version")) removed_merged.erase("version");
  if (unordered(removed_original) != unordered(removed_merged)) __builtin_trap();
  (void)encoded(removed_merged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Agent agent : kAgents) (void)is_kestrove_command(text, agent);
  auto document = kestrove_core::json::parse_strict(text);
  if (!document) return 0;
  static const Installer installer = Installer::make("/home/fuzz", "/opt/tessiva/kestrove");
  for (const auto& one : installer.installers) check(*one, *document);
  return 0;
}
