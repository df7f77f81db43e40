#include "launcher/run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "hooks/shim.hpp"
#include "kestrove_core/sandbox/profile.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/desktop.hpp"
#include "launcher/bwrap.hpp"
#include "launcher/sandbox.hpp"

namespace kestrove::shim {

namespace {

using kestrove_core::model::context::AgentKind;

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return status;
}

// One value per launch, so the verdicts of one launched agent share a session.
std::string new_session() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("shim-{}-{}", ::getpid(), ns < 0 ? 0 : ns);
}

// The shim folder first, then the launcher's own PATH; an empty PATH adds no entry (which a
// shell would read as the current folder). A folder holding ":" cannot be listed.
std::optional<std::string> shimmed_path(const std::string& folder) {
  const char* path = std::getenv("PATH");
  if (folder.find(':') != std::string::npos) {
    return path ? std::optional<std::string>(path) : std::nullopt;
  }
  if (!path || !*path) return folder;
  return folder + ":" + path;
}

// Element 0 as a program path: paths as given, bare names looked up on the new PATH (so a
// shimmed name reaches its shim), else taken in the working folder.
std::string resolve_program(const std::string& first, const std::optional<std::string>& path) {
  if (first.find('/') != std::string::npos || !kestrove_core::text::is_utf8(first)) return first;
  return find_in_path(first, path.value_or(""), {}, {}).value_or(first);
}

}  // namespace

int run(std::optional<AgentKind> agent, const std::vector<std::string>& command,
        bool print_sandbox_profile) {
  if (command.empty()) return fail("missing command after --", 2);
  auto home = home_from_env();
  if (!home) return fail(home.error(), 1);
  const bool mac = kestrove_platform::desktop() == kestrove_platform::Desktop::MacOS;
  if (print_sandbox_profile && !mac) {
    return sandbox::print_bwrap_profile(*home, new_session(), command);
  }
  if (print_sandbox_profile) {
    auto profile = kestrove_core::sandbox::seatbelt_profile(*home);
    if (profile.warning) std::fprintf(stderr, "warning: %s\n", profile.warning->c_str());
    std::fwrite(profile.text.data(), 1, profile.text.size(), stdout);
    return 0;
  }
  auto folder =
      current_binary().and_then([&](const std::string& exe) { return install_shims(*home, exe); });
  if (!folder) return fail(folder.error(), 1);

  const std::optional<std::string> path = shimmed_path(*folder);
  const std::string program = resolve_program(command.front(), path);
  if (!is_executable_file(program)) {
    return fail(fmt::format("command `{}` not found", command.front()), 127);
  }

  const std::string session = new_session();
  EnvOverrides overrides;
  if (path) overrides.emplace_back("PATH", *path);
  overrides.emplace_back("KESTROVE_SESSION", session);
  overrides.emplace_back("KESTROVE_DEPTH", "0");
  if (agent) overrides.emplace_back("KESTROVE_AGENT", kestrove_core::model::context::name(*agent));

  if (sandbox::named_cli(command)) {
    auto status = mac ? sandbox::exec_sandboxed(*home, session, program, command, overrides)
                      : sandbox::exec_bwrap(*home, session, program, command, overrides);
    if (!status) return fail(status.error(), 1);
    return *status;
  }
  UnixShimPlatform platform;
  auto started = platform.exec(program, command, overrides);
  if (!started) return fail(fmt::format("cannot exec {}: {}", program, started.error()), 1);
  return *started;
}

}  // namespace kestrove::shim
