#include "connect/protection.hpp"

#include <algorithm>

#include "connect/connect.hpp"
#include "integration/agent.hpp"

namespace kestrove::connect {

namespace {

// The catalogue id of a detected agent: a hook agent's app, or its own id.
std::string catalog_id_of(const Found& found) {
  if (found.kind == "hook") {
    for (install::Agent agent : install::kAgents) {
      if (install::id(agent) == found.id) return std::string(install::catalog_id(agent));
    }
  }
  return found.id;
}

}  // namespace

std::vector<agents::AppProtection> app_protection(
    const std::vector<kestrove_core::protect::AgentSpec>& catalog,
    const std::vector<Found>& detected, const Prefs& prefs,
    const std::vector<install::HookInspection>& hooks,
    const kestrove_core::protect::ProtectedApps& switches) {
  std::vector<agents::AppProtection> rows;
  for (const auto& spec : catalog) {
    rows.push_back(
        {spec.id, spec.display_name, false, false, false, switches.is_protected(spec.id)});
  }
  const std::vector<Found> connected = report_status(detected, prefs, hooks);
  for (const Found& found : detected) {
    const std::string id = catalog_id_of(found);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
    if (row == rows.end()) {
      rows.push_back({found.id, found.name, false, false, false, true});
      row = std::prev(rows.end());
    }
    row->installed = true;
    // A hook agent goes by the name setup and the hook use for it ("Codex").
    if (found.kind == "hook") row->name = found.name;
    // Claude Code may be found by its hook and by its program: either connection protects it.
    const bool on = std::find(connected.begin(), connected.end(), found) != connected.end();
    row->connected = row->connected || on;
    row->disconnected =
        !row->connected && (row->disconnected || prefs.disconnected.count(found.id));
  }
  return rows;
}

tl::expected<std::vector<agents::AppProtection>, Error> read_app_protection(
    const std::string& home) {
  auto detected = detect(home);
  if (!detected) return tl::unexpected(detected.error());
  auto installer = install::Installer::from_env();
  if (!installer) return tl::unexpected(installer.error());
  return app_protection(*kestrove_core::protect::builtin_agents(), *detected, load_prefs(home),
                        installer->inspect_hooks(),
                        kestrove_core::protect::ProtectedApps::load(config_dir(home)));
}

}  // namespace kestrove::connect
