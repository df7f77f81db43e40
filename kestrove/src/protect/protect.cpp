#include "protect/protect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/protect/switchboard.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove::protect {

namespace core = kestrove_core::protect;
using kestrove_core::json::Json;

namespace {

constexpr std::string_view kTeamIdTodo =
    "TODO after 23 Oct 2026: record TeamIdentifier with codesign -dv; do not guess from "
    "Homebrew.";

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

tl::expected<std::string, std::string> config_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(std::string("HOME is not set"));
  // Only the home folder matters for the user policy's location.
  auto paths = kestrove_core::policy::loader::Paths::make(std::string(home), std::string("."));
  std::filesystem::path parent = std::filesystem::path(*paths.user).parent_path();
  if (parent.empty()) return std::string(home) + "/.config/tessiva/kestrove";
  return parent.string();
}

int list(bool json, std::ostream& out, std::ostream& err) {
  auto dir = config_dir();
  if (!dir) {
    err << "error: " << dir.error() << "\n";
    return 1;
  }
  auto apps = core::ProtectedApps::load(*dir);
  const auto& catalog = *core::builtin_agents();
  if (json) {
    Json rows = Json::array();
    for (const auto& spec : catalog) {
      Json row = Json::object();
      row["id"] = spec.id;
      row["display_name"] = spec.display_name;
      row["bundle_ids"] = strings(spec.bundle_ids);
      row["cli_names"] = strings(spec.cli_names);
      row["script_markers"] = strings(spec.script_markers);
      row["protect"] = apps.is_protected(spec.id);
      row["team_id"] = spec.team_id ? Json(*spec.team_id) : Json(nullptr);
      row["team_id_todo"] = kTeamIdTodo;
      rows.push_back(std::move(row));
    }
    out << kestrove_core::json::to_pretty(rows) << "\n" << std::flush;
    return 0;
  }
  std::string text = "AI apps Tessiva Kestrove protects ([on]) and leaves alone ([off]):\n";
  for (const auto& spec : catalog) {
    text += fmt::format("  [{}] {}  {}\n", apps.is_protected(spec.id) ? "on" : "off", spec.id,
                        spec.display_name);
  }
  out << text << std::flush;
  return 0;
}

int set(const std::string& id, bool on, std::ostream& out, std::ostream& err) {
  const auto& catalog = *core::builtin_agents();
  auto spec = std::find_if(catalog.begin(), catalog.end(),
                           [&](const core::AgentSpec& s) { return s.id == id; });
  if (spec == catalog.end()) {
    err << fmt::format("error: unknown app id `{}`\n", id);
    return 1;
  }
  auto dir = config_dir();
  if (!dir) {
    err << "error: " << dir.error() << "\n";
    return 1;
  }
  if (auto made = kestrove_platform::make_own_folder(*dir); !made) {
    err << "error: " << made.error().text() << "\n";
    return 1;
  }
  auto apps = core::ProtectedApps::load(*dir);
  apps.set(id, on);
  if (auto saved = apps.save(*dir); !saved) {
    err << "error: " << saved.error() << "\n";
    return 1;
  }
  out << (on ? fmt::format("{} is protected: Tessiva Kestrove checks what it does.\n",
                           spec->display_name)
             : fmt::format("{} is no longer protected: Tessiva Kestrove does not check what it "
                           "does until you turn it on again (kestrove protect set {} --on).\n",
                           spec->display_name, id))
      << std::flush;
  return 0;
}

}  // namespace kestrove::protect
