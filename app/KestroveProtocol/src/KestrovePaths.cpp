/*
 * Works out where things live for the app: its folders and files under the home directory, the
 * command-line program, and the record left by the daemon. The path functions only build strings
 * from Env, so they can name files that do not exist; ensureDirectory, isExecutable and the daemon
 * functions are the ones that touch the disk. The program lookup combines copies beside the app,
 * KESTROVE_BIN and the search path, in an order that depends on whether the app runs from a
 * bundle. Smaller parts build version text, list folders to guard and decide whether the app
 * should be moved.
 */
#include "KestroveProtocol/KestrovePaths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"

#ifndef KESTROVE_APP_VERSION
// Used only when the build does not define the value itself; the same holds for the two below.
#define KESTROVE_APP_VERSION "0.1.0"
#endif
#ifndef KESTROVE_APP_BUILD
#define KESTROVE_APP_BUILD ""
#endif
#ifndef KESTROVE_APP_COMMIT
#define KESTROVE_APP_COMMIT ""
#endif

namespace KestroveProtocol {

namespace {

// Turns an empty build value into none, so fullVersion leaves that part out.
std::optional<std::string> nonEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Works on the text alone: "/a/B.app/exe" gives "/a/B.app", "/exe" gives "/" and a bare "exe"
// gives ".".
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

BundleInfo BundleInfo::current() {
  return {nonEmpty(KESTROVE_APP_VERSION), nonEmpty(KESTROVE_APP_BUILD),
          nonEmpty(KESTROVE_APP_COMMIT)};
}

namespace KestrovePaths {

std::optional<std::string> env(const Env& env, std::string_view name) { return env.value(name); }

// Leaves exactly one slash at the seam when the base ends in at most one: "/a/" and "/b" give
// "/a/b". Leading slashes are removed from `relative`, so an absolute one is still placed under
// the base. An empty base gives a path from the root.
std::string join(std::string_view base, std::string_view relative) {
  std::string out(base);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return out;
}

std::vector<std::string> searchFolders(const Env& env) {
  std::string path = env.value("PATH").value_or(std::string(defaultSearchPath));
  std::vector<std::string> folders;
  std::size_t start = 0;
  // The `<=` lets the last entry be handled when no colon follows it. Empty entries are skipped:
  // "::/x:" gives only "/x". By convention an empty PATH entry means the working folder, which is
  // therefore not searched.
  while (start <= path.size()) {
    auto colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    if (colon > start) folders.push_back(path.substr(start, colon - start));
    start = colon + 1;
  }
  return folders;
}

std::string homeDirectory(const Env& env) { return env.home(); }
std::string supportDirectory(const Env& e) {
  return join(homeDirectory(e), "Library/Application Support/Tessiva");
}
std::string logsDirectory(const Env& e) { return join(homeDirectory(e), "Library/Logs/Tessiva"); }
std::string auditDirectory(const Env& e) {
  // The variable names the audit folder itself, so no "kestrove" part is added to it.
  if (auto dir = e.value("KESTROVE_STATE_DIR")) return *dir;
  return join(logsDirectory(e), "kestrove");
}
std::string auditLogURL(const Env& e) { return join(auditDirectory(e), "audit.jsonl"); }
std::string stateDirectory(const Env& e) {
  return join(homeDirectory(e), ".local/state/tessiva/kestrove");
}
std::string userConfigDirectory(const Env& e) {
  return join(homeDirectory(e), ".config/tessiva/kestrove");
}
std::string userPolicyURL(const Env& e) { return join(userConfigDirectory(e), "policy.yaml"); }
std::string launchAgentDirectory(const Env& e) {
  return join(homeDirectory(e), "Library/LaunchAgents");
}
std::string launchAgentPlistURL(const Env& e) {
  return join(launchAgentDirectory(e), launchAgentPlistName);
}
std::string pauseStateURL(const Env& e) { return join(supportDirectory(e), "menubar-pause.json"); }
std::string settingsURL(const Env& e) { return join(supportDirectory(e), "menubar-settings.json"); }
std::string socketPath(const Env& e) { return JsonLinesClient::defaultSocketPath(e); }

std::vector<std::string> mcpConfigCandidates(const Env& e) {
  std::string home = homeDirectory(e);
  return {join(home, "Library/Application Support/Claude/claude_desktop_config.json"),
          join(home, ".claude.json"), join(home, ".cursor/mcp.json"),
          join(home, ".codex/config.toml"),
          join(home, ".config/Claude/claude_desktop_config.json")};
}

tl::expected<void, std::error_code> ensureDirectory(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tl::unexpected(ec);
  // Checked separately because create_directories reports no error for a path that already exists,
  // so success alone does not prove that a folder is there.
  if (!std::filesystem::is_directory(folder, ec)) {
    return tl::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

bool isExecutable(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a program counts. The regular-file test is needed because
  // folders usually carry the execute bit too and would pass access.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Only lists places, best first, without checking that anything is there. For "/a/B.app/exe" the
// last one is "/a/kestrove", beside the bundle.
std::vector<std::string> bundledBinaryCandidates(const Host& host) {
  if (!host.executable) return {};
  std::string bundle = parentOf(*host.executable);
  return {join(bundle, "kestrove"), join(bundle, "Contents/MacOS/kestrove"),
          join(bundle, "Contents/Resources/kestrove"), join(parentOf(bundle), "kestrove")};
}

// Inside a bundle: the app's copy, then KESTROVE_BIN, then the search path. Outside one,
// KESTROVE_BIN comes before the app's copy. None means no executable file was found in any of
// them.
std::optional<std::string> agentKestroveBinary(const Host& host) {
  std::optional<std::string> appCopy;
  for (const auto& candidate : bundledBinaryCandidates(host)) {
    if (isExecutable(candidate)) {
      appCopy = candidate;
      break;
    }
  }
  // The folder that directly holds the app's file must end in ".app" to count as a bundle.
  bool realBundle =
      host.executable && std::filesystem::path(parentOf(*host.executable)).extension() == ".app";
  if (realBundle && appCopy) return appCopy;
  // A KESTROVE_BIN that is not an executable file is passed over, and the search goes on.
  if (auto bin = host.env.value("KESTROVE_BIN"); bin && isExecutable(*bin)) return bin;
  if (appCopy) return appCopy;
  for (const auto& folder : searchFolders(host.env)) {
    std::string candidate = join(folder, "kestrove");
    if (isExecutable(candidate)) return candidate;
  }
  return std::nullopt;
}

// Version 0.1.0 with build 12 and commit abc gives "0.1.0 · build 12 · abc". A build equal to the
// version is left out, as it would only repeat it.
std::string fullVersion(const BundleInfo& info) {
  std::vector<std::string> parts = {info.shortVersion.value_or(std::string(appVersion))};
  if (info.build && *info.build != parts.front()) parts.push_back("build " + *info.build);
  if (info.commit) parts.push_back(*info.commit);
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  }
  return out;
}

bool hasFullDiskAccess(const Host& host) {
  // Without a way to test, the answer is no access.
  if (!host.canReadProtected) return false;
  return host.canReadProtected(
      join(homeDirectory(host.env), "Library/Application Support/com.apple.TCC/TCC.db"));
}

// All or nothing except for the pid: the path, length and time must be present and well formed, or
// there is no stamp. A missing or unreadable pid just stays empty.
std::optional<DaemonStamp> readDaemonStamp(const Env& e) {
  auto text = kestrove_core::paths::read_regular_file(join(stateDirectory(e), "daemon.json"));
  if (!text) return std::nullopt;
  auto doc = ProtocolJSON::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json* pid = member(*doc, "pid");
  const Json* exe = member(*doc, "exe");
  const Json* len = member(*doc, "exe_len");
  const Json* mtime = member(*doc, "exe_mtime");
  if (!exe || !exe->is_string() || !len || !len->is_number() || !mtime || !mtime->is_number()) {
    return std::nullopt;
  }
  // The number test above also lets fractions through; readInt64 refuses them, so a length of 12.5
  // means no stamp.
  auto size = readInt64(*len);
  auto seconds = readInt64(*mtime);
  if (!size || !seconds) return std::nullopt;
  DaemonStamp stamp{std::nullopt, exe->get<std::string>(), *size, *seconds};
  if (pid && pid->is_number()) {
    if (auto number = readInt64(*pid)) stamp.pid = *number;
  }
  return stamp;
}

// True only when the stamp names this program and the file on disk still has the recorded size and
// time. Anything that cannot be read counts as not current.
bool daemonIsCurrent(const Env& e, const std::string& binary) {
  auto stamp = readDaemonStamp(e);
  if (!stamp) return false;
  // Links are resolved so that a daemon started through a link and one started directly compare
  // equal. If that fails, the path is used as given.
  std::string resolved = kestrove_core::paths::real_path(binary).value_or(binary);
  if (stamp->exe != resolved && stamp->exe != binary) return false;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return false;
  // Only whole seconds are compared, since the stamp stores the time as an integer.
  return static_cast<std::int64_t>(st.st_size) == stamp->exeLength &&
         static_cast<std::int64_t>(st.st_mtim.tv_sec) == stamp->exeModified;
}

}  // namespace KestrovePaths

namespace OnboardingFolders {
std::string sshPath(const Env& e) { return KestrovePaths::join(e.home(), ".ssh"); }
std::string passwordsPath(const Env& e) { return e.home(); }
std::string cloudPath(const Env& e) { return KestrovePaths::join(e.home(), ".aws"); }
std::string documentsPath(const Env& e) { return KestrovePaths::join(e.home(), "Documents"); }
std::string envGlob(const Env& e) { return KestrovePaths::join(e.home(), ".env"); }
// Takes the platform as a parameter, so both answers can be had on either system; the one-argument
// defaultGuardPaths fills it in from UIStrings.
std::string keychainsPath(const Env& e, bool mac) {
  return mac ? std::string("/Library/Keychains")
             : KestrovePaths::join(e.home(), ".local/share/keyrings");
}
std::vector<std::string> defaultGuardPaths(const Env& e, bool mac) {
  return {e.home(), sshPath(e), envGlob(e), cloudPath(e), keychainsPath(e, mac), "/etc"};
}
std::vector<std::string> defaultGuardPaths(const Env& e) {
  return defaultGuardPaths(e, UIStrings::macDesktop());
}
}  // namespace OnboardingFolders

namespace MovePrompt {
// Compares text only and goes by the first rule that matches. Apps in either Applications folder
// stay; those in Downloads, on the Desktop, on a mounted volume or in a macOS translocation folder
// should move; anywhere else is left alone.
bool needsMove(std::string_view bundlePath, std::string_view home) {
  auto startsWith = [&](const std::string& prefix) { return bundlePath.starts_with(prefix); };
  std::string homeText(home);
  // The closing slash makes this match whole folder names, so "/ApplicationsOld/X.app" does not
  // count as installed.
  if (startsWith("/Applications/")) return false;
  if (startsWith(homeText + "/Applications/")) return false;
  if (bundlePath.find("/AppTranslocation/") != std::string_view::npos || startsWith("/Volumes/")) {
    return true;
  }
  if (startsWith(homeText + "/Downloads/")) return true;
  return startsWith(homeText + "/Desktop/");
}
}  // namespace MovePrompt

}  // namespace KestroveProtocol
