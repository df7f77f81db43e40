#pragma once
// Every folder and file the app shares with the command-line program, where the program
// itself is found, and the file-system checks the app makes. Everything is computed afresh
// from the environment on each call; only ensureDirectory creates anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/Host.hpp"

namespace KestroveProtocol {

// The app's version keys, from the build's constants.
struct BundleInfo {
  std::optional<std::string> shortVersion;  // "0.1.0"
  std::optional<std::string> build;
  std::optional<std::string> commit;
  // The values this build was made with.
  static BundleInfo current();
};

namespace KestrovePaths {

inline constexpr std::string_view appVersion = "0.1.0";
inline constexpr std::string_view launchAgentLabel = "com.tessiva.kestrove";
inline constexpr std::string_view launchAgentPlistName = "com.tessiva.kestrove.plist";
// Searched for the program when PATH is unset or empty.
inline constexpr std::string_view defaultSearchPath =
    "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin";

// The variable only when it is set and not empty.
std::optional<std::string> env(const Env& env, std::string_view name);
// `base` and `relative` joined with exactly one slash.
std::string join(std::string_view base, std::string_view relative);
// PATH (or the default) split at ":" without empty entries.
std::vector<std::string> searchFolders(const Env& env);

std::string homeDirectory(const Env& env);
std::string supportDirectory(const Env& env);
std::string logsDirectory(const Env& env);
// KESTROVE_STATE_DIR when set and not empty, else home + "Library/Logs/Tessiva/kestrove".
std::string auditDirectory(const Env& env);
std::string auditLogURL(const Env& env);
std::string stateDirectory(const Env& env);
std::string userConfigDirectory(const Env& env);
std::string userPolicyURL(const Env& env);
std::string launchAgentDirectory(const Env& env);
std::string launchAgentPlistURL(const Env& env);
std::string pauseStateURL(const Env& env);
std::string settingsURL(const Env& env);
std::string socketPath(const Env& env);
// The five MCP client configuration files, whether they exist or not.
std::vector<std::string> mcpConfigCandidates(const Env& env);

// Creates the folder and its missing parents; an existing folder is success.
tl::expected<void, std::error_code> ensureDirectory(const std::string& folder);

// A regular file (links followed) that this user may execute.
bool isExecutable(const std::string& path);
// Beside and inside the app: its program's folder + "kestrove", then the bundle's
// Contents/MacOS and Contents/Resources, then the folder holding the bundle. The app is not
// a bundle here, so the bundle is the program's folder. Empty when the program is unknown.
std::vector<std::string> bundledBinaryCandidates(const Host& host);
// The app's copy when the app runs as a real ".app" bundle; else KESTROVE_BIN when it is
// executable; else the app's copy; else "kestrove" on the search path.
std::optional<std::string> agentKestroveBinary(const Host& host);

// "0.1.0", then "build N" when the build differs, then the commit, joined with " · ".
std::string fullVersion(const BundleInfo& info = BundleInfo::current());
// Whether the person's privacy database can be read.
bool hasFullDiskAccess(const Host& host);
// What the serving daemon recorded of itself in daemon.json.
struct DaemonStamp {
  std::optional<std::int64_t> pid;  // none when missing or not a whole number
  std::string exe;
  std::int64_t exeLength = 0;
  std::int64_t exeModified = 0;  // seconds
};
// The stamp; none when the file is missing or one of the program's three fields is.
std::optional<DaemonStamp> readDaemonStamp(const Env& env);
// Whether daemon.json names `binary` (or the file it links to) with its present size and
// modification time.
bool daemonIsCurrent(const Env& env, const std::string& binary);

}  // namespace KestrovePaths

namespace OnboardingFolders {
std::string sshPath(const Env& env);
std::string passwordsPath(const Env& env);
std::string cloudPath(const Env& env);
std::string documentsPath(const Env& env);
std::string envGlob(const Env& env);
// Where the desktop keeps saved passwords: the system keychains on macOS, the login keyrings
// in the home folder on a freedesktop system (which has no /Library at all).
std::string keychainsPath(const Env& env, bool macDesktop);
// The home folder, ~/.ssh, ~/.env, ~/.aws, the saved passwords' folder, /etc; the second form
// for this computer's desktop.
std::vector<std::string> defaultGuardPaths(const Env& env, bool macDesktop);
std::vector<std::string> defaultGuardPaths(const Env& env);
}  // namespace OnboardingFolders

namespace MovePrompt {
// Whether the app at `bundlePath` should offer to move itself into an Applications folder.
bool needsMove(std::string_view bundlePath, std::string_view home);
}  // namespace MovePrompt

}  // namespace KestroveProtocol
