#include "integration/leftovers.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "integration/hook_installer.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/desktop.hpp"
#include "mcp_wrap/wrapper.hpp"
#include "recorder/folders.hpp"
#include "service/launch_agent.hpp"
#include "service/user_units.hpp"
#include "undo/store.hpp"

namespace kestrove::install {
namespace {

using kestrove_core::paths::display;
using kestrove_core::paths::join;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A path as one shell word: single quotes, each inner quote closed, escaped and reopened.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : display(text)) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<std::int64_t> stamped_pid(const std::string& home) {
  auto text = kestrove_core::paths::read_regular_file(
      join(home, ".local/state/tessiva/kestrove/daemon.json"), 4096);
  if (!text) return std::nullopt;
  auto doc = kestrove_core::json::parse_strict(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto pid = doc->find("pid");
  if (pid == doc->end() || !pid->is_number_unsigned()) return std::nullopt;
  auto value = pid->get<std::uint64_t>();
  if (value == 0 || value > 4194304) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The files whose names say an installer kept them as a copy (`NAME.kestrove.backup.N`) or as
// the record that NAME did not exist (`NAME.kestrove.absent.N`), in `folder`.
void backups_in(const std::string& folder, std::vector<std::string>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.find(".kestrove.backup.") != std::string_view::npos ||
        name.find(".kestrove.absent.") != std::string_view::npos) {
      found.push_back(join(folder, std::string(name)));
    }
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  for (auto& path : found) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
}

// Where the installers keep their copies: beside each agent's hook settings and each MCP
// client file.
void agent_files(const std::string& home, Leftovers& left) {
  std::vector<std::string> folders;
  auto add_folder = [&](const std::string& file) {
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  };
  Installer installer = Installer::make(home, "");
  for (const auto& hooks : installer.installers) add_folder(installer.config_path(*hooks));
  if (auto wrapper = mcp_wrap::McpWrapper::from_env()) {
    for (const auto& format : wrapper->formats) {
      for (const auto& file : format->config_paths(wrapper->locations)) add_folder(file);
    }
    if (auto outcomes = wrapper->edit_all(/*unwrap=*/true, /*dry_run=*/true)) {
      for (const auto& outcome : *outcomes) {
        if (!outcome.unwrapped.empty()) left.wrapped.push_back(outcome.path);
      }
    }
  }
  for (const auto& folder : folders) backups_in(folder, left.backups);
}

}  // namespace

bool stop_daemon(std::int64_t pid) {
  // Only a process of this program: a stamp older than a reboot may name another one now.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || !exe.filename().string().starts_with("kestrove")) return false;
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // The daemon's own parent reaps it; a process that is only a zombie has ended.
    std::string state;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::getline(stat, state);
    auto close = state.rfind(')');
    if (close != std::string::npos && close + 2 < state.size() && state[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Leftovers find_leftovers(const std::string& home) {
  Leftovers left;
  left.mac = kestrove_platform::desktop() == kestrove_platform::Desktop::MacOS;
  auto socket = kestrove_ipc::transport::socket_path_from_env();
  if (socket && exists(*socket)) {
    left.daemon_running =
        kestrove_ipc::client::ping(*socket, std::chrono::milliseconds(400)).has_value();
  }
  if (left.daemon_running) left.daemon_pid = stamped_pid(home);
  const std::string label(setup::kLaunchAgentLabel);
  const std::string service_file = left.mac ? join(home, "Library/LaunchAgents/" + label + ".plist")
                                            : service::unit_path(home, label);
  if (exists(service_file)) {
    left.service_file = service_file;
    // launchd starts every launch agent in the folder at login; a user unit only when enabled.
    left.service_enabled = left.mac || service::unit_enabled(label);
    // A unit file alone does not say who started the daemon: `setup` always writes one, and
    // the person may then have started `kestrove daemon` by hand.
    left.service_running = left.daemon_running && (left.mac || service::unit_active(label));
  }
  agent_files(home, left);
  if (auto installer = Installer::from_env()) {
    for (const auto& inspection : installer->inspect_hooks()) {
      if (inspection.detected && inspection.messages.empty()) {
        left.hooks.emplace_back(inspection.agent, inspection.path);
      }
    }
  }

  // Holding folders first, so a folder inside one of them is not listed again.
  std::vector<std::string> candidates = {
      join(home, ".config/tessiva/kestrove"), recorder::state_folder(home),
      join(home, "Library/Logs/Tessiva"),                 // the audit log and the daemon's logs
      join(home, "Library/Application Support/Tessiva"),  // the socket
      join(home, ".tessiva-talk/kestrove")};
  if (auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory())
    candidates.push_back(audit->string());
  if (auto undo = undo::store_dir()) candidates.push_back(*undo);
  for (const auto& folder : candidates) {
    // Only folders of ours below the home folder are offered for deletion: a state folder
    // set to the home folder itself (or above it) must never appear in an `rm -rf` line.
    if (!folder.starts_with(home + "/") || !exists(folder)) continue;
    // A folder inside one already listed goes with it.
    bool inside = false;
    for (const auto& kept : left.folders) {
      inside = inside || folder == kept || folder.starts_with(kept + "/");
    }
    if (!inside) left.folders.push_back(folder);
  }
  return left;
}

std::string what_stays(const Leftovers& left) {
  if (!left.daemon_running && !left.service_file && left.folders.empty() && left.wrapped.empty() &&
      left.backups.empty() && left.hooks.empty()) {
    return "";
  }
  const std::string label(setup::kLaunchAgentLabel);
  std::string out = "\nStill here (uninstall takes out only the hooks and the MCP wrapping):\n";
  std::string hook_flags;
  for (const auto& [agent, path] : left.hooks) {
    out += fmt::format("  the hook for {}: {}\n", display_name(agent), display(path));
    hook_flags += fmt::format(" --{}", id(agent));
  }
  if (left.daemon_running) out += "  the approval daemon, running\n";
  if (left.service_file) {
    out += left.service_enabled
               ? fmt::format("  its {} that starts it at login: {}\n",
                             left.mac ? "launch agent" : "user unit", display(*left.service_file))
               : fmt::format("  its user unit, written but not turned on: {}\n",
                             display(*left.service_file));
  }
  for (const auto& file : left.wrapped) {
    out += "  MCP servers that still start through Tessiva Kestrove: " + display(file) + "\n";
  }
  for (const auto& folder : left.folders) out += "  " + display(folder) + "\n";
  for (const auto& backup : left.backups) {
    out += "  a copy the installer kept of an agent's file: " + display(backup) + "\n";
  }
  out += "To remove them too:\n";
  if (!hook_flags.empty()) out += "  kestrove uninstall" + hook_flags + "\n";
  if (!left.wrapped.empty()) out += "  kestrove uninstall --mcp\n";
  if (left.service_file) {
    if (left.mac) {
      out += "  launchctl bootout gui/$(id -u)/" + label + "\n";
      out += "  rm " + shell_word(*left.service_file) + "\n";
    } else {
      out += "  systemctl --user stop " + label + ".service\n";
      out += "  systemctl --user disable " + label + ".service\n";
      out += "  rm " + shell_word(*left.service_file) + "\n";
      out += "  systemctl --user daemon-reload\n";
    }
  }
  if (left.daemon_running && !left.service_running) {
    out += left.daemon_pid ? fmt::format("  kill {}\n", *left.daemon_pid)
                           : "  (stop `kestrove daemon` where it runs: Ctrl-C in its terminal)\n";
  }
  if (!left.folders.empty()) {
    out += "  rm -rf";
    for (const auto& folder : left.folders) out += " " + shell_word(folder);
    out += "\n";
  }
  if (!left.backups.empty()) {
    out += "  rm";
    for (const auto& backup : left.backups) out += " " + shell_word(backup);
    out += "\n";
  }
  return out;
}

}  // namespace kestrove::install
