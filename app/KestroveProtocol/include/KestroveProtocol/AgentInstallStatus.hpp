#pragma once
// For each supported agent: is it on this machine, and is the hook installed in it. Read from
// the health report's hook lines and the file system; nothing is changed.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/DoctorReport.hpp"
#include "KestroveProtocol/Host.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

struct AgentInstallRow {
  enum class Kind { cursor, claude, codex, mcp };

  std::string id;
  std::string title;
  bool detected = false;
  bool installed = false;
  std::string message;
  Kind kind = Kind::cursor;

  // "Connected to <title>", "Not on this Mac" or "Not connected to <title>".
  std::string statusLabel() const;
  bool operator==(const AgentInstallRow&) const = default;
};

template <>
struct RawTextTable<AgentInstallRow::Kind> {
  static constexpr std::string_view typeName = "AgentInstallRow.Kind";
  static constexpr std::array<std::string_view, 4> names = {"cursor", "claude", "codex", "mcp"};
};

namespace AgentInstallStatus {

// Always four rows: cursor, claude, codex, mcp.
std::vector<AgentInstallRow> load(const Host& host, const std::optional<DoctorReport>& doctor);
// The agent's app in /Applications or ~/Applications, its command on the search folders, or
// its settings file or that file's folder below the home folder. For mcp: any MCP client
// configuration file.
bool isPresent(const Host& host, AgentInstallRow::Kind kind, std::string_view configRelative);
// An executable `name` in PATH's folders, then /usr/local/bin, /opt/homebrew/bin, /usr/bin,
// /bin, each folder tried once.
bool commandExists(const Env& env, std::string_view name);

}  // namespace AgentInstallStatus
}  // namespace KestroveProtocol
