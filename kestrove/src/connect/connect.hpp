#pragma once
// Connecting detected agents (their hook, the MCP wrapper, or the app's protection switch),
// the auto-connect pass, and the `connect` command behind the first-run consent and the agent
// settings of the menu-bar app.

#include <iostream>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "agents/protection.hpp"
#include "connect/detect.hpp"
#include "connect/prefs.hpp"
#include "integration/hook_installer.hpp"
#include "launcher/sandbox_status.hpp"

namespace kestrove::connect {

// Keeps in `known` and `disconnected` only the ids detected now, so a removed agent that comes
// back counts as new. Changes `prefs` in memory only.
tl::expected<void, Error> forget_missing(const std::string& home, Prefs& prefs);

// Connects one agent; true when it was not connected before the call.
tl::expected<bool, Error> connect_agent(const std::string& home, const Found& found);

struct ConnectedAll {
  std::vector<std::string> protected_;  // display names of every agent connected
  std::vector<std::string> newly;       // those not connected before
};

// Setup's connection of everything detected: records consent, forgets earlier disconnects
// and saves the prefs when every agent was connected. Reads HOME itself.
tl::expected<ConnectedAll, Error> connect_all();

struct PassResult {
  std::vector<Found> connected;            // newly connected by this pass
  std::vector<std::string> notifications;  // "Now protecting {}" per newly connected agent
};

// The automatic connection of agents new since the last run (nothing without consent).
// Updates `prefs` in memory; the caller saves them.
tl::expected<PassResult, Error> auto_connect(const std::string& home, Prefs& prefs);

struct Report {
  bool consented = false;
  bool auto_protect_new = true;
  bool need_consent = false;
  std::vector<Found> connected;
  std::vector<std::string> notifications;
  // With --status: whether AI command-line apps run inside the sandbox.
  std::optional<sandbox::SandboxSentence> sandbox;
  // With --status: the configured MCP servers that do not start through the proxy.
  std::optional<std::vector<std::string>> unproxied_mcp;
};

std::string report_json(const Report& report);  // pretty, with a final newline
// The detected agents that are connected, in detection order: a hook when the agent's settings
// hold ours (`hooks`, as the installer inspected them), another kind when it is known and not
// disconnected.
std::vector<Found> report_status(const std::vector<Found>& detected, const Prefs& prefs,
                                 const std::vector<install::HookInspection>& hooks);

// What `--disconnect ID` did, as it is for that kind of app.
std::string disconnect_text(const std::string& id);

void print_report(const Report& report, bool json, std::ostream& out = std::cout);
// `--status` as text: consent, what happens to new apps, which apps are protected (the
// reading every status command prints) and the MCP servers that start around the proxy.
std::string status_text(const Report& report, const std::vector<agents::AppProtection>& apps);

// The `connect` command; returns the exit code.
int run(bool consent, const std::optional<std::string>& auto_protect,
        const std::optional<std::string>& disconnect, bool status, bool json,
        std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace kestrove::connect
