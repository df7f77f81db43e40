/*
 * Works out whether each known agent, and the MCP tools as a group, is on this machine and
 * connected. load walks the agent table, asks isPresent for traces on disk and combines the answer
 * with the hook status in the doctor report. A last row for MCP comes from configuration files
 * alone. The disk is looked at afresh on each call, and rows keep the table's order.
 */
#include "KestroveProtocol/AgentInstallStatus.hpp"

#include <sys/stat.h>

#include <set>

#include "KestroveProtocol/AgentName.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveProtocol {

std::string AgentInstallRow::statusLabel() const {
  // Connected is tested first; load marks a row as installed only when it is detected too.
  if (installed) return "Connected to " + title;
  if (!detected) return std::string(UIStrings::notOnThisMac);
  return "Not connected to " + title;
}

namespace AgentInstallStatus {

namespace {

using Kind = AgentInstallRow::Kind;

// The views point at string literals and own nothing, so an entry must not be made from temporary
// strings. Any one of the bundles is enough, and settings is relative to the home folder.
struct AgentFacts {
  Kind kind;
  std::vector<std::string_view> bundles;
  std::string_view command;
  std::string_view settings;
};

const AgentFacts kAgents[] = {
    {Kind::cursor, {"Cursor.app"}, "cursor", ".cursor/hooks.json"},
    {Kind::claude, {"Claude.app", "Claude Code.app"}, "claude", ".claude/settings.json"},
    {Kind::codex, {"Codex.app", "ChatGPT.app"}, "codex", ".codex/hooks.json"},
};

// Folders count as well as files. stat follows links, so a link to nothing is missing, and so is a
// path that may not be looked at.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// ".cursor/hooks.json" gives ".cursor", and a name without a slash gives an empty string.
std::string parentOf(std::string_view relative) {
  auto slash = relative.find_last_of('/');
  return std::string(slash == std::string_view::npos ? std::string_view()
                                                     : relative.substr(0, slash));
}

// One existing candidate file makes the row detected; connected also needs a file that names the
// proxy. The doctor report plays no part.
AgentInstallRow mcpRow(const Host& host) {
  AgentInstallRow row{"mcp", "AI tools and plugins", true, false, "", Kind::mcp};
  std::vector<std::string> present;
  for (const auto& file : KestrovePaths::mcpConfigCandidates(host.env)) {
    if (exists(file)) present.push_back(file);
  }
  if (present.empty()) {
    row.detected = false;
    row.message = "No AI tools or plugins found.";
    return row;
  }
  for (const auto& file : present) {
    auto text = kestrove_core::paths::read_regular_file(file);
    // A file that cannot be read is passed over, but it still counts as found.
    if (!text) continue;
    // The files are searched as plain text and not parsed, so their format does not matter, and a
    // mention inside a comment counts.
    if (text->find("mcp-proxy") != std::string::npos ||
        text->find("mcp_proxy") != std::string::npos) {
      row.installed = true;
      row.message = "AI tools and plugins are connected.";
      return row;
    }
  }
  row.message = "AI tools found. Not connected yet.";
  return row;
}

}  // namespace

// Looks in the PATH folders and then in four usual ones, so a command is found even when PATH is
// short or unset.
bool commandExists(const Env& env, std::string_view name) {
  std::vector<std::string> folders;
  if (auto path = env.value("PATH")) {
    // Holds PATH alone, so no other variable can affect the folders.
    Env only = Env::fixed({{"PATH", *path}}, "");
    folders = KestrovePaths::searchFolders(only);
  }
  for (const char* f : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin"}) {
    folders.emplace_back(f);
  }
  std::set<std::string> tried;
  for (const auto& folder : folders) {
    // insert reports false for a folder already tried, so repeated entries cost no second look.
    if (!tried.insert(folder).second) continue;
    if (KestrovePaths::isExecutable(KestrovePaths::join(folder, name))) return true;
  }
  return false;
}

// Any single trace is enough, and the checks stop at the first one: an app bundle in the system
// folder, one in the home folder, the command, then the settings file or its folder. For MCP only
// the candidate files count.
bool isPresent(const Host& host, Kind kind, std::string_view configRelative) {
  std::string home = host.env.home();
  if (kind == Kind::mcp) {
    for (const auto& file : KestrovePaths::mcpConfigCandidates(host.env)) {
      if (exists(file)) return true;
    }
    return false;
  }
  for (const auto& agent : kAgents) {
    if (agent.kind != kind) continue;
    for (auto bundle : agent.bundles) {
      if (exists(KestrovePaths::join(host.systemPath("/Applications"), bundle))) return true;
    }
    for (auto bundle : agent.bundles) {
      if (exists(KestrovePaths::join(KestrovePaths::join(home, "Applications"), bundle))) {
        return true;
      }
    }
    if (commandExists(host.env, agent.command)) return true;
  }
  if (exists(KestrovePaths::join(home, configRelative))) return true;
  std::string folder = parentOf(configRelative);
  // The folder alone will do: .codex without hooks.json still means present. An empty parent is
  // left out, because it would only test the home folder itself.
  return !folder.empty() && exists(KestrovePaths::join(home, folder));
}

std::vector<AgentInstallRow> load(const Host& host, const std::optional<DoctorReport>& doctor) {
  std::vector<AgentInstallRow> rows;
  for (const auto& agent : kAgents) {
    std::string id(rawValue(agent.kind));
    // Points into the caller's report and stays null without a report or a matching entry; the
    // first match wins.
    const DoctorHook* hook = nullptr;
    if (doctor) {
      for (const auto& h : doctor->hooks) {
        if (h.agent == id) {
          hook = &h;
          break;
        }
      }
    }
    bool present = isPresent(host, agent.kind, agent.settings);
    AgentInstallRow row;
    row.id = id;
    row.kind = agent.kind;
    row.title = agentName(id);
    // Both are needed: a hook that is ok does not count once the agent itself is gone.
    row.installed = hook && hook->status == DoctorStatus::ok && present;
    row.detected = present;
    if (row.installed) {
      row.message = "Connected to " + row.title;
    } else if (present || hook) {
      // A hook entry of any status is enough for this message, even when the agent is not present
      // and detected stays false.
      row.message = "Found. Not connected yet.";
    } else {
      row.message = std::string(UIStrings::agentMissing);
    }
    rows.push_back(std::move(row));
  }
  rows.push_back(mcpRow(host));
  return rows;
}

}  // namespace AgentInstallStatus
}  // namespace KestroveProtocol
