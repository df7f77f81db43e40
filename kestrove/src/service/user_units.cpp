/*
 * Writes systemd user units and drives them by running `systemctl --user` as a child process,
 * reducing each run to a yes or no. The written file and the name passed to the manager get their
 * `.service` suffix from the same helper, so they agree. Nothing is remembered between calls: each
 * question goes to the manager anew. A unit has to be written before it is restarted, because the
 * restart begins by making the manager reload its unit files.
 */
#include "service/user_units.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/process.hpp"

namespace kestrove::service {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// True only for a run that started, ended within 30 s and exited 0. A run that could not start, a
// timeout and a non-zero status all give the same false.
bool systemctl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"systemctl", "--user"});
  kestrove_platform::RunOptions options;
  options.timeout = 30s;
  options.max_output = 64 * 1024;
  auto run = kestrove_platform::run_capture(arguments, options);
  return run && !run->timed_out && run->exit_status == 0;
}

std::string unit_name(std::string_view name) { return std::string(name) + ".service"; }

}  // namespace

std::string unit_folder(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return (fs::path(kestrove_platform::config_home(
              home, config ? std::optional<std::string_view>(config) : std::nullopt)) /
          "systemd/user")
      .string();
}

std::string unit_path(const std::string& home, std::string_view name) {
  return (fs::path(unit_folder(home)) / unit_name(name)).string();
}

tl::expected<std::string, ErrorChain> write_unit(const std::string& home, std::string_view name,
                                                 const kestrove_platform::UnitSpec& spec) {
  auto text = kestrove_platform::systemd_unit(spec);
  if (!text) return tl::unexpected(ErrorChain::text(text.error()));
  // The logs are created before the unit is written, so a failure here leaves an existing unit
  // file as it was.
  if (auto ok = kestrove_platform::create_unit_logs(spec); !ok) {
    return tl::unexpected(ErrorChain::text(ok.error()));
  }
  const std::string path = unit_path(home, name);
  std::error_code ec;
  fs::create_directories(unit_folder(home), ec);
  if (ec)
    return tl::unexpected(ErrorChain::system(ec).context("cannot create " + unit_folder(home)));
  // Replaced whole: the manager never reads a half-written unit.
  if (auto ok = kestrove_core::paths::replace_file(path, *text); !ok) {
    return tl::unexpected(ErrorChain::system(ok.error()).context("cannot write " + path));
  }
  return path;
}

bool manager_answers() { return systemctl({"show-environment"}); }

bool restart_unit(std::string_view name) {
  // Stops at the first failure: a unit that could not be enabled is not restarted. The reload
  // comes first so that a unit file just written is the one used.
  return systemctl({"daemon-reload"}) && systemctl({"enable", unit_name(name)}) &&
         systemctl({"restart", unit_name(name)});
}

void stop_unit(std::string_view name) {
  (void)systemctl({"stop", unit_name(name)});
  (void)systemctl({"disable", unit_name(name)});
}

bool unit_active(std::string_view name) {
  return systemctl({"is-active", "--quiet", unit_name(name)});
}

bool unit_enabled(std::string_view name) { return systemctl({"is-enabled", unit_name(name)}); }

bool wait_active(std::string_view name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!unit_active(name)) {
    // The unit is asked before the clock, so a limit of zero still gets one check.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

}  // namespace kestrove::service
