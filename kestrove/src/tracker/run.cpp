// The root helper's run loop: the system event logger on a pseudo-terminal, its lines through
// the engine into the user's activity log, the status kept fresh, and a backups thread that
// keeps the folder recorder running as the user.

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_core/protect/process.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "recorder/processes.hpp"
#include "tracker/append.hpp"
#include "tracker/command.hpp"
#include "tracker/engine.hpp"
#include "tracker/install.hpp"
#include "tracker/pty.hpp"
#include "tracker/status.hpp"

// Tries again and again to run the event logger. run() picks the access modes, and attempt()
// spawns the child through pty::spawn, seeds a fresh Tracker with the processes already running,
// feeds it the JSON lines read from the terminal and appends the records that come back. The
// Outcome decides what follows: an error goes into the status and is retried after 15 seconds,
// while a refusal in each tried mode ends the loop with 75. The backups thread starts once, before
// that loop, and works on its own copies of the path, home and ids.
extern char** environ;

namespace kestrove::tracker {

namespace pty {

tl::expected<Spawned, std::string> spawn(const std::string& program,
                                         const std::vector<std::string>& arguments, bool disclaim) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The child receives C strings, so a zero byte would silently cut an argument short. Checked
  // before the terminal is opened, so this return has nothing to release.
  for (const auto& w : words)
    if (w.find('\0') != std::string::npos)
      return tl::unexpected(std::string("an argument contains a zero byte"));
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return tl::unexpected(std::string("openpty failed"));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child carries these actions out in the order they are added: the slave side must be copied
  // onto 1 and 2 before everything from 3 up is closed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  // Every other descriptor stays behind (the terminal's two sides included).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (disclaim) {
    using Disclaim = int (*)(posix_spawnattr_t*, int);
    // Looked up at run time, so the program still links and runs where the function does not
    // exist; the child then starts without the attribute.
    if (void* f = ::dlsym(RTLD_DEFAULT, "responsibility_spawnattrs_setdisclaim"))
      reinterpret_cast<Disclaim>(f)(&attr, 1);
  }
  std::vector<char*> argv;
  // These pointers lead into `words`, which must stay unchanged until the spawn is done.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  // The parent's copy of the slave side is closed along with these, whatever rc says: while it
  // stayed open, reads on the master would not end when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(slave);
  if (rc != 0) {
    ::close(master);
    return tl::unexpected("posix_spawn failed (" + std::to_string(rc) + ")");
  }
  return Spawned{pid, master};
}

void wait(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  // Only an interrupted wait is repeated; any other failure, such as a child already reaped, ends
  // the loop.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace pty

namespace {

using Clock = std::chrono::steady_clock;

// Each part is filled in on its own: a failed stat does not stop the digest, and without a program
// path only the install folder is set. Device and inode identify the program's file whatever path
// leads to it.
SelfInfo self_info() {
  SelfInfo self;
  self.install_dir = helper_bundle();
  if (auto exe = kestrove_platform::current_exe()) {
    struct stat st {};
    if (::stat(exe->c_str(), &st) == 0) self.file = {st.st_dev, st.st_ino};
    if (auto digest = kestrove_ml::hash::sha256_file(*exe)) self.sha256 = std::move(*digest);
  }
  return self;
}

// Processes older than the logger give no start event to learn from, so their nodes are built from
// the process list.
void seed(Tracker& tracker) {
  auto processes = kestrove::recorder::list_processes();
  auto catalog = kestrove::recorder::agents();
  auto apps = kestrove::recorder::attribute(processes, *catalog);
  for (const auto& p : processes) {
    Node node;
    node.exe = p.exe;
    node.args = p.args;
    node.ppid = p.ppid;
    if (auto it = apps.find(p.pid); it != apps.end()) node.app = it->second;
    node.bundle = kestrove::recorder::app_bundle(p.exe);
    // Depth 0 marks a process that itself matches the catalog; the rest get 1, even those no app
    // was found for.
    node.depth = kestrove_core::protect::match_process(p, *catalog) ? 0 : 1;
    tracker.seed(p.pid, std::move(node));
  }
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  // Nothing but white space gives an empty string. Otherwise both ends are kept: " ab\n" has b = 1
  // and e = 2, so the length is 2.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// There is no success kind, because an attempt returns only once the logger has stopped or could
// not start. Refused leads to the next mode, Error to a retry.
struct Outcome {
  enum { Error, Refused } kind;
  std::string detail;
};

// Blocks until the child's terminal gives no more output. With `own` the child is started
// disclaimed, so that its own access counts rather than the helper's.
Outcome attempt(const std::string& home, std::uint32_t uid, bool own) {
  static const std::vector<std::string> kArgs = {"fork",   "exec",  "exit",     "create", "unlink",
                                                 "rename", "close", "--format", "json"};
  auto child = pty::spawn(eslogger_path(), kArgs, own);
  if (!child) return {Outcome::Error, "could not start eslogger: " + child.error()};
  Tracker tracker(home, uid, system_env(home, self_info()));
  seed(tracker);
  const char* label = own ? "eslogger's own access" : "helper's access";
  // Set 60 seconds back so that the first JSON line writes the "running" status at once; later
  // writes are at least 5 seconds apart and happen only when a JSON line arrives.
  auto beat = Clock::now() - std::chrono::seconds(60);
  std::string head;
  std::uint64_t json_lines = 0;
  std::vector<char> buffer(1'048'576);
  std::string line;
  line.reserve(16'384);
  auto handle = [&](std::string_view raw) {
    // A terminal by default turns a line feed into carriage return and line feed, so both are
    // stripped.
    std::string text = lossy(raw);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (!text.empty() && text[0] == '{') {
      if (Clock::now() - beat >= std::chrono::seconds(5)) {
        write_status(
            home, uid, "running",
            std::to_string(tracker.events) + " events, " + std::to_string(tracker.from_user) +
                " from this user, " + std::to_string(tracker.programs) + " programs started, " +
                std::to_string(tracker.ai_changes) + " AI file changes, " +
                std::to_string(tracker.guesses) + " guesses, " + std::to_string(tracker.records) +
                " records, " + std::to_string(tracker.repeats) + " repeats hidden (" + label + ")");
        beat = Clock::now();
      }
      auto records = tracker.feed(text);
      tracker.records += records.size();
      append(home, uid, records);
      ++json_lines;
    } else if (head.size() < 2000) {
      // Text that is not JSON is kept to explain a failure. The limit is tested before adding, so
      // the last line may pass it: 1999 bytes plus a line of 300 and its line feed make 2300.
      std::size_t start = 0;
      while (start < text.size() && (text[start] == '\x04' || text[start] == '\x08')) ++start;
      head += text.substr(start);
      head += '\n';
    }
  };
  while (true) {
    ssize_t n = ::read(child->master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // End of output and a read error are treated alike, since a terminal whose other side has
    // closed may report either.
    if (n <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto cut = chunk.find('\n');
      // Reads do not stop at line ends. If one read ends in `{"b"` and the next begins with `:2}`
      // and a line feed, the first part waits in `line` and both are handled as one.
      if (cut == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, cut + 1));
      handle(line);
      line.clear();
      chunk.remove_prefix(cut + 1);
    }
  }
  // A last line without a line feed is still fed, and only then is the tracker flushed.
  if (!line.empty()) handle(line);
  append(home, uid, tracker.flush(true));
  // The loop can also end on a read error with the child still alive, so it is stopped before
  // another attempt starts one.
  pty::wait(child->pid);
  ::close(child->master);
  // Events did arrive, so access was granted and the end is not a refusal, whatever the other text
  // says.
  if (json_lines > 0) return {Outcome::Error, head};
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("not_permitted") != std::string::npos ||
      lower.find("not permitted") != std::string::npos ||
      lower.find("full disk access") != std::string::npos)
    return {Outcome::Refused, head};
  return {Outcome::Error, head};
}

}  // namespace

void spawn_backups(const std::string& home, std::uint32_t uid) {
  auto exe = kestrove_platform::current_exe();
  if (!exe) return;
  // The user's own groups and no others: the copy must not keep any of root's.
  gid_t gid = group_of(uid);
  // The group of the home folder, when it can be read, wins over the one from the user database.
  struct stat st {};
  if (::stat(home.c_str(), &st) == 0) gid = st.st_gid;
  std::vector<gid_t> groups;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      ::getgrouplist(found->pw_name, gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  }
  // A user the database does not know still gets a list of one group.
  if (groups.empty()) groups.push_back(gid);
  try {
    // The thread is detached and outlives this call, so it captures copies. If it cannot be
    // started, the helper goes on without backups.
    std::thread([program = *exe, home, uid, gid, groups] {
      kestrove_platform::set_thread_name("kestrove-backups");
      std::string env_home = "HOME=" + home;
      std::string env_path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
      std::string env_role = "KESTROVE_RECORDER_ROLE=app";
      std::string arg0 = program, arg1 = "recorder", arg2 = "run";
      while (true) {
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        // The child gets just these three variables and nothing of root's environment.
        char* envp[] = {env_home.data(), env_path.data(), env_role.data(), nullptr};
        pid_t pid = ::fork();
        if (pid < 0) return;
        // The order matters: once the user id is given up, the process may no longer change its
        // groups.
        if (pid == 0) {
          // Only system calls between fork and exec: the group list was made before.
          if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
              ::setuid(uid) != 0)
            ::_exit(126);
          int null = ::open("/dev/null", O_RDWR);
          if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
          }
          ::execve(argv[0], argv, envp);
          ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A failed change of identity exits with 126 and is tried again after 15 seconds, like any
        // other end of the recorder.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return;  // cannot be started
        std::this_thread::sleep_for(std::chrono::seconds(15));
      }
    }).detach();
  } catch (...) {
  }
}

int run(const std::string& home, std::uint32_t uid) {
  // Being set is enough: an empty value also turns the backups off.
  if (std::getenv("KESTROVE_NO_BACKUPS") == nullptr) spawn_backups(home, uid);
  std::error_code ec;
  if (!std::filesystem::exists(eslogger_path(), ec)) {
    write_status(home, uid, "unsupported", "This macOS has no eslogger (needs macOS 13 or newer).");
    std::fprintf(stderr, "error: eslogger missing\n");
    return 1;
  }
  while (true) {
    // False uses the helper's access, true the logger's own. Unset or any other value tries the
    // helper's first.
    std::vector<bool> modes;
    const char* mode = std::getenv("KESTROVE_TRACKER_MODE");
    std::string m = mode ? mode : "";
    if (m == "own")
      modes = {true};
    else if (m == "helper")
      modes = {false};
    else
      modes = {false, true};
    std::optional<Outcome> error;
    std::string last;
    // The second mode is tried only after a refusal; an error stops the round at once. When both
    // refuse, `last` holds the text of the second.
    for (bool own : modes) {
      Outcome o = attempt(home, uid, own);
      if (o.kind == Outcome::Error) {
        error = o;
        break;
      }
      last = o.detail;
    }
    if (error) {
      write_status(home, uid, "error", trim(error->detail));
      std::this_thread::sleep_for(std::chrono::seconds(15));
      continue;
    }
    write_status(home, uid, "needs_full_disk_access", trim(last));
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 75;
  }
}

}  // namespace kestrove::tracker
