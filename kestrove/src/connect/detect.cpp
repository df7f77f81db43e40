#include "connect/detect.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "integration/hook_installer.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "recorder/processes.hpp"

namespace kestrove::connect {

namespace fs = std::filesystem;
using kestrove_core::paths::join;

namespace {

constexpr std::array<std::string_view, 4> kMcpFiles = {
    "Library/Application Support/Claude/claude_desktop_config.json", ".claude.json",
    ".cursor/mcp.json", ".codex/config.toml"};

constexpr std::array<std::string_view, 4> kFixedCommandFolders = {
    "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

bool stat_ok(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool lstat_ok(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Bundle identifiers of the ".app" entries directly in each root; unreadable ones skipped.
std::set<std::string, std::less<>> bundle_ids_in(const std::vector<std::string>& roots) {
  std::set<std::string, std::less<>> ids;
  for (const std::string& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& entry = it->path();
      if (entry.extension() != ".app") continue;
      if (auto id = kestrove::recorder::bundle_id_of(entry.string())) ids.insert(*id);
    }
  }
  return ids;
}

bool any_root_holds(const std::vector<std::string>& roots,
                    std::initializer_list<std::string_view> names) {
  for (const std::string& root : roots) {
    for (std::string_view name : names) {
      if (lstat_ok(join(root, name))) return true;
    }
  }
  return false;
}

bool add_unique(std::vector<Found>& found, Found item) {
  // An app whose hook was found already is that agent (Claude Code's hook and its `claude`
  // program): listed once, or it would read as connected and not connected at once.
  for (const Found& f : found) {
    if (f.id == item.id || (f.kind == "hook" && f.name == item.name)) return false;
  }
  found.push_back(std::move(item));
  return true;
}

}  // namespace

std::string config_dir(const std::string& home) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  auto paths =
      kestrove_core::policy::loader::Paths::make(home, ec ? std::string(".") : cwd.string());
  if (paths.user) {
    fs::path parent = fs::path(*paths.user).parent_path();
    if (!parent.empty()) return parent.string();
  }
  return join(home, ".config/tessiva/kestrove");
}

std::vector<std::string> application_roots(const std::string& home) {
  const char* root = std::getenv("KESTROVE_APPS_ROOT");
  if (root && *root && kestrove_core::text::is_utf8(root)) return {root};
  return {"/Applications", join(home, "Applications")};
}

std::vector<std::string> command_folders(const std::optional<std::string>& path_env) {
  std::vector<std::string> candidates(kFixedCommandFolders.begin(), kFixedCommandFolders.end());
  if (path_env && kestrove_core::text::is_utf8(*path_env)) {
    std::string_view rest = *path_env;
    for (;;) {
      std::size_t colon = rest.find(':');
      candidates.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<std::string> out;
  for (const std::string& folder : candidates) {
    bool seen = false;
    for (const std::string& earlier : out)
      seen = seen || kestrove_core::paths::same_path(earlier, folder);
    if (!seen) out.push_back(folder);
  }
  return out;
}

bool command_on_path(std::string_view name, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string path = folder.empty() ? std::string(name) : join(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

tl::expected<std::vector<Found>, Error> detect(const std::string& home) {
  auto installer = kestrove::install::Installer::from_env();
  if (!installer) return tl::unexpected(installer.error());
  std::vector<Found> found;
  for (const auto& inspection : installer->inspect_hooks()) {
    if (!inspection.detected) continue;
    found.push_back({std::string(install::id(inspection.agent)),
                     std::string(install::display_name(inspection.agent)), "hook"});
  }

  for (std::string_view file : kMcpFiles) {
    if (stat_ok(join(home, file))) {
      found.push_back({"mcp", "AI tools", "mcp"});
      break;
    }
  }

  std::vector<std::string> roots = application_roots(home);
  std::optional<std::set<std::string, std::less<>>> bundles;  // read once, when a row needs it
  // Set to anything, even empty, KESTROVE_APPS_ROOT keeps detection to the given folder.
  bool command_test = std::getenv("KESTROVE_APPS_ROOT") == nullptr;
  std::optional<std::vector<std::string>> folders;
  for (const auto& row : *kestrove_core::protect::builtin_agents()) {
    bool hit = false;
    if (!row.bundle_ids.empty() || !row.host_bundle_ids.empty()) {
      if (!bundles) bundles = bundle_ids_in(roots);
      for (const auto& list : {row.bundle_ids, row.host_bundle_ids}) {
        for (const std::string& id : list) hit = hit || bundles->count(id) > 0;
      }
    }
    if (!hit && command_test && !row.cli_names.empty()) {
      if (!folders) {
        const char* path = std::getenv("PATH");
        folders = command_folders(path ? std::optional<std::string>(path) : std::nullopt);
      }
      for (const std::string& name : row.cli_names) hit = hit || command_on_path(name, *folders);
    }
    if (!hit && row.id == "github-copilot-vscode") {
      hit = any_root_holds(roots, {"Visual Studio Code.app", "Code.app"});
    }
    if (!hit && row.id == "windsurf") hit = any_root_holds(roots, {"Windsurf.app"});
    if (hit) add_unique(found, {row.id, row.display_name, "app"});
  }
  return found;
}

}  // namespace kestrove::connect
