#pragma once
// The `setup` command: connects every detected agent, installs the daemon's launch agent and,
// unless the daemon answering is already the current program, restarts it and waits for it.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::setup {

// NoManager: the service is written but no user service manager answers to start it.
enum class HelperState { Running, Installed, Failed, NoManager };

// "running", "installed", "failed", "no service manager"
std::string_view helper_text(HelperState state);

struct SetupReport {
  std::vector<std::string> protected_;  // display names of every connected agent
  std::vector<std::string> newly;       // those not connected before this run
  HelperState helper = HelperState::Failed;
  std::optional<std::string> service_file;  // none when the daemon was current already
  // Whether an approval interface was subscribed when the daemon answered (not in the JSON):
  // without one every ask is denied, so the text names what to start.
  bool approver = true;
};

// Pretty, with a final newline; throws the encoder's error for a path that is not UTF-8.
std::string report_json(const SetupReport& report);
std::string report_text(const SetupReport& report);

// Whether a daemon stamp's text names `program` (compared as paths) with exactly the size and
// modification time the program file has now. The stamp's pid is not compared.
bool stamp_is_current(std::string_view stamp_text, const std::string& program);

// Whether an existing launch agent file is kept as it is: its program is an existing regular
// file outside the app bundle (the app writes the same service with its own values).
bool keep_launch_agent(std::string_view plist_text);

// The command; returns the exit code (1 when setup could not finish or the daemon did not
// start, also when no service manager could start it).
int run(bool json, bool no_start, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace kestrove::setup
