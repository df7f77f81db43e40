#pragma once
// `kestrove doctor`: one check each for the running program, every agent's hook, the merged
// policy, the audit log's chain and the approval daemon, as text lines or one JSON document.
// It writes no file of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "agents/protection.hpp"
#include "common/install_error.hpp"
#include "integration/hook_installer.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::doctor {

using kestrove_core::json::Json;

// Ordered: the report's status is the worst of its checks.
enum class Status { Ok, Warning, Error };

struct Check {
  Status status = Status::Ok;
  std::string message;
};

struct HookCheck {
  std::string agent;  // "claude", "cursor", "codex"
  std::string path;
  std::string message;
  Status status = Status::Ok;
};

struct DoctorReport {
  std::uint32_t schema_version = 1;
  Status status = Status::Ok;
  Check binary;
  std::vector<HookCheck> hooks;  // claude, cursor, codex
  Check policy;
  Check audit_log;
  Check daemon;
  // Only when a watched folder is not recorded, or is polled for want of file events.
  std::optional<Check> recorder;
  // Only when an AI app's MCP settings file cannot be read as its format: setup and
  // `install --mcp` stop at it, so the file is named here.
  std::optional<Check> mcp_files;
  // Only when a copy of the record of verified updates and remote configuration is damaged.
  std::optional<Check> signed_floor;
  // Whether AI command-line apps can run, and do run, inside the sandbox.
  Check sandbox;
  // Known AI programs of this home running now with the hooks alone.
  std::uint32_t agents_outside_sandbox = 0;
  // Whether every configured local MCP server starts through the proxy.
  Check mcp;
  // Which AI apps are protected, read as every status command reads it.
  Check protection;
  std::vector<agents::AppProtection> apps;
};

// The JSON forms the menu-bar app reads.
Json to_json(Status status);
Json to_json(const Check& check);
Json to_json(const HookCheck& check);
Json to_json(const DoctorReport& report);

// The MCP line from the configured servers that do not start through the proxy.
Check mcp_check(const std::vector<std::string>& unproxied);

// One hook line from the installer's inspection.
HookCheck hook_check(const install::HookInspection& inspection, bool chosen_off = false);

// The inputs every check works from, gathered before any check runs.
struct Doctor {
  std::string home;
  std::string program;  // absolute, links resolved
  std::string cwd;
  std::optional<std::string> xdg_state_home;
  std::optional<std::string> state_dir;
  std::string socket_path;

  // Fails with "HOME is not set", "cannot locate the current kestrove binary", "cannot resolve
  // the current kestrove binary" or "cannot locate the current directory".
  static tl::expected<Doctor, install::Error> from_env();
  // Never fails: every problem is a check's warning or error.
  DoctorReport examine() const;
};

// "[OK   ] Label: message": the tag padded to five characters; a coloured tag is longer than
// that and never padded.
std::string status_line(std::string_view label, Status status, std::string_view message,
                        bool colour);
void print_status(std::string_view label, Status status, std::string_view message, bool colour);

// Runs the command; true when the process must exit with status 1.
bool run(bool json);

}  // namespace kestrove::doctor
