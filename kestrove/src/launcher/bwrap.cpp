#include "launcher/bwrap.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "kestrove_audit/paths.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/process.hpp"
#include "launcher/sandbox.hpp"
#include "launcher/seccomp_filter.hpp"
#include "undo/store.hpp"

namespace kestrove::sandbox {

namespace {

namespace ks = kestrove_core::sandbox;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

std::string bwrap_refusal_for(const std::string& program) {
  auto name = kestrove_core::paths::file_name(program);
  const bool shown = name && kestrove_core::text::is_utf8(*name);
  return ks::bwrap_fail_closed_message(shown ? *name : std::string_view("agent"));
}

// The person's session services: the runtime folder (session bus, service manager, key and
// display sockets), terminal multiplexer servers, the X11 sockets and cookie, the SSH agent.
std::vector<std::string> session_services(const std::string& home) {
  const std::string uid = std::to_string(::getuid());
  std::vector<std::string> out = {"/run/user/" + uid,
                                  kestrove_core::paths::join(env("TMUX_TMPDIR").value_or("/tmp"),
                                                             "tmux-" + uid),
                                  "/run/screen",
                                  "/var/run/screen",
                                  "/tmp/screens",
                                  "/tmp/uscreens",
                                  "/tmp/.X11-unix",
                                  kestrove_core::paths::join(home, ".Xauthority")};
  for (const char* name : {"XDG_RUNTIME_DIR", "XAUTHORITY", "SSH_AUTH_SOCK"}) {
    if (auto v = env(name)) out.push_back(*v);
  }
  return out;
}

// The tmux folder of this user, made when missing (as tmux itself would, private), so that a
// server the person starts later is hidden too.
void make_tmux_folder() {
  const std::string folder = kestrove_core::paths::join(
      env("TMUX_TMPDIR").value_or("/tmp"), "tmux-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
}

// The audit folder and undo store where this process's environment puts them.
std::vector<std::string> moved_records() {
  std::vector<std::string> out;
  if (auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory()) {
    out.push_back(audit->string());
  }
  if (auto undo = kestrove::undo::store_dir()) out.push_back(*undo);
  return out;
}

// Kestrove's own folders, made now when missing (private, as their owners make them), so that
// they are kept read-only inside: a place missing at the start could otherwise be made by the
// agent with contents of its own (a policy of its own, a listener at the daemon's socket name),
// and a daemon started later still finds its socket folder in place.
void make_own_folders(const std::string& home) {
  std::vector<std::string> folders = {
      kestrove_core::paths::join(home, ".config/tessiva/kestrove"),
      kestrove_core::paths::join(home, ".local/state/tessiva/kestrove")};
  if (auto socket = kestrove_ipc::transport::socket_path_from_env()) {
    folders.push_back(std::filesystem::path(*socket).parent_path().string());
  }
  for (std::string& f : moved_records()) folders.push_back(std::move(f));
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!folder.empty() && std::filesystem::create_directories(folder, ec)) {
      ::chmod(folder.c_str(), 0700);
    }
  }
}

}  // namespace

std::string bwrap_bin() { return env("KESTROVE_BWRAP").value_or("/usr/bin/bwrap"); }

ks::BwrapPlaces bwrap_places(const std::string& home, const std::string& self,
                             const std::string& deny_file, int seccomp_fd) {
  ks::BwrapPlaces places;
  places.home = kestrove_core::paths::real_path(home).value_or(home);
  ks::DeniedPaths denied = ks::denied_paths(places.home);
  if (denied.warning) std::fprintf(stderr, "warning: %s\n", denied.warning->c_str());
  places.denied = std::move(denied.paths);
  places.read_only.push_back(self);
  for (std::string& f : moved_records()) places.read_only.push_back(std::move(f));
  if (auto socket = kestrove_ipc::transport::socket_path_from_env()) places.socket = *socket;
  places.hidden_services = session_services(places.home);
  places.deny_file = deny_file;
  places.seccomp_fd = seccomp_fd;
  return places;
}

std::optional<ks::Found> probe_disk(const std::string& path) {
  auto real = kestrove_core::paths::real_path(path);
  struct stat st {};
  if (!real || ::stat(real->c_str(), &st) != 0) return std::nullopt;
  return ks::Found{*real, S_ISDIR(st.st_mode)};
}

bool bwrap_works(const std::string& bin, const std::string& self) {
  if (!shim::is_executable_file(bin)) return false;
  // Namespaces may be switched off on this computer, or we may already be inside a sandbox
  // that forbids new ones: a short run with the same isolation tells before the agent starts.
  kestrove_platform::RunOptions probe;
  probe.timeout = std::chrono::seconds(20);
  probe.input = "";
  auto tried = kestrove_platform::run_capture(
      {bin, "--unshare-user", "--unshare-pid", "--disable-userns", "--cap-drop", "ALL", "--bind",
       "/", "/", "--proc", "/proc", "--", self, "--version"},
      probe);
  return tried && tried->exit_status == 0;
}

int print_bwrap_profile(const std::string& home, const std::string& session,
                        const std::vector<std::string>& command) {
  auto self = shim::current_binary();
  if (!self) {
    std::fprintf(stderr, "error: %s\n", self.error().c_str());
    return 1;
  }
  auto filter = terminal_input_filter();
  if (!filter) {
    std::fprintf(stderr, "error: %s\n", filter.error().c_str());
    return 1;
  }
  const std::string deny =
      kestrove_core::paths::join(temp_dir(), "kestrove-sandbox/" + session + ".deny");
  const auto args =
      ks::bwrap_arguments(bwrap_places(home, *self, deny, *filter), probe_disk, command);
  ::close(*filter);
  std::string out = bwrap_bin() + "\n";
  for (const std::string& a : args) out += a + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

tl::expected<int, std::string> exec_bwrap(const std::string& home, const std::string& session,
                                          const std::string& program,
                                          const std::vector<std::string>& args,
                                          const shim::EnvOverrides& overrides) {
  auto refuse = [&]() -> tl::expected<int, std::string> {
    std::fprintf(stderr, "error: %s\n", bwrap_refusal_for(program).c_str());
    return 1;
  };
  const std::string bin = bwrap_bin();
  auto self = shim::current_binary();
  if (!self) return tl::unexpected(self.error());
  if (!shim::is_executable_file(bin)) return refuse();
  if (!bwrap_works(bin, *self)) return refuse();

  auto filter = terminal_input_filter();
  if (!filter) return tl::unexpected(fmt::format("{}. {}", filter.error(), bwrap_refusal_for(program)));
  auto deny = make_private_socket(temp_dir(), session + ".deny");
  if (!deny) return tl::unexpected(deny.error());
  make_tmux_folder();
  make_own_folders(home);

  std::vector<std::string> command = {program};
  if (!args.empty()) command.insert(command.end(), args.begin() + 1, args.end());
  std::vector<std::string> argv = {bin};
  const auto rest =
      ks::bwrap_arguments(bwrap_places(home, *self, *deny, *filter), probe_disk, command);
  argv.insert(argv.end(), rest.begin(), rest.end());
  shim::UnixShimPlatform platform;
  auto started = platform.exec(bin, argv, overrides);
  ::close(*filter);
  if (started) return *started;
  return tl::unexpected(
      fmt::format("bubblewrap failed to start ({}). {}", started.error(), bwrap_refusal_for(program)));
}

}  // namespace kestrove::sandbox
