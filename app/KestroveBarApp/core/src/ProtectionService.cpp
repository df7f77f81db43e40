/*
 * Turns the background daemon on and off through launchd, through a systemd user unit, or as a
 * direct child of the app when KESTROVE_SKIP_LAUNCHCTL is "1". A start writes the service file
 * first, then launches, then polls the daemon's socket: an answered ping, not a tool's exit
 * status, is what counts as running. The socket path comes from the same host environment
 * everywhere, so the daemon and these checks meet at one place. The child's pid is the state
 * shared between threads and is read and changed under lock_. Failures travel as a ProtectionError
 * whose kind picks the sentence shown and whose detail keeps the tool's or system's own text.
 */
#include "KestroveBar/ProtectionService.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "KestroveBar/AppFiles.hpp"
#include "KestroveBar/AutostartEntry.hpp"
#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/process_table.hpp"
#include "kestrove_platform/systemd_unit.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
namespace KP = KestroveProtocol::KestrovePaths;

namespace {

ProtectionError failure(ProtectionError::Kind kind, std::string detail = {}) {
  return ProtectionError{kind, std::move(detail)};
}

std::string trimBlanks(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The program launchd runs for the service, from the first "program =" line of `print`.
std::string runningProgram(std::string_view printed) {
  std::size_t pos = 0;
  while (pos <= printed.size()) {
    auto end = printed.find('\n', pos);
    if (end == std::string_view::npos) end = printed.size();
    std::string line = trimBlanks(printed.substr(pos, end - pos));
    if (auto at = line.find("program ="); at != std::string::npos) {
      // The marker is 9 characters long, so "program = /opt/k/bin" leaves " /opt/k/bin", and the
      // trim removes the blank.
      return trimBlanks(std::string_view(line).substr(at + 9));
    }
    pos = end + 1;
  }
  return {};
}

// Lets runTool refuse output that is not text. The lead byte gives the number of bytes that must
// follow, and each of those must have the form 10xxxxxx. For example, E2 82 AC starts with E, so
// two more bytes are needed, and both 82 and AC pass.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if ((c >> 4) == 0xE) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= s.size() + (extra == 0 ? 1 : 0) && extra > 0) return false;
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it. With E2 82 at the end, 2 bytes are left and extra is 2, so the answer is false.
    if (extra > 0 && s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Only kind other shows its detail. For the remaining kinds the detail, often a tool's output, is
// kept in the error but not put in the sentence.
std::string ProtectionError::description() const {
  switch (kind) {
    case Kind::launchctlFailed:
      return "Could not set Tessiva Kestrove to start at login.";
    case Kind::binaryMissing:
      return std::string(P::UIStrings::binaryMissing);
    case Kind::daemonDidNotStart:
      return "Protection did not start. Try Turn on protection again.";
    case Kind::noServiceManager:
      return std::string(noServiceManagerText);
    case Kind::other:
      break;
  }
  return detail;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Text that
// is already escaped gets escaped a second time, so callers must pass it raw.
std::string escapePlistText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

ProtectionService::ProtectionService(P::Host host) : host_(std::move(host)) {}
ProtectionService::~ProtectionService() = default;

// One instance serves the whole process, created on first use. That matters because the child's
// pid lives in the object: a second instance would not know the daemon this one started.
ProtectionService& ProtectionService::shared() {
  static ProtectionService service(P::Host::process());
  return service;
}

std::string ProtectionService::domain() const { return "gui/" + std::to_string(::getuid()); }
std::string ProtectionService::serviceTarget() const {
  return domain() + "/" + std::string(KP::launchAgentLabel);
}
// Only the exact value "1" counts. In this mode no service manager is called: start runs the
// daemon as a child, and stop ends it by pid.
bool ProtectionService::skipMode() const {
  return KP::env(host_.env, "KESTROVE_SKIP_LAUNCHCTL") == "1";
}
bool ProtectionService::systemdMode() const {
  return kestrove_platform::desktop_from(KP::env(host_.env, "KESTROVE_DESKTOP")) ==
         kestrove_platform::Desktop::Freedesktop;
}
// The systemd unit and the autostart entry both live under this folder, so XDG_CONFIG_HOME moves
// them together.
std::string ProtectionService::configHome() const {
  return kestrove_platform::config_home(KP::homeDirectory(host_.env),
                                        KP::env(host_.env, "XDG_CONFIG_HOME"));
}
std::string ProtectionService::userUnitName() const {
  return std::string(KP::launchAgentLabel) + ".service";
}
// writeUserUnit writes here and stop looks here to learn whether a unit was ever installed, so
// both must use this one path.
std::string ProtectionService::userUnitPath() const {
  return KP::join(configHome(), "systemd/user/" + userUnitName());
}
std::string ProtectionService::autostartEntryPath() const {
  return KP::join(configHome(), "autostart/" + std::string(KP::launchAgentLabel) + ".desktop");
}
std::string ProtectionService::settingsFile() const {
  return KP::join(KP::supportDirectory(host_.env), "menubar-settings.json");
}

// Builds the whole plist as text. Values that depend on the machine, such as paths, go through
// str, which escapes them; the label and the key names are fixed by the program and go in as they
// are.
std::string ProtectionService::launchAgentPlist(const std::string& binary, bool runAtLoad) const {
  const std::string logs = KP::logsDirectory(host_.env);
  auto str = [](std::string_view indent, std::string_view value) {
    return std::string(indent) + "<string>" + escapePlistText(value) + "</string>\n";
  };
  auto key = [](std::string_view indent, std::string_view name) {
    return std::string(indent) + "<key>" + std::string(name) + "</key>\n";
  };
  const std::string_view i4 = "    ", i8 = "        ";
  std::string p =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  p += key(i4, "Label");
  p += std::string(i4) + "<string>" + std::string(KP::launchAgentLabel) + "</string>\n";
  p += key(i4, "ProgramArguments");
  p += std::string(i4) + "<array>\n";
  p += str(i8, binary) + str(i8, "daemon") + str(i8, "--foreground");
  p += std::string(i4) + "</array>\n";
  p += key(i4, "EnvironmentVariables");
  p += std::string(i4) + "<dict>\n";
  p += key(i8, "HOME") + str(i8, KP::homeDirectory(host_.env));
  // The daemon is told the very path that socketAnswers connects to. If the two differed, the
  // daemon would run while waitForSocket timed out.
  p += key(i8, "KESTROVE_SOCK") + str(i8, P::JsonLinesClient::defaultSocketPath(host_.env));
  p += std::string(i4) + "</dict>\n";
  // The login choice is part of the file itself, so changing it means writing the plist again.
  p += key(i4, "RunAtLoad") + std::string(i4) + (runAtLoad ? "<true/>\n" : "<false/>\n");
  p += key(i4, "KeepAlive") + std::string(i4) + "<true/>\n";
  p += key(i4, "ProcessType") + str(i4, "Background");
  p += key(i4, "WorkingDirectory") + str(i4, logs);
  p += key(i4, "StandardOutPath") + str(i4, logs + "/daemon.out.log");
  p += key(i4, "StandardErrorPath") + str(i4, logs + "/daemon.err.log");
  p += "</dict>\n</plist>";
  return p;
}

tl::expected<void, ProtectionError> ProtectionService::writeLaunchAgent(const std::string& binary,
                                                                        bool runAtLoad) const {
  const std::string plist = KP::launchAgentPlistURL(host_.env);
  // start makes this folder beforehand, but setStartAtLogin comes here directly, so it is made
  // here as well.
  if (auto made = KP::ensureDirectory(KP::launchAgentDirectory(host_.env)); !made) {
    return tl::unexpected(failure(ProtectionError::Kind::other, made.error().message()));
  }
  if (auto written = kestrove_core::paths::replace_file(plist, launchAgentPlist(binary, runAtLoad));
      !written) {
    return tl::unexpected(failure(ProtectionError::Kind::other, written.error().message()));
  }
  return {};
}

tl::expected<void, ProtectionError> ProtectionService::writeUserUnit(
    const std::string& binary) const {
  const auto spec = kestrove_platform::daemon_unit(binary, KP::homeDirectory(host_.env),
                                                   P::JsonLinesClient::defaultSocketPath(host_.env),
                                                   KP::logsDirectory(host_.env));
  // The text is built before anything is put on disk, so a spec that cannot be written as a unit
  // leaves the present unit and the log files untouched.
  auto text = kestrove_platform::systemd_unit(spec);
  if (!text) return tl::unexpected(failure(ProtectionError::Kind::other, text.error()));
  if (auto logs = kestrove_platform::create_unit_logs(spec); !logs) {
    return tl::unexpected(failure(ProtectionError::Kind::other, logs.error()));
  }
  const std::string path = userUnitPath();
  if (auto made = KP::ensureDirectory(KP::join(configHome(), "systemd/user")); !made) {
    return tl::unexpected(failure(ProtectionError::Kind::other, made.error().message()));
  }
  // Replaced whole: the manager never reads a half-written unit.
  if (auto written = kestrove_core::paths::replace_file(path, *text); !written) {
    return tl::unexpected(failure(ProtectionError::Kind::other, written.error().message()));
  }
  return {};
}

tl::expected<void, ProtectionError> ProtectionService::writeAutostartEntry(bool on) const {
  const std::string path = autostartEntryPath();
  if (!on) {
    // An entry that is already gone is the wanted result, so ENOENT counts as success and turning
    // it off twice works.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return tl::unexpected(failure(ProtectionError::Kind::other, std::strerror(errno)));
    }
    return {};
  }
  auto entry = autostartEntry(host_.executable.value_or(""));
  if (!entry) {
    return tl::unexpected(
        failure(ProtectionError::Kind::other, "the app's own program path cannot start at login"));
  }
  if (auto made = KP::ensureDirectory(KP::join(configHome(), "autostart")); !made) {
    return tl::unexpected(failure(ProtectionError::Kind::other, made.error().message()));
  }
  if (auto written = kestrove_core::paths::replace_file(path, *entry); !written) {
    return tl::unexpected(failure(ProtectionError::Kind::other, written.error().message()));
  }
  return {};
}

// Runs launchctl or systemctl with the host's environment and turns every outcome into one result.
// A tool that could not be run gives status 1 with the reason as its error text, so callers need
// only compare the status with 0.
LaunchctlResult ProtectionService::runTool(std::vector<std::string> argv) const {
  kestrove_platform::RunOptions options;
  // An empty host environment leaves the option unset instead of passing an empty list.
  if (auto all = host_.env.all(); !all.empty()) {
    std::vector<std::string> environment;
    for (const auto& [name, value] : all) environment.push_back(name + "=" + value);
    options.environment = std::move(environment);
  }
  // A manager that hangs (a stuck session bus) must not hold the app's worker for ever.
  options.timeout = std::chrono::seconds(30);
  auto ran = host_.runner(argv, options);
  if (!ran) return {1, "", ran.error()};
  LaunchctlResult result{ran->exit_status, std::move(ran->out), std::move(ran->err)};
  // Output that fails the check is dropped whole, but the status is kept, so the caller still
  // learns whether the tool succeeded.
  if (!validUtf8(result.out)) result.out.clear();
  if (!validUtf8(result.err)) result.err.clear();
  return result;
}

LaunchctlResult ProtectionService::runLaunchctl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"launchctl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runTool(std::move(argv));
}

LaunchctlResult ProtectionService::runSystemctl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runTool(std::move(argv));
}

// Asks for a ping as well as a connection, because a listener that accepts but does not reply is
// of no use to the app. A false answer therefore does not prove that nobody listens, which is why
// removeStaleSocket tests further.
bool ProtectionService::socketAnswers() const {
  P::JsonLinesClient client(P::JsonLinesClient::defaultSocketPath(host_.env));
  bool answered = client.connect(0.4).has_value() && client.ping().has_value();
  client.close();
  return answered;
}

void ProtectionService::removeStaleSocket() const {
  if (socketAnswers()) return;
  const std::string path = P::JsonLinesClient::defaultSocketPath(host_.env);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link or an ordinary file at this path is left
  // alone.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its closing zero must both fit. On Linux sun_path has 108 bytes, so 107
  // characters fit and 108 do not; a longer path cannot be tested, and its file stays.
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno is saved before close, which may overwrite it.
  int error = rc == 0 ? 0 : errno;
  ::close(fd);
  // Only a refused connection means nobody listens; a daemon that accepts but answers slowly
  // (or has a full backlog) keeps its socket.
  if (error == ECONNREFUSED) ::unlink(path.c_str());
}

// Polls until the daemon answers, pausing 100 ms between tries. The time is checked only between
// tries, so the last one may run a little past the limit, and a timeout of zero fails without
// trying.
tl::expected<void, ProtectionError> ProtectionService::waitForSocket(
    std::chrono::duration<double> timeout) const {
  // The steady clock keeps the wait the same length when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  const std::string path = P::JsonLinesClient::defaultSocketPath(host_.env);
  while (std::chrono::steady_clock::now() < deadline) {
    if (socketAnswers()) return {};
    struct stat st {};
    // A socket file left by a dead daemon can still be there during the wait. It is removed only
    // if connecting to it is refused.
    if (::lstat(path.c_str(), &st) == 0) removeStaleSocket();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return tl::unexpected(failure(ProtectionError::Kind::daemonDidNotStart));
}

// Starts from the host's variables and sets HOME and KESTROVE_SOCK on top, the same two that the
// plist gives the daemon. A child thus uses the same home and socket as one run by launchd.
std::vector<std::string> ProtectionService::childEnvironment() const {
  auto all = host_.env.all();
  all["HOME"] = KP::homeDirectory(host_.env);
  all["KESTROVE_SOCK"] = P::JsonLinesClient::defaultSocketPath(host_.env);
  std::vector<std::string> out;
  for (const auto& [name, value] : all) out.push_back(name + "=" + value);
  return out;
}

tl::expected<void, ProtectionError> ProtectionService::spawnForegroundDaemon(
    const std::string& binary) {
  // Held over the check and the start, so two callers cannot each start a daemon. A second caller
  // waits, then finds the first one's child running and returns.
  std::lock_guard lock(lock_);
  if (child_ > 0 && kestrove_platform::child_running(child_)) return {};
  // A daemon an earlier run of the app left would keep the socket, and the new child would end
  // at once: the app runs its own, which it can end at quit.
  endStampedDaemon();
  removeStaleSocket();
  auto started =
      kestrove_platform::start_background({binary, "daemon", "--foreground"}, childEnvironment());
  if (!started) return tl::unexpected(failure(ProtectionError::Kind::other, started.error()));
  // Stored only after a successful start. From here on, stop or endOwnDaemon takes the pid out
  // again to end the child.
  child_ = *started;
  return {};
}

std::optional<int> ProtectionService::childPid() {
  std::lock_guard lock(lock_);
  if (child_ > 0 && kestrove_platform::child_running(child_)) return child_;
  return std::nullopt;
}

// Loads the plist that start has just written, unless the right daemon is already at work.
// Otherwise the old service is unloaded first, because launchd keeps the definition it loaded and
// does not notice a changed file.
tl::expected<void, ProtectionError> ProtectionService::bootstrapLaunchAgent() {
  const std::string target = serviceTarget();
  const std::string plist = KP::launchAgentPlistURL(host_.env);
  const std::string program = KP::agentKestroveBinary(host_).value_or("");

  auto printed = runLaunchctl({"print", target});
  const std::string running = runningProgram(printed.out);
  // All of these must hold to leave the service alone: it is loaded, it answers, it runs the
  // program we would start, and that daemon is current. An update that moves the program, say,
  // fails the path comparison and leads to a reload.
  if (printed.status == 0 && socketAnswers() && !running.empty() && running == program &&
      KP::daemonIsCurrent(host_.env, program)) {
    return {};
  }
  (void)runLaunchctl({"bootout", target});
  removeStaleSocket();
  auto loaded = runLaunchctl({"bootstrap", domain(), plist});
  if (loaded.status != 0) {
    std::string joined = loaded.err + loaded.out;
    // These replies can mean that the service is loaded already, so the work goes on to kickstart.
    // If the daemon is in fact not there, the wait at the end reports it as daemonDidNotStart.
    bool tolerated = joined.find("Already loaded") != std::string::npos ||
                     joined.find("already bootstrapped") != std::string::npos ||
                     joined.find("Input/output error") != std::string::npos;
    if (!tolerated) {
      return tl::unexpected(failure(ProtectionError::Kind::launchctlFailed,
                                    joined.empty() ? "launchctl bootstrap failed" : joined));
    }
  }
  (void)runLaunchctl({"kickstart", "-k", target});
  // The status of kickstart is ignored; whether the socket answers within 8 seconds decides the
  // result.
  return waitForSocket(std::chrono::duration<double>(8.0));
}

bool ProtectionService::serviceManagerAnswers() const {
  // Needs a reply from the user's own manager, so it tells a missing session manager apart from a
  // unit that failed.
  return runSystemctl({"show-environment"}).status == 0;
}

tl::expected<void, ProtectionError> ProtectionService::startUserUnit(const std::string& binary) {
  if (!serviceManagerAnswers()) {
    // A daemon the person runs by hand protects as well as the unit would: that is on.
    if (socketAnswers()) return {};
    return tl::unexpected(failure(ProtectionError::Kind::noServiceManager));
  }
  const std::string unit = userUnitName();
  // An active unit is not enough: the daemon must also answer and be current, or it is restarted
  // below with the newly written unit.
  if (runSystemctl({"is-active", "--quiet", unit}).status == 0 && socketAnswers() &&
      KP::daemonIsCurrent(host_.env, binary)) {
    return {};
  }
  auto refused = [](const LaunchctlResult& r, ProtectionError::Kind kind) {
    std::string said = r.err + r.out;
    return tl::unexpected(failure(kind, said.empty() ? "systemctl failed" : said));
  };
  // The unit file was just replaced, and systemd works from its loaded copy until told to reload.
  // This must therefore come before enable and restart.
  if (auto reloaded = runSystemctl({"daemon-reload"}); reloaded.status != 0) {
    return refused(reloaded, ProtectionError::Kind::launchctlFailed);
  }
  // Enabled is what starts the unit with the person's session.
  auto login = runSystemctl({loadStartAtLogin() ? "enable" : "disable", unit});
  if (login.status != 0) return refused(login, ProtectionError::Kind::launchctlFailed);
  // restart also starts a unit that is not running, so one command covers a first start and an
  // outdated daemon.
  if (auto restarted = runSystemctl({"restart", unit}); restarted.status != 0) {
    return refused(restarted, ProtectionError::Kind::daemonDidNotStart);
  }
  return waitForSocket(std::chrono::duration<double>(8.0));
}

// Ends a daemon that this object did not start, found through the stamp it left. A pid may since
// have passed to another process, so nothing is ended until program, arguments and owner all
// match.
void ProtectionService::endStampedDaemon() const {
  if (!socketAnswers()) return;
  auto stamp = KP::readDaemonStamp(host_.env);
  // Rejects zero, negative numbers and pid 1, as well as values too large for the int that
  // end_process takes.
  if (!stamp || !stamp->pid || *stamp->pid <= 1 || *stamp->pid > INT32_MAX) return;
  const auto pid = static_cast<std::uint32_t>(*stamp->pid);
  auto row = kestrove_platform::process_row(pid);
  auto owner = kestrove_platform::process_uid(pid);
  // A replaced program shows as "<path> (deleted)" until the daemon ends.
  const bool ourProgram = row && (row->exe == stamp->exe || row->exe == stamp->exe + " (deleted)");
  // The program path alone does not tell a daemon from another run of the same binary, so the
  // second argument must be "daemon", as spawnForegroundDaemon and the plist write it.
  const bool daemon = row && row->argv.size() >= 2 && row->argv[1] == "daemon";
  if (!ourProgram || !daemon || !owner || *owner != std::optional<uid_t>(::getuid())) return;
  (void)kestrove_platform::end_process(static_cast<int>(pid), std::chrono::seconds(5));
}

// Each step depends on the one before: find the program, make the folders, write the service file,
// launch, then wait for an answer. The first failure ends the start and is returned.
tl::expected<void, ProtectionError> ProtectionService::start() {
  auto binary = KP::agentKestroveBinary(host_);
  if (!binary) return tl::unexpected(failure(ProtectionError::Kind::binaryMissing));
  const bool systemd = systemdMode();
  // The logs folder must exist before the launch, because the plist names it as the working
  // directory and as the place for the daemon's output.
  for (const auto& folder : {KP::supportDirectory(host_.env), KP::logsDirectory(host_.env)}) {
    if (auto made = KP::ensureDirectory(folder); !made) {
      return tl::unexpected(failure(ProtectionError::Kind::other, made.error().message()));
    }
  }
  if (!systemd) {
    if (auto made = KP::ensureDirectory(KP::launchAgentDirectory(host_.env)); !made) {
      return tl::unexpected(failure(ProtectionError::Kind::other, made.error().message()));
    }
  }
  auto written = systemd ? writeUserUnit(*binary) : writeLaunchAgent(*binary, loadStartAtLogin());
  if (!written) return written;
  // Skip mode wins over both managers, though the service file above has been written even then.
  auto launched = skipMode() ? spawnForegroundDaemon(*binary)
                  : systemd  ? startUserUnit(*binary)
                             : bootstrapLaunchAgent();
  if (!launched) return launched;
  // In skip mode this is the only wait, since spawnForegroundDaemon returns as soon as the child
  // is started. The other two have already seen the socket answer, so here they normally pass on
  // the first try.
  auto answered = waitForSocket(std::chrono::duration<double>(5.0));
  // A child that ended already is reaped now rather than left a zombie until the next start.
  if (skipMode()) (void)childPid();
  return answered;
}

// Ends the child this object started and nothing else. It returns true only if that child was
// still running, so a second call returns false.
bool ProtectionService::endOwnDaemon() {
  int child = 0;
  {
    std::lock_guard lock(lock_);
    child = child_;
    // The pid is taken out under the lock and the child is ended after the lock is released. Other
    // callers are not held up for the 5 seconds this may take, and no two of them end the same
    // child.
    child_ = 0;
  }
  if (child <= 0 || !kestrove_platform::child_running(child)) return false;
  kestrove_platform::end_child(child, std::chrono::seconds(5));
  return true;
}

tl::expected<void, ProtectionError> ProtectionService::stop() {
  if (skipMode()) {
    int child = 0;
    {
      std::lock_guard lock(lock_);
      child = child_;
      child_ = 0;
    }
    // Reaped here too, so an ended daemon never lingers as a zombie of the app.
    if (child > 0) kestrove_platform::end_child(child, std::chrono::seconds(5));
    // Off means off: a daemon an earlier run of the app started still answers asks otherwise.
    endStampedDaemon();
    // Asked last, after both ways of ending a daemon were tried. If something still answers,
    // protection is not off, and reporting success would be untrue.
    if (socketAnswers()) {
      return tl::unexpected(
          failure(ProtectionError::Kind::other, "a daemon this app did not start still answers"));
    }
    return {};
  }
  if (systemdMode()) {
    if (!serviceManagerAnswers()) {
      // Off means off: the daemon the person started by hand is this user's own program, and
      // the app ends it as it would end its unit.
      if (socketAnswers()) {
        endStampedDaemon();
        // endStampedDaemon does not say whether it ended anything, so the socket is asked again.
        if (!socketAnswers()) return {};
        return tl::unexpected(
            failure(ProtectionError::Kind::other, "a daemon this app did not start still answers"));
      }
      return tl::unexpected(failure(ProtectionError::Kind::noServiceManager));
    }
    // A unit never written was never started.
    struct stat st {};
    if (::lstat(userUnitPath().c_str(), &st) != 0) return {};
    auto stopped = runSystemctl({"stop", userUnitName()});
    if (stopped.status != 0) {
      return tl::unexpected(failure(ProtectionError::Kind::other, stopped.err + stopped.out));
    }
    return {};
  }
  (void)runLaunchctl({"bootout", serviceTarget()});
  return {};
}

void ProtectionService::persistStartAtLogin(bool on) const {
  (void)KP::ensureDirectory(KP::supportDirectory(host_.env));
  // Kept in the app's own settings file, apart from the service files, so that a later start can
  // write those anew with the same choice.
  persistSetting(settingsFile(), "startAtLogin", on);
}

bool ProtectionService::loadStartAtLogin() const {
  return settingFlag(settingsFile(), "startAtLogin", true);
}

// The choice is saved first, so it survives a missing program or manager and the next start uses
// it. The service files are then rewritten to match, and a manager is called only outside skip
// mode.
tl::expected<void, ProtectionError> ProtectionService::setStartAtLogin(bool on) {
  persistStartAtLogin(on);
  auto binary = KP::agentKestroveBinary(host_);
  if (!binary) return tl::unexpected(failure(ProtectionError::Kind::binaryMissing));
  if (systemdMode()) {
    if (auto written = writeUserUnit(*binary); !written) return written;
    // The unit covers the daemon and this entry covers the app itself, so both have to follow the
    // choice.
    if (auto entry = writeAutostartEntry(on); !entry) return entry;
    if (skipMode()) return {};
    if (!serviceManagerAnswers()) {
      // Nothing can start at login without one; turning it off needs none.
      if (!on) return {};
      return tl::unexpected(failure(ProtectionError::Kind::noServiceManager));
    }
    auto changed = runSystemctl({on ? "enable" : "disable", userUnitName()});
    if (changed.status != 0) {
      return tl::unexpected(
          failure(ProtectionError::Kind::launchctlFailed, changed.err + changed.out));
    }
    return {};
  }
  if (auto written = writeLaunchAgent(*binary, on); !written) return written;
  if (skipMode()) return {};
  // When the service is not loaded, the new file is enough: launchd reads it at the next
  // bootstrap.
  if (runLaunchctl({"print", serviceTarget()}).status != 0) return {};
  (void)runLaunchctl({"bootout", serviceTarget()});
  if (on) (void)runLaunchctl({"bootstrap", domain(), KP::launchAgentPlistURL(host_.env)});
  return {};
}

}  // namespace KestroveBar
