#include "integration/leftovers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

#include "kestrove_audit/paths.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/desktop.hpp"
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

}  // namespace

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
  if (exists(service_file)) left.service_file = service_file;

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
  if (!left.daemon_running && !left.service_file && left.folders.empty()) return "";
  const std::string label(setup::kLaunchAgentLabel);
  std::string out = "\nStill here (uninstall takes out only the hooks and the MCP wrapping):\n";
  if (left.daemon_running) out += "  the approval daemon, running\n";
  if (left.service_file) {
    out += fmt::format("  its {} that starts it at login: {}\n",
                       left.mac ? "launch agent" : "user unit", display(*left.service_file));
  }
  for (const auto& folder : left.folders) out += "  " + display(folder) + "\n";
  out += "To remove them too:\n";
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
  } else if (left.daemon_running) {
    out += left.daemon_pid ? fmt::format("  kill {}\n", *left.daemon_pid)
                           : "  (stop `kestrove daemon` where it runs: Ctrl-C in its terminal)\n";
  }
  if (!left.folders.empty()) {
    out += "  rm -rf";
    for (const auto& folder : left.folders) out += " " + shell_word(folder);
    out += "\n";
  }
  return out;
}

}  // namespace kestrove::install
