/*
 * Shows the built-in catalogue of AI apps and changes one app's switch at a time. The catalogue
 * decides which apps exist here: listing goes over it and fills in each app's state from the
 * reader, and setting refuses an id it does not hold. Both need a usable HOME, checked through the
 * config folder before anything is read or saved. Results go to `out` and errors to `err`, with
 * status 1 for a failed step and 2 for an unknown id.
 */
#include "protect/protect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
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

// Starts from an explicit array so that an empty list is written as `[]` and not as null.
Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// The hook `connect --disconnect` takes out for a catalog app, when it has one.
std::optional<std::string_view> hook_of(std::string_view id) {
  // Hook names are not always the catalogue ids: `claude-code` maps to `claude`, while `cursor`
  // stays the same. The views point at literals, so they stay valid after the call.
  if (id == "claude-code") return "claude";
  if (id == "cursor") return "cursor";
  if (id == "codex-cli") return "codex";
  return std::nullopt;
}

std::string switch_text(const core::AgentSpec& spec, bool on) {
  if (on) {
    return fmt::format(
        "{} is switched on in the list of AI apps Tessiva Kestrove protects. Its actions are "
        "checked where its hook or the MCP proxy is in place (kestrove connect --status shows "
        "which).\n",
        spec.display_name);
  }
  // The switch is only the person's list: hooks and MCP wrapping already in place keep
  // checking, so the text must not promise that the checks stop.
  std::string text = fmt::format(
      "{} is switched off in the list of AI apps Tessiva Kestrove protects. That is all this "
      "switch changes: a hook or MCP proxy already in place keeps checking what it does",
      spec.display_name);
  // An app without a hook, such as `aider`, skips the parenthesis. The full stop is added
  // afterwards, so the sentence ends properly either way.
  if (auto hook = hook_of(spec.id)) {
    text += fmt::format(" (kestrove connect --disconnect {} takes its hook out)", *hook);
  }
  return text + fmt::format(". Switch it on again with: kestrove protect set {} --on\n", spec.id);
}

}  // namespace

tl::expected<std::string, std::string> config_dir() {
  const char* home = std::getenv("HOME");
  // An unset HOME and an empty one give the same error, so no path is ever built from an empty
  // home.
  if (!home || !*home) return tl::unexpected(std::string("HOME is not set"));
  // Only the home folder matters for the user policy's location.
  auto paths = kestrove_core::policy::loader::Paths::make(std::string(home), std::string("."));
  // The folder is taken from the policy loader's own path, so the switches stay beside the policy
  // file; the literal path serves only when that path has no parent.
  std::filesystem::path parent = std::filesystem::path(*paths.user).parent_path();
  if (parent.empty()) return std::string(home) + "/.config/tessiva/kestrove";
  return parent.string();
}

int list(bool json, const agents::ProtectionReader& read, std::ostream& out, std::ostream& err) {
  // This check must come first: it guarantees that the `getenv("HOME")` result handed to `read`
  // below is not null.
  auto dir = config_dir();
  if (!dir) {
    err << "error: " << dir.error() << "\n";
    return 1;
  }
  auto apps = read(std::getenv("HOME"));
  if (!apps) {
    err << "error: " << apps.error() << "\n";
    return 1;
  }
  const auto& catalog = *core::builtin_agents();
  auto state = [&](const core::AgentSpec& spec) {
    // An app missing from the reading still gets a row, built from its id and name with the other
    // fields at their defaults.
    auto it = std::find_if(apps->begin(), apps->end(), [&](const auto& a) { return a.id == spec.id; });
    return it != apps->end() ? *it : agents::AppProtection{spec.id, spec.display_name};
  };
  if (json) {
    Json rows = Json::array();
    for (const auto& spec : catalog) {
      const agents::AppProtection app = state(spec);
      Json row = Json::object();
      row["id"] = spec.id;
      row["display_name"] = spec.display_name;
      row["bundle_ids"] = strings(spec.bundle_ids);
      row["cli_names"] = strings(spec.cli_names);
      row["script_markers"] = strings(spec.script_markers);
      row["protect"] = app.switched_on;
      row["team_id"] = spec.team_id ? Json(*spec.team_id) : Json(nullptr);
      row["installed"] = app.installed;
      row["connected"] = app.connected;
      row["protected"] = agents::is_protected(app);
      row["state"] = std::string(agents::state_word(app));
      rows.push_back(std::move(row));
    }
    out << kestrove_core::json::to_pretty(rows) << "\n" << std::flush;
    return 0;
  }
  // What protects an app is its hook or MCP connection, so that is what the mark says; the
  // switch is only the person's list and is shown as such.
  std::string text =
      "The AI apps Tessiva Kestrove knows and whether it protects each on this computer "
      "(protected: installed and connected; kestrove connect --status shows the same):\n";
  for (const auto& spec : catalog) {
    const agents::AppProtection app = state(spec);
    // The brackets are added before padding so that the padding falls after `]`. `[not installed]`
    // is exactly 15 characters, and shorter words are filled up to that width.
    text += fmt::format("  {:<15} {}  {}{}\n", fmt::format("[{}]", agents::state_word(app)),
                        spec.id, spec.display_name,
                        app.switched_on ? "" : "  (switched off in your list)");
  }
  out << text << std::flush;
  return 0;
}

int set(const std::string& id, bool on, std::ostream& out, std::ostream& err) {
  const auto& catalog = *core::builtin_agents();
  auto spec = std::find_if(catalog.begin(), catalog.end(),
                           [&](const core::AgentSpec& s) { return s.id == id; });
  // Returns before any folder or file is touched, so a mistyped id leaves the disk as it was.
  if (spec == catalog.end()) {
    std::string names;
    for (const auto& s : catalog) names += (names.empty() ? "" : ", ") + s.id;
    err << fmt::format("error: unknown app id `{}`; the ids are: {}\n", id, names);
    return 2;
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
  // The stored switches are loaded, one id is changed and the set is saved back, so switching one
  // app does not start from a blank list.
  auto apps = core::ProtectedApps::load(*dir);
  apps.set(id, on);
  if (auto saved = apps.save(*dir); !saved) {
    err << "error: " << saved.error() << "\n";
    return 1;
  }
  // Printed only once the save has succeeded, so the text never reports a switch that was not
  // stored.
  out << switch_text(*spec, on) << std::flush;
  return 0;
}

}  // namespace kestrove::protect
