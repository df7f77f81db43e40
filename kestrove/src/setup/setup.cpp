/*
 * Runs setup in one pass: connects the agents, decides whether the daemon that answers is current,
 * writes its service file, restarts it and waits for an answer. `prepare_and_start` does that work
 * and fills a `SetupReport`, which `run` turns into text or JSON and an exit status. Whether the
 * daemon runs is judged by its socket, since the results of the restart calls are dropped. Early
 * returns show how far setup got: `service_file` stays empty when an answering daemon is accepted
 * as it is.
 */
#include "setup/setup.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <thread>

#include "common/error_chain.hpp"
#include "connect/connect.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/desktop.hpp"
#include "recorder/access.hpp"
#include "service/launch_agent.hpp"
#include "service/user_units.hpp"
#include "setup/daemon_stamp.hpp"
#include "tunnel/tunnel.hpp"

namespace kestrove::setup {

namespace fs = std::filesystem;
namespace json = kestrove_core::json;
using json::Json;
using kestrove_core::paths::join;
using namespace std::chrono_literals;

namespace {

// With a null second argument `realpath` allocates the result, so it is copied and then freed
// here. None when the path or a part of it does not exist.
std::optional<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The `lstat` answers false at once when nothing stands at the socket path; otherwise a ping gets
// 400 ms. A socket file left by a dead daemon passes the first test and fails the second.
bool daemon_answers(const std::string& socket) {
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0) return false;
  return kestrove_ipc::client::ping(socket, 400ms).has_value();
}

// Everything up to the report; an error ends setup before it.
tl::expected<SetupReport, ErrorChain> prepare_and_start(bool no_start) {
  auto connected = kestrove::connect::connect_all();
  if (!connected) return tl::unexpected(connected.error());
  SetupReport report;
  report.protected_ = std::move(connected->protected_);
  report.newly = std::move(connected->newly);

  if (!no_start) {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME is only passed over here; the check further down turns it into an
    // error.
    if (home && *home) kestrove::recorder::stop_app_recorder(home);
  }

  auto exe = kestrove_platform::current_exe();
  if (!exe)
    return tl::unexpected(
        ErrorChain::system(exe.error()).context("cannot locate the kestrove binary"));
  // Links are resolved because this path goes into the service file and is compared with the
  // daemon's stamp, which holds a resolved path too.
  char* resolved = ::realpath(exe->c_str(), nullptr);
  if (!resolved)
    return tl::unexpected(ErrorChain::system("cannot resolve the kestrove binary", errno));
  std::string program(resolved);
  std::free(resolved);

  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env) return tl::unexpected(ErrorChain::text("HOME is not set"));
  std::string home(home_env);
  auto socket = kestrove_ipc::transport::socket_path_from_env();
  if (!socket) return tl::unexpected(ErrorChain::text(socket.error().to_string()));

  // Only the exact value "1" turns the service manager off; "true" or "0" leaves it on.
  const char* skip = std::getenv("KESTROVE_SKIP_LAUNCHCTL");
  bool launchctl = !no_start && !(skip && std::string_view(skip) == "1");

  // When nothing may be started, any answering daemon is accepted. Otherwise it must carry a
  // current stamp; a missing or stale one falls through to the install and restart below.
  if (daemon_answers(*socket)) {
    if (!launchctl) {
      report.helper = HelperState::Running;
      return report;
    }
    auto stamp = kestrove_core::paths::read_regular_file(daemon_stamp_path(home));
    if (stamp && stamp_is_current(*stamp, program)) {
      report.helper = HelperState::Running;
      kestrove::tunnel::refresh_dashboard(home, program);
      return report;
    }
  }

  std::string logs = join(home, "Library/Logs/Tessiva");
  // The folder is created for the daemon's socket. A bare file name has an empty parent, and then
  // there is nothing to create.
  if (auto dir = fs::path(*socket).parent_path().string(); !dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return tl::unexpected(ErrorChain::text(ec.message()));
  }
  if (kestrove_platform::desktop() == kestrove_platform::Desktop::Freedesktop) {
    auto written = kestrove::service::write_unit(
        home, kLaunchAgentLabel, kestrove_platform::daemon_unit(program, home, *socket, logs));
    if (!written) return tl::unexpected(written.error());
    report.service_file = *written;
    if (!launchctl) {
      report.helper = HelperState::Installed;
      return report;
    }
    // Asked after the unit is written, so the file is in place for a later session even when no
    // manager answers now.
    if (!kestrove::service::manager_answers()) {
      report.helper = HelperState::NoManager;
      return report;
    }
    (void)kestrove::service::restart_unit(kLaunchAgentLabel);
  } else {
    std::string plist_path =
        join(home, "Library/LaunchAgents/" + std::string(kLaunchAgentLabel) + ".plist");
    auto existing = kestrove_core::paths::read_regular_file(plist_path);
    // A kept file may name another program than this one, and the restart below then runs that
    // program.
    if (!existing || !keep_launch_agent(*existing)) {
      // The log folder is needed as well as the agents' folder, because the service file names it
      // as working directory and for both outputs.
      for (const std::string& dir : {join(home, "Library/LaunchAgents"), logs}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return tl::unexpected(ErrorChain::text(ec.message()));
      }
      // Replaced whole: a crash never leaves launchd a half-written service file.
      auto written = kestrove_core::paths::replace_file(
          plist_path, launch_agent_plist(program, home, *socket, logs));
      if (!written) {
        return tl::unexpected(
            ErrorChain::system(written.error()).context("cannot write " + plist_path));
      }
    }
    report.service_file = plist_path;
    if (!launchctl) {
      report.helper = HelperState::Installed;
      return report;
    }
    restart_launch_agent(kLaunchAgentLabel, plist_path);
  }
  // Up to 8 s for the daemon to answer, asked about every 150 ms. The clock is read before each
  // ping, so the last ping may end a little after the deadline.
  auto deadline = std::chrono::steady_clock::now() + 8s;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      report.helper = HelperState::Failed;
      break;
    }
    if (daemon_answers(*socket)) {
      report.helper = HelperState::Running;
      auto approvers = kestrove_ipc::client::ping(*socket, 400ms);
      // False only when the ping reports a count of exactly 0. A failed second ping or an answer
      // without a count leaves it true, so the warning about missing approvers is not shown on a
      // guess.
      report.approver = !approvers || *approvers != std::optional<std::uint32_t>(0);
      break;
    }
    std::this_thread::sleep_for(150ms);
  }
  // Reached after a failed wait as well, so the dashboard is refreshed whether or not the daemon
  // came up.
  kestrove::tunnel::refresh_dashboard(home, program);
  return report;
}

}  // namespace

std::string_view helper_text(HelperState state) {
  switch (state) {
    case HelperState::Running:
      return "running";
    case HelperState::Installed:
      return "installed";
    case HelperState::NoManager:
      return "no service manager";
    case HelperState::Failed:
      break;
  }
  return "failed";
}

std::string report_json(const SetupReport& report) {
  // Throws the encoder's error for a path that is not UTF-8.
  Json o = Json::object();
  o["protected"] = report.protected_;
  o["newly"] = report.newly;
  o["helper"] = helper_text(report.helper);
  o["service_file"] = report.service_file ? Json(*report.service_file) : Json(nullptr);
  return json::to_pretty(o) + "\n";
}

// `NoManager` and `Failed` return early, so neither reaches the closing "You're all set" hint.
// That hint also needs at least one connected agent.
std::string report_text(const SetupReport& report) {
  std::string out = "\n";
  if (!report.protected_.empty()) {
    out += "  ✓ Protecting: ";
    for (std::size_t i = 0; i < report.protected_.size(); ++i) {
      if (i) out += ", ";
      out += report.protected_[i];
    }
    out += "\n";
  } else {
    out +=
        "  No AI apps found yet.\n"
        "  Install Claude Code, Cursor or Codex, then run `kestrove setup` again.\n";
  }
  if (report.helper == HelperState::NoManager) {
    out += "  ! " + std::string(kestrove::service::kNoManager) +
           ", with an approver beside it:\n"
           "    the Tessiva Kestrove app, or `kestrove approve` in a terminal.\n"
           "    Risky actions are still blocked, but you will not be asked until both run.\n";
    if (report.service_file) {
      out += "    Its service file is ready for a session with a service manager: " +
             *report.service_file + "\n";
    }
    out += "\n";
    return out;
  }
  if (report.helper == HelperState::Failed) {
    out +=
        "  ! The Allow / Deny helper did not start.\n"
        "    Risky actions are still blocked, but you will not be asked.\n"
        "    Run `kestrove doctor` for details.\n\n";
    return out;
  }
  out += report.helper == HelperState::Running
             ? "  ✓ The Allow / Deny helper is running\n"
             : "  ✓ The Allow / Deny helper is installed (it starts when you log in)\n";
  // Only the wait loop can set `approver` to false; a daemon accepted as it was keeps the default
  // and gets no warning.
  if (report.helper == HelperState::Running && !report.approver) {
    out +=
        "  ! Nobody is there to answer asks yet, so they are denied: open the Tessiva Kestrove\n"
        "    app, or run `kestrove approve` in a terminal.\n";
  }
  out += "\n";
  if (!report.protected_.empty()) {
    out +=
        "  You're all set. Try it:\n"
        "    kestrove check --shell 'cat ~/.ssh/id_rsa'\n\n";
  }
  return out;
}

// Keys and types are checked before any value is read, so text that is malformed, or lacks a
// field, gives false and the caller restarts the daemon.
bool stamp_is_current(std::string_view stamp_text, const std::string& program) {
  auto doc = json::parse_strict(stamp_text);
  if (!doc || !doc->is_object()) return false;
  const Json& o = *doc;
  for (const char* key : {"pid", "exe", "exe_len", "exe_mtime"}) {
    if (!o.contains(key)) return false;
  }
  if (!o["pid"].is_number_unsigned() ||
      o["pid"].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
      !o["exe"].is_string() || !o["exe_len"].is_number_unsigned() ||
      !o["exe_mtime"].is_number_integer()) {
    return false;
  }
  // An unresolvable program is compared as given; if its file is gone, `stamp_of` below finds
  // nothing and the answer is false.
  std::string path = canonical(program).value_or(program);
  if (!kestrove_core::paths::same_path(o["exe"].get<std::string>(), path)) return false;
  auto now = stamp_of(path);
  // Both numbers must match exactly: a stamp with size 6 for a program of 5 bytes is stale, and so
  // is a time one second off.
  return now && now->first == o["exe_len"].get<std::uint64_t>() &&
         now->second == o["exe_mtime"].get<std::int64_t>();
}

// `stat` follows links, so a link to a regular file counts as one. The bundle name is looked for
// anywhere in the path, with its slashes, so only a folder of exactly that name matches.
bool keep_launch_agent(std::string_view plist_text) {
  auto program = first_program_argument(plist_text);
  if (!program) return false;
  struct stat st {};
  if (::stat(program->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return program->find("/Tessiva Kestrove.app/") == std::string::npos;
}

int run(bool json, bool no_start, std::ostream& out, std::ostream& err) {
  auto report = prepare_and_start(no_start);
  if (!report) {
    err << "Setup could not finish: " << report.error().full() << "\n"
        << "Nothing unsafe happened. Run `kestrove doctor` to see what is wrong.\n";
    return 1;
  }
  if (json) {
    std::string text;
    // The JSON is built in full before anything is printed, so a failure leaves `out` empty.
    try {
      text = report_json(*report);
    } catch (const std::exception& e) {  // a home folder that is not UTF-8
      err << "error: " << e.what() << "\n";
      return 1;
    }
    out << text;
  } else {
    out << report_text(*report);
    const char* skip = std::getenv("KESTROVE_SKIP_LAUNCHCTL");
    const char* no_tracking = std::getenv("KESTROVE_NO_TRACKING");
    // Any non-empty KESTROVE_NO_TRACKING, "0" included, drops this step, while the skip switch
    // needs exactly "1".
    bool tracking_step =
        !no_start && !(skip && std::string_view(skip) == "1") && !(no_tracking && *no_tracking);
    // The tracker's event source exists on macOS only; elsewhere setup says so and goes on.
    if (tracking_step && kestrove_platform::desktop() == kestrove_platform::Desktop::Freedesktop) {
      out << "  Whole-computer tracking is not available on this system (no event source); "
             "skipped.\n\n";
    }
  }
  out.flush();
  // Without a service manager setup did all it can and said what the person starts by hand:
  // that is not a failure. A helper that should have started and did not is.
  return report->helper == HelperState::Failed ? 1 : 0;
}

}  // namespace kestrove::setup
