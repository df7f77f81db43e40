#pragma once
// Running the command-line program: find it, give it the app's environment, wait for it and
// keep both output streams. A started run always answers a CliResult, whatever its status;
// CliError is only for a run that never started. Runs have no time-out and block their
// caller, so the app runs them off its main thread.

#include <map>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "KestroveProtocol/Host.hpp"

namespace KestroveProtocol {

struct CliResult {
  int exitCode = 0;
  std::string stdoutText;  // not UTF-8: empty
  std::string stderrText;  // not UTF-8: empty

  bool ok() const { return exitCode == 0; }
  // Both streams trimmed; joined by a line break when both hold text.
  std::string combined() const;
  bool operator==(const CliResult&) const = default;
};

class CliError {
 public:
  enum class Kind { spawnFailed, binaryMissing };
  static CliError spawnFailed(std::string reason) { return {Kind::spawnFailed, std::move(reason)}; }
  static CliError binaryMissing() { return {Kind::binaryMissing, {}}; }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  // "Could not run Tessiva Kestrove. <reason>" or the reinstall sentence.
  std::string description() const;
  bool operator==(const CliError&) const = default;

 private:
  CliError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

using CliRun = tl::expected<CliResult, CliError>;

// A child of the program, set up but not started, for callers that do not wait for it.
struct ChildProcess {
  std::string executable;
  std::vector<std::string> arguments;  // without the program name
  std::map<std::string, std::string, std::less<>> environment;
};

namespace KestroveCli {

// The app's whole environment with HOME, KESTROVE_SOCK and (when set) KESTROVE_STATE_DIR
// made explicit, so a child always meets the app's socket and folders.
std::map<std::string, std::string, std::less<>> environment(const Env& env);
CliRun run(const Host& host, const std::vector<std::string>& arguments,
           const std::optional<std::string>& cwd = std::nullopt);
CliRun runBinary(const Host& host, const std::string& path,
                 const std::vector<std::string>& arguments,
                 const std::optional<std::string>& cwd = std::nullopt);
std::optional<ChildProcess> process(const Host& host, const std::vector<std::string>& arguments);

}  // namespace KestroveCli

namespace CommandLineInstaller {

// KESTROVE_CLI_DIR when set and not empty, else "/usr/local/bin".
std::string destinationDirectory(const Env& env);
// Copies the app's program to the destination folder as "kestrove" with mode 0755. The copy
// is made beside the destination and renamed over it, so an old copy stays in place until
// the new one is complete. Answers the installed path.
tl::expected<std::string, CliError> install(const Host& host);

}  // namespace CommandLineInstaller

namespace ShareLink {
// The text `url` of the JSON object that `dashboard --link --json` prints; none otherwise.
std::optional<std::string> url(std::string_view output);
}  // namespace ShareLink

}  // namespace KestroveProtocol
