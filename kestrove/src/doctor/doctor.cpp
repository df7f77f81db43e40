/*
 * Turns the state of an installation into one report and prints it as text lines or as a JSON
 * document. Control goes from run to Doctor::from_env, which may fail, then to Doctor::examine,
 * where a problem becomes a warning or an error in the report instead of stopping the rest. The
 * checks do not depend on one another's results; most work from the fields of Doctor, while the
 * MCP ones also read the environment. The worst status is worked out last, after every check has
 * filled its part, and only an error makes run return true.
 */
#include "doctor/doctor.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connect/prefs.hpp"
#include "connect/protection.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/verify.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "launcher/sandbox_status.hpp"
#include "mcp_wrap/wrapper.hpp"
#include "online/settings.hpp"
#include "recorder/config.hpp"
#include "recorder/folders.hpp"
#include "recorder/shadow.hpp"

namespace kestrove::doctor {
namespace {

using kestrove_core::paths::display;

// These three tables are indexed by the numeric value of Status, so their entries must stay in the
// order Ok, Warning, Error, and a new status needs an entry in each. The words here go into the
// JSON, those of kWords into the text tags.
constexpr std::string_view kNames[] = {"ok", "warning", "error"};
constexpr std::string_view kWords[] = {"OK", "WARN", "ERROR"};
// Terminal colour codes for green, yellow and red; status_line puts them between the escape prefix
// and the closing m.
constexpr std::string_view kColours[] = {"32", "33", "31"};

std::size_t index(Status status) { return static_cast<std::size_t>(status); }

// An unset variable gives nullopt, but one set to nothing gives an empty string, so callers can
// tell the two apart. The value is copied because the pointer from getenv may not outlive a later
// change of the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The empty test comes first because front() on an empty string is undefined. A relative path is
// refused even if the file exists, since it would mean another file from another directory. stat
// follows links, so a link to a regular file passes while a directory does not.
Check check_binary(const std::string& program) {
  struct stat st {};
  if (!program.empty() && program.front() == '/' && ::stat(program.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    return {Status::Ok, display(program)};
  }
  return {Status::Error, "current binary path is not an absolute file: " + display(program)};
}

// A policy that does not load is an error. One that loads while part of the project's policy waits
// for approval is only a warning, so it does not change the exit status.
Check check_policy(const std::string& home, const std::string& cwd) {
  namespace loader = kestrove_core::policy::loader;
  auto policy = loader::load(loader::Paths::make(home, cwd));
  if (!policy) return {Status::Error, policy.error().to_string()};
  if (policy->held_back) {
    std::string parts;
    for (const std::string& part : policy->held_back->parts) {
      // Puts the separator before every part but the first: parts a and b give "a, b". The same
      // joining is used for the other lists in the report.
      parts += (parts.empty() ? "" : ", ") + part;
    }
    return {Status::Warning,
            fmt::format("policy v{} is valid ({} enabled rules); the project policy {} waits for "
                        "your approval and these parts of it do not apply: {}; approve with "
                        "`kestrove rules trust`",
                        policy->version, policy->rules.size(), policy->held_back->source, parts)};
  }
  return {Status::Ok, fmt::format("policy v{} is valid ({} enabled rules)", policy->version,
                                  policy->rules.size())};
}

// Room for a few entries and the head that vouches for them.
constexpr std::uint64_t kAuditRoomBytes = 16 * 1024;

// The tests run from the basic to the particular and the first that fails gives the verdict: the
// folder is known, it exists, its chain verifies, it can be written, its disk has room. The last
// two matter only for a log that already reads well.
Check check_audit_log(const Doctor& inputs) {
  kestrove_audit::paths::PlatformPaths paths(inputs.home, inputs.xdg_state_home, inputs.state_dir);
  auto folder = paths.directory();
  if (!folder) return {Status::Error, folder.error().message()};
  struct stat st {};
  // Must come before the verification, so that an installation that has not logged anything yet
  // gets a warning rather than an error.
  if (::stat(folder->c_str(), &st) != 0) {
    return {Status::Warning, "no audit log yet at " + display(folder->string())};
  }
  auto summary = kestrove_audit::verify::verify_directory(*folder);
  if (!summary) return {Status::Error, summary.error().message()};
  // A chain that reads well may still take no new entry, and a verdict that cannot be recorded
  // is refused: every hook would be.
  if (::access(folder->c_str(), W_OK) != 0) {
    // Saved at once, because building the message calls other functions that may overwrite errno
    // before strerror reads it.
    const int err = errno;
    return {Status::Error,
            fmt::format("the audit log cannot be written ({}: {}): every action is refused until "
                        "it can",
                        display(folder->string()), std::strerror(err))};
  }
  struct statvfs vfs {};
  // When statvfs fails the room stays unjudged and the check goes on to its last result; an
  // unknown amount of space is not reported as a full disk.
  if (::statvfs(folder->c_str(), &vfs) == 0) {
    // File systems can hold back blocks for root. Root may use them and so counts all free blocks;
    // any other user counts only those available to it.
    const auto blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    // The counts are in units of f_frsize, and the cast makes the product 64 bits wide before it
    // can overflow. With units of 4096 bytes, three free blocks are 12288 bytes and count as full,
    // while four are exactly 16384 and pass.
    if (static_cast<std::uint64_t>(blocks) * vfs.f_frsize < kAuditRoomBytes) {
      return {Status::Error,
              fmt::format("the disk holding the audit log is full ({}): every action is refused "
                          "until space is freed",
                          display(folder->string()))};
    }
  }
  return {Status::Ok, fmt::format("{} entries across {} file(s); chain is valid", summary->entries,
                                  summary->files)};
}

// Asks three questions in turn: is there a file at the path, does anything listen on it, and does
// the listener answer. A no to the first or second means no daemon and is a warning; a no to the
// third is an error.
Check check_daemon(const std::string& socket_path) {
  struct stat st {};
  if (::stat(socket_path.c_str(), &st) != 0) {
    return {Status::Warning, fmt::format("daemon is not running ({}); start it with `kestrove "
                                         "setup` or `kestrove daemon`",
                                         display(socket_path))};
  }
  // A socket file nobody listens on is what a daemon that ended leaves behind; the next daemon
  // takes its place, so this is the same as not running.
  if (!kestrove_ipc::transport::is_listening(socket_path)) {
    return {Status::Warning,
            fmt::format("daemon is not running (an earlier one left its socket at {}); start it "
                        "with `kestrove setup` or `kestrove daemon`",
                        display(socket_path))};
  }
  // The listener was found just above, so a failure here means that something holds the socket but
  // does not answer as it must.
  auto answer = kestrove_ipc::client::ping(socket_path, std::chrono::seconds(1));
  if (!answer) return {Status::Error, answer.error().to_string()};
  // A daemon with nobody subscribed denies every ask: all is not well.
  if (*answer == std::optional<std::uint32_t>(0)) {
    // The answer holds an optional count, and only a count that is present and zero leads here. An
    // answer without a count is taken as a running daemon.
    return {Status::Warning,
            "no approver connected: asks will be denied (start the Tessiva Kestrove app or "
            "`kestrove approve`; daemon at " +
                display(socket_path) + ")"};
  }
  return {Status::Ok, "daemon is running at " + display(socket_path)};
}

// The recorder's configured folders it does not record, or only polls, with the reason; none
// when every folder is recorded with file events (or nothing is configured). The settings are
// read as they are: doctor writes nothing, not even their upgrade.
std::optional<Check> check_recorder(const std::string& home) {
  auto text = kestrove_platform::read_own_file(recorder::config_folder(home), "recorder.json",
                                               kestrove_core::paths::kSettingsMaxBytes);
  // The read has two layers: it can fail, or succeed and find no file. Both end without a recorder
  // line, as does a configuration that does not parse or is switched off.
  if (!text || !*text) return std::nullopt;
  auto config = recorder::parse_config(**text);
  if (!config || !config->enabled) return std::nullopt;
  std::vector<std::string> notes;
  for (const std::string& folder : config->folders) {
    // A folder that cannot be resolved keeps its configured name. The copy's status is looked up
    // by the resolved path but the watch status by the configured one, so the two names must not
    // be swapped.
    std::string real = kestrove_core::paths::real_path(folder).value_or(folder);
    auto status = recorder::shadow_status(home, real);
    // Only a status starting with exactly these words becomes a note, so this text has to match
    // what the recorder writes.
    if (status && status->starts_with("not recording")) {
      notes.push_back(fmt::format("{}: {}", display(folder), *status));
    }
    // Not an else branch: one folder can give two notes, one for not being recorded and one for
    // being polled.
    if (auto polled = recorder::configured_watch_status(home, folder)) {
      notes.push_back(fmt::format("{}: {}", display(folder), *polled));
    }
  }
  if (notes.empty()) return std::nullopt;
  std::string message;
  for (const std::string& note : notes) message += (message.empty() ? "" : "; ") + note;
  return Check{Status::Warning, std::move(message)};
}

// The AI apps' MCP settings files as setup would wrap them, changing nothing: none when every
// file reads, else the first that does not, by name.
std::optional<Check> check_mcp_files() {
  auto wrapper = mcp_wrap::McpWrapper::from_env();
  // Without a wrapper there are no files to try, so the report gets no line for them.
  if (!wrapper) return std::nullopt;
  auto outcomes = wrapper->edit_all(/*unwrap=*/false, /*dry_run=*/true);
  if (outcomes) return std::nullopt;
  return Check{Status::Error,
               outcomes.error().full() +
                   "; `kestrove setup` and `kestrove install --mcp` stop at this file until it "
                   "is mended"};
}

// A damaged copy of the floor of the signed documents: an older update or remote
// configuration is then refused until the person resets the record.
std::optional<Check> check_signed_floor(const std::string& home) {
  const std::string folder = online::config_dir(home);
  std::vector<std::string> damaged;
  // Both documents can name the same damaged path, so a path already in the list is left out; the
  // rest keep the order in which they were found.
  for (std::string_view name : {"appcast.json", "remote-config.json"}) {
    for (const std::string& path : kestrove_core::signed_::floor_of(folder, name, {}).damaged) {
      if (std::find(damaged.begin(), damaged.end(), path) == damaged.end()) damaged.push_back(path);
    }
  }
  if (damaged.empty()) return std::nullopt;
  // The message shows the first damaged path only, even when the list holds more.
  return Check{Status::Warning,
               fmt::format("the record of verified updates is damaged ({}); run `kestrove update "
                           "--reset-floor` once you know why",
                           display(damaged.front()))};
}

// Fills two fields of the report from a single reading of the status, so the sentence and the
// number of agents outside the sandbox describe the same moment. An agent is counted when its
// sandboxed flag is false.
void check_sandbox(const std::string& home, const std::string& program, DoctorReport& report) {
  const sandbox::SandboxStatus status = sandbox::sandbox_status(home, program);
  const auto said = sandbox::describe(status);
  report.sandbox = {said.warning ? Status::Warning : Status::Ok, said.text};
  report.agents_outside_sandbox = static_cast<std::uint32_t>(std::count_if(
      status.agents.begin(), status.agents.end(), [](const auto& a) { return !a.sandboxed; }));
}

}  // namespace

Json to_json(Status status) { return std::string(kNames[index(status)]); }

Json to_json(const Check& check) {
  Json out = Json::object();
  out["status"] = to_json(check.status);
  out["message"] = check.message;
  return out;
}

Json to_json(const HookCheck& check) {
  Json out = Json::object();
  out["agent"] = check.agent;
  out["path"] = check.path;
  out["status"] = to_json(check.status);
  out["message"] = check.message;
  return out;
}

Json to_json(const DoctorReport& report) {
  Json out = Json::object();
  out["schema_version"] = report.schema_version;
  out["status"] = to_json(report.status);
  out["binary"] = to_json(report.binary);
  // Set to an array before the loop so that a report without hooks still carries an empty list;
  // the apps below are treated the same way.
  out["hooks"] = Json::array();
  for (const HookCheck& hook : report.hooks) out["hooks"].push_back(to_json(hook));
  out["policy"] = to_json(report.policy);
  out["audit_log"] = to_json(report.audit_log);
  out["daemon"] = to_json(report.daemon);
  // These three keys are left out when their check has nothing to say, not written as null, so a
  // reader has to test for them.
  if (report.recorder) out["recorder"] = to_json(*report.recorder);
  if (report.mcp_files) out["mcp_files"] = to_json(*report.mcp_files);
  if (report.signed_floor) out["signed_floor"] = to_json(*report.signed_floor);
  out["sandbox"] = to_json(report.sandbox);
  out["agents_outside_sandbox"] = report.agents_outside_sandbox;
  out["mcp"] = to_json(report.mcp);
  // The protection object is an ordinary check with one more key, apps, which holds a row for each
  // app. It is built apart and moved into the document once complete.
  Json protection = to_json(report.protection);
  protection["apps"] = Json::array();
  for (const auto& app : report.apps) {
    Json row = Json::object();
    row["id"] = app.id;
    row["name"] = app.name;
    row["state"] = std::string(agents::state_word(app));
    protection["apps"].push_back(std::move(row));
  }
  out["protection"] = std::move(protection);
  return out;
}

Check mcp_check(const std::vector<std::string>& unproxied) {
  if (unproxied.empty()) return Check{Status::Ok, "every configured MCP server starts through the proxy"};
  std::string names;
  for (const std::string& name : unproxied) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return Check{Status::Warning,
               "not started through the proxy: " + names + "; `kestrove install --mcp` wraps them"};
}

// The order of the cases decides. A working hook is Ok even if the person is recorded as having
// disconnected the agent, and chosen_off changes the result only for a detected agent whose
// inspection has messages.
HookCheck hook_check(const install::HookInspection& inspection, bool chosen_off) {
  HookCheck out{
      std::string(install::id(inspection.agent)), display(inspection.path), {}, Status::Ok};
  if (inspection.detected && inspection.messages.empty()) {
    out.message = "hook is installed and points at the current binary";
    return out;
  }
  // The person disconnected this agent: its missing hook is their choice, not a fault.
  if (chosen_off && inspection.detected) {
    out.status = Status::Warning;
    out.message = fmt::format("disconnected by you; `kestrove install --{}` connects it again",
                              install::id(inspection.agent));
    return out;
  }
  // An agent that is not on the computer needs no hook, so its messages are a warning; for a
  // detected agent they are an error.
  out.status = inspection.detected ? Status::Error : Status::Warning;
  for (const std::string& message : inspection.messages) {
    if (!out.message.empty()) out.message += "; ";
    out.message += message;
  }
  return out;
}

// Stops at the first of the home, program or current directory that cannot be found, since the
// checks cannot work without them. The two optional variables and the socket path do not make it
// fail.
tl::expected<Doctor, install::Error> Doctor::from_env() {
  Doctor out;
  auto home = install::home_from_env();
  if (!home) return tl::unexpected(home.error());
  out.home = std::move(*home);
  auto program = install::current_program();
  if (!program) return tl::unexpected(program.error());
  out.program = std::move(*program);
  std::string cwd(PATH_MAX + 1, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) {
    return tl::unexpected(install::Error::system("cannot locate the current directory", errno));
  }
  // getcwd ends its text with a null inside the larger buffer. Cutting the string there turns a
  // buffer of PATH_MAX + 1 bytes into, say, the two characters of "/h"; otherwise the trailing
  // nulls would stay part of the path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  out.cwd = std::move(cwd);
  out.xdg_state_home = env("XDG_STATE_HOME");
  out.state_dir = env("KESTROVE_STATE_DIR");
  auto socket = kestrove_ipc::transport::socket_path_from_env();
  // When the environment gives no socket path, this fixed place under the home folder is used
  // instead.
  out.socket_path = socket ? *socket
                           : kestrove_core::paths::join(
                                 out.home, "Library/Application Support/Tessiva/kestrove.sock");
  return out;
}

DoctorReport Doctor::examine() const {
  DoctorReport report;
  report.binary = check_binary(program);
  // Read once before the loop, so that each hook is judged against the same set of disconnected
  // agents.
  const connect::Prefs prefs = connect::load_prefs(home);
  for (const auto& inspection : install::Installer::make(home, program).inspect_hooks()) {
    report.hooks.push_back(hook_check(
        inspection, prefs.disconnected.count(std::string(install::id(inspection.agent))) > 0));
  }
  report.policy = check_policy(home, cwd);
  report.audit_log = check_audit_log(*this);
  report.daemon = check_daemon(socket_path);
  report.recorder = check_recorder(home);
  report.mcp_files = check_mcp_files();
  report.signed_floor = check_signed_floor(home);
  check_sandbox(home, program, report);
  // Built from the stored home, directory and program, apart from the wrapper in check_mcp_files.
  // That one asks whether the files can be edited, this one which servers start around the proxy.
  const auto wrapper = mcp_wrap::McpWrapper::with(
      mcp_wrap::EnvMcpLocations(home, cwd, env("XDG_CONFIG_HOME")), program);
  if (auto unproxied = mcp_wrap::unproxied_servers(wrapper)) {
    report.mcp = mcp_check(*unproxied);
  } else {
    report.mcp = Check{Status::Warning,
                       "cannot read the MCP configuration: " + unproxied.error().full()};
  }
  // Which apps are protected is a fact to show, not a fault: the person may leave an app out.
  if (auto apps = connect::read_app_protection(home)) {
    report.apps = std::move(*apps);
    std::string message;
    for (const std::string& part : agents::protection_sentences(report.apps)) {
      message += (message.empty() ? "" : "; ") + part;
    }
    report.protection = Check{Status::Ok, std::move(message)};
  } else {
    report.protection = Check{Status::Warning, "cannot tell which AI apps are protected: " +
                                                   apps.error().full()};
  }
  // std::max works on the declaration order of Status, so one warning among Ok results gives
  // Warning, and one error outweighs any number of warnings. A new check must be added here, or
  // its result appears in the report without changing the exit status.
  Status worst = std::max({report.protection.status, report.binary.status, report.policy.status,
                           report.audit_log.status, report.daemon.status, report.sandbox.status,
                           report.mcp.status});
  if (report.recorder) worst = std::max(worst, report.recorder->status);
  if (report.mcp_files) worst = std::max(worst, report.mcp_files->status);
  if (report.signed_floor) worst = std::max(worst, report.signed_floor->status);
  for (const HookCheck& hook : report.hooks) worst = std::max(worst, hook.status);
  report.status = worst;
  return report;
}

std::string status_line(std::string_view label, Status status, std::string_view message,
                        bool colour) {
  std::string tag(kWords[index(status)]);
  // The escape codes count towards the width of five: a plain OK gets three spaces, while a
  // coloured one is already eleven characters long and gets none.
  if (colour) tag = fmt::format("\x1b[{}m{}\x1b[0m", kColours[index(status)], tag);
  return fmt::format("[{:<5}] {}: {}\n", tag, label, message);
}

void print_status(std::string_view label, Status status, std::string_view message, bool colour) {
  std::fputs(status_line(label, status, message, colour).c_str(), stdout);
}

bool run(bool json) {
  auto inputs = Doctor::from_env();
  // Nothing has been examined at this point, so standard output stays empty and the reason goes to
  // standard error.
  if (!inputs) {
    std::fprintf(stderr, "error: %s\n", inputs.error().full().c_str());
    return true;
  }
  DoctorReport report = inputs->examine();
  if (json) {
    std::string text;
    try {
      // The whole text is built before anything is printed, so a failure to serialize leaves no
      // half document on standard output.
      text = kestrove_core::json::to_pretty(to_json(report)) + "\n";
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: cannot serialize doctor report: %s\n", e.what());
      return true;
    }
    std::fputs(text.c_str(), stdout);
  } else {
    // Colour is used only on a terminal; output sent to a file or a pipe carries no escape codes.
    bool colour = ::isatty(STDOUT_FILENO) == 1;
    std::fputs("Tessiva Kestrove doctor\n", stdout);
    print_status("Binary", report.binary.status, report.binary.message, colour);
    for (const HookCheck& hook : report.hooks) {
      print_status(fmt::format("{} hooks", hook.agent), hook.status,
                   fmt::format("{} ({})", hook.message, hook.path), colour);
    }
    // Tests find these lines by position, so moving one or adding one that is not optional means
    // changing them too.
    print_status("AI apps", report.protection.status, report.protection.message, colour);
    print_status("Policy", report.policy.status, report.policy.message, colour);
    print_status("Audit log", report.audit_log.status, report.audit_log.message, colour);
    print_status("Daemon", report.daemon.status, report.daemon.message, colour);
    if (report.recorder) {
      print_status("Recorder", report.recorder->status, report.recorder->message, colour);
    }
    if (report.mcp_files) {
      print_status("MCP settings", report.mcp_files->status, report.mcp_files->message, colour);
    }
    print_status("Sandbox", report.sandbox.status, report.sandbox.message, colour);
    print_status("MCP", report.mcp.status, report.mcp.message, colour);
    if (report.signed_floor) {
      print_status("Update record", report.signed_floor->status, report.signed_floor->message,
                   colour);
    }
  }
  // Text and JSON runs share this result, so both exit the same way for the same report; a report
  // with warnings only gives false.
  return report.status == Status::Error;
}

}  // namespace kestrove::doctor
