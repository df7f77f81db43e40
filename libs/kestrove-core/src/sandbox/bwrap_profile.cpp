#include "kestrove_core/sandbox/bwrap_profile.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"

namespace kestrove_core::sandbox {

namespace {

struct HomeEntry {
  std::string_view path;  // under the home folder
  bool is_file;
};

constexpr HomeEntry kLinuxDenied[] = {
    // Browser profiles (Chromium's kin, Firefox's kin, Mozilla's mail client) and the desktop's
    // key stores.
    {".config/google-chrome", false},
    {".config/google-chrome-beta", false},
    {".config/google-chrome-unstable", false},
    {".config/chromium", false},
    {".config/BraveSoftware", false},
    {".config/microsoft-edge", false},
    {".config/microsoft-edge-beta", false},
    {".config/microsoft-edge-dev", false},
    {".config/vivaldi", false},
    {".config/opera", false},
    {".mozilla", false},
    {".librewolf", false},
    {".waterfox", false},
    {".floorp", false},
    {".thunderbird", false},
    {".local/share/keyrings", false},
    {".local/share/kwalletd", false},
    {".kde/share/apps/kwallet", false},
    {".gnupg", false},
    {".password-store", false},
    // What was typed at the shell's prompt. The AI apps' own sign-ins stay: the app inside
    // needs its own.
    {".bash_history", true},
    {".zsh_history", true},
    {".zhistory", true},
    {".histfile", true},
    {".sh_history", true},
    {".local/share/fish/fish_history", true},
    // Tokens of command-line tools.
    {".config/gh", false},
    {".netrc", true},
    {".git-credentials", true},
    {".npmrc", true},
    {".pypirc", true},
    {".cargo/credentials", true},
    {".cargo/credentials.toml", true},
    // Kestrove's own secrets: the dashboard token, the share-link keys, the phone bridge.
    {".config/tessiva/kestrove/dashboard-token", true},
    {".config/tessiva/kestrove/share-links.json", true},
    {".tessiva-talk/kestrove", false},
};

constexpr std::string_view kReadOnly[] = {
    // Kestrove: configuration, shims, audit log, state (undo store, recorder), app support
    // (the socket's folder).
    ".config/tessiva/kestrove",
    ".tessiva",
    "Library/Logs/Tessiva",
    ".local/state/tessiva",
    "Library/Application Support/Tessiva",
    // The agents' hook and tool settings; each agent's other state stays writable.
    ".claude/settings.json",
    ".claude/settings.local.json",
    ".codex/hooks.json",
    ".codex/config.toml",
    ".cursor/hooks.json",
    ".cursor/mcp.json",
    "Library/Application Support/Claude/claude_desktop_config.json",
    // Start-up files and folders whose programs run later on the person's behalf, and the
    // settings through which git and package managers run programs or pick where code comes
    // from.
    ".bashrc",
    ".bash_profile",
    ".bash_login",
    ".bash_aliases",
    ".bash_logout",
    ".profile",
    ".zshrc",
    ".zprofile",
    ".zshenv",
    ".zlogin",
    ".zlogout",
    ".xprofile",
    ".xsessionrc",
    ".xsession",
    ".xinitrc",
    ".pam_environment",
    ".config/environment.d",
    ".config/fish",
    ".config/autostart",
    ".config/autostart-scripts",
    ".config/plasma-workspace/env",
    ".config/systemd",
    ".local/share/systemd/user",
    ".tmux.conf",
    ".vimrc",
    ".vim",
    ".config/nvim",
    ".emacs",
    ".emacs.d/init.el",
    ".emacs.d/early-init.el",
    ".gitconfig",
    ".config/git",
    ".config/pip",
    ".pip",
    ".yarnrc",
    ".yarnrc.yml",
    ".condarc",
    ".cargo/config",
    ".cargo/config.toml",
    ".local/bin",
    "bin",
    "Library/LaunchAgents",
};

constexpr std::array<std::string_view, 9> kHiddenVariables = {
    "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SSH_AUTH_SOCK",
    "GPG_AGENT_INFO",           "TMUX",    "TMUX_PANE",       "STY"};

// What happens at a path, strongest last: a stronger kind wins when two meet at one path.
enum class Kind { KeepInPlace, ReadOnly, HideService, HideFolder, HideFile };

struct Mount {
  Kind kind;
  bool reachable_below_hidden = false;  // the socket's folder, even inside a hidden folder
};

bool hides(Kind k) { return k >= Kind::HideService; }

bool is_below(std::string_view child, std::string_view parent) {
  const auto c = paths::split(child);
  const auto p = paths::split(parent);
  return c.parts.size() > p.parts.size() && std::equal(p.parts.begin(), p.parts.end(),
                                                       c.parts.begin());
}

struct PathLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return paths::compare_paths(a, b) < 0;
  }
};
using Plan = std::map<std::string, Mount, PathLess>;

void put(Plan& plan, const std::string& path, Mount m) {
  auto [it, fresh] = plan.emplace(path, m);
  if (fresh) return;
  it->second.reachable_below_hidden |= m.reachable_below_hidden;
  if (m.kind > it->second.kind) it->second.kind = m.kind;
}

// Every folder above `real` except the root, bound onto itself: a mount point cannot be
// renamed or removed, so nobody inside can move a protected place aside and put another in
// its stead.
void keep_parents(Plan& plan, const std::string& real) {
  const auto parts = paths::split(real).parts;
  std::string at;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at += '/';
    at += parts[i];
    put(plan, at, {Kind::KeepInPlace});
  }
}

void add(Plan& plan, const Probe& probe, const std::string& path, Kind kind,
         bool reachable_below_hidden = false) {
  auto found = probe(path);
  if (!found || found->real.empty() || found->real.front() != '/') return;
  if (kind == Kind::HideFolder && !found->folder) kind = Kind::HideFile;
  if (kind == Kind::HideFile && found->folder) kind = Kind::HideFolder;
  if (kind == Kind::HideService && !found->folder) kind = Kind::HideFile;
  put(plan, found->real, {kind, reachable_below_hidden});
  keep_parents(plan, found->real);
}

void push(std::vector<std::string>& out, std::string_view option, const std::string& path) {
  out.emplace_back(option);
  out.push_back(path);
  out.push_back(path);
}

}  // namespace

std::vector<DeniedPath> linux_denied_paths(std::string_view home) {
  std::vector<DeniedPath> out;
  for (const HomeEntry& e : kLinuxDenied) out.push_back({paths::join(home, e.path), e.is_file});
  return out;
}

std::vector<std::string> read_only_paths(std::string_view home) {
  std::vector<std::string> out;
  for (std::string_view rel : kReadOnly) out.push_back(paths::join(home, rel));
  return out;
}

std::span<const std::string_view> hidden_variables() { return kHiddenVariables; }

std::vector<std::string> bwrap_arguments(const BwrapPlaces& places, const Probe& probe,
                                         std::span<const std::string> command) {
  Plan plan;
  for (const DeniedPath& d : places.denied) {
    add(plan, probe, d.path, d.is_file ? Kind::HideFile : Kind::HideFolder);
  }
  for (const DeniedPath& d : linux_denied_paths(places.home)) {
    add(plan, probe, d.path, d.is_file ? Kind::HideFile : Kind::HideFolder);
  }
  for (const std::string& p : read_only_paths(places.home)) add(plan, probe, p, Kind::ReadOnly);
  for (const std::string& p : places.read_only) add(plan, probe, p, Kind::ReadOnly);
  for (const std::string& p : places.hidden_services) add(plan, probe, p, Kind::HideService);
  // The socket itself may come and go with the daemon: its folder is what stays in place,
  // read-only so that nobody inside can put a listener of their own at its name.
  const std::string socket_folder = paths::lexical_normalize(paths::join(places.socket, ".."));
  add(plan, probe, socket_folder, Kind::ReadOnly, true);

  // Outer mounts first (the map's order), as bubblewrap takes each source from the file
  // system as it was outside: a later mount of a parent would cover what came before it.
  // What lies inside a hidden place stays hidden, and nothing inside a read-only place is
  // made writable again.
  std::vector<std::string> out = {"--unshare-user", "--unshare-pid", "--disable-userns",
                                  "--cap-drop",     "ALL",           "--bind",
                                  "/",              "/",             "--dev-bind",
                                  "/dev",           "/dev",          "--proc",
                                  "/proc"};
  std::vector<std::pair<std::string, Kind>> outer;
  for (const auto& [path, mount] : plan) {
    bool skip = false;
    for (const auto& [above, kind] : outer) {
      if (!is_below(path, above)) continue;
      if (hides(kind) && !(mount.reachable_below_hidden && kind == Kind::HideService)) skip = true;
      if (kind == Kind::ReadOnly && mount.kind == Kind::KeepInPlace) skip = true;
    }
    if (skip) continue;
    outer.emplace_back(path, mount.kind);
    switch (mount.kind) {
      case Kind::KeepInPlace:
        // Device files below /dev must stay usable (a plain bind turns them off).
        push(out, path == "/dev" || is_below(path, "/dev") ? "--dev-bind" : "--bind", path);
        break;
      case Kind::ReadOnly:
        push(out, "--ro-bind", path);
        break;
      case Kind::HideService:
        out.insert(out.end(), {"--tmpfs", path});
        break;
      case Kind::HideFolder:
        out.insert(out.end(), {"--tmpfs", path, "--remount-ro", path});
        break;
      case Kind::HideFile:
        out.insert(out.end(), {"--ro-bind", places.deny_file, path});
        break;
    }
  }
  for (std::string_view name : kHiddenVariables) out.insert(out.end(), {"--unsetenv", std::string(name)});
  out.insert(out.end(), {"--setenv", "KESTROVE_SANDBOX", "bwrap"});
  out.insert(out.end(), {"--seccomp", std::to_string(places.seccomp_fd), "--"});
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

std::string bwrap_fail_closed_message(std::string_view name) {
  return "Refusing to start `" + std::string(name) +
         "` without bubblewrap. Use hooks-only protection (Partly protected) on this computer.";
}

}  // namespace kestrove_core::sandbox
