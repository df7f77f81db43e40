// The canary watcher: its change logic with made-up file times, and the whole program (the
// commands, a running watcher, the daemon's worker) against a private audit folder.

#include "canary/canary.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "canary/watcher.hpp"
#include "kestrove_audit/reader.hpp"
#include "kestrove_ipc/transport.hpp"
#include "undo/testing.hpp"

namespace kestrove::canary {
namespace {

using namespace std::chrono_literals;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// A world of made-up modification times; every trip is written down.
struct FakeWorld {
  // A path with no entry here reads as none, the same answer a missing file gives.
  std::map<std::string, MTime> times;
  std::vector<std::string> trips;
  int reads = 0;

  // Both functions hold a pointer to this object, so it must stay in place while a watcher uses
  // them. In return, a watcher sees each change the test makes to `times` at its next read.
  WatchIo io() {
    return {[this](const std::string& p) {
              ++reads;
              auto at = times.find(p);
              return at == times.end() ? MTime{} : at->second;
            },
            [this](const std::string& p) { trips.push_back(p); }};
  }
};

TEST(CanaryWatch, EventsTripOnlyWhenADecoysTimeChanges) {
  const std::vector<std::string> decoys = {"/s/canary/CANARY", "/s/canary/id_rsa"};
  FakeWorld world;
  world.times = {{"/s/canary/CANARY", 100ns}, {"/s/canary/id_rsa", 100ns}};
  EventWatch watch(decoys, world.io());
  // Without this the first event for a decoy would find no known time and trip, and the read step
  // below would fail.
  watch.snapshot();

  struct Step {
    const char* name;
    std::string event;
    // Two levels of none: an outer none leaves the file alone, while an engaged but empty time,
    // `MTime{}`, means the file is gone.
    std::optional<MTime> set_time;  // the file's time before the event arrives
    // Every trip since the start of the test, not only this step's, so a step that must not trip
    // repeats the list of the step before.
    std::vector<std::string> trips;
  };
  const Step steps[] = {
      {"a read changes nothing", "/s/canary/CANARY", std::nullopt, {}},
      {"a write trips", "/s/canary/CANARY", MTime{200ns}, {"/s/canary/CANARY"}},
      {"more events of the same write do not",
       "/s/canary/CANARY",
       std::nullopt,
       {"/s/canary/CANARY"}},
      {"another file of the folder is not a decoy",
       "/s/canary/notes",
       MTime{400ns},
       {"/s/canary/CANARY"}},
      {"a removal trips", "/s/canary/id_rsa", MTime{}, {"/s/canary/CANARY", "/s/canary/id_rsa"}},
      {"and so does the new file",
       "/s/canary/id_rsa",
       MTime{500ns},
       {"/s/canary/CANARY", "/s/canary/id_rsa", "/s/canary/id_rsa"}},
  };
  for (const Step& s : steps) {
    if (s.set_time) world.times[s.event] = *s.set_time;
    // The line above has just stored an empty time for a removed file; dropping the entry makes
    // the world look as it did before the file existed.
    if (s.set_time && *s.set_time == MTime{}) world.times.erase(s.event);
    watch.on_event(s.event);
    EXPECT_EQ(world.trips, s.trips) << s.name;
  }
}

TEST(CanaryWatch, PollingTripsEachChangedPathOnce) {
  FakeWorld world;
  world.times = {{"/a", 1ns}, {"/b", 1ns}};
  // "/c" has no time yet, so the constructor remembers none for it and its later creation counts
  // as a change.
  PollWatch poll({"/a", "/b", "/c"}, world.io());
  poll.poll_once();
  EXPECT_TRUE(world.trips.empty());
  world.times["/b"] = 2ns;  // written
  world.times["/c"] = 1ns;  // created
  world.times.erase("/a");  // removed
  poll.poll_once();
  // Trips come in the order of the watched paths, not of the changes: "/b" was changed first but
  // "/a" is reported first.
  EXPECT_EQ(world.trips, (std::vector<std::string>{"/a", "/b", "/c"}));
  // The poll before stored the new times, including none for the removed "/a", so an unchanged
  // world adds nothing.
  poll.poll_once();
  EXPECT_EQ(world.trips.size(), 3u);
}

TEST(CanaryWatch, WatchedPathsAndFolders) {
  const std::vector<std::string> own = {"/st/canary/CANARY", "/st/canary/id_rsa",
                                        "/st/canary/credentials"};
  // Without a demonstration home only the three decoys in the state folder are watched; with one,
  // four more follow them in a fixed order.
  EXPECT_EQ(watched_paths("/st", std::nullopt), own);
  auto with_demo = own;
  for (const char* p : {"/h/.ssh/CANARY", "/h/.ssh/id_rsa", "/h/.aws/credentials", "/h/.env"}) {
    with_demo.push_back(p);
  }
  EXPECT_EQ(watched_paths("/st", "/h"), with_demo);
  // Seven paths give four folders: the three decoys under /st/canary share one, and /h/.env adds
  // /h itself. The order is that of the sorted strings, so /h/.aws comes before /h/.ssh.
  EXPECT_EQ(watched_folders(with_demo),
            (std::vector<std::string>{"/h", "/h/.aws", "/h/.ssh", "/st/canary"}));
  // A bare file name has an empty parent, which is dropped instead of being watched as a folder.
  EXPECT_EQ(watched_folders({"CANARY", "/x/y"}), std::vector<std::string>{"/x"});
  // The empty functions of this WatchIo would throw if called. They are not, because run_events
  // returns on an empty path list before it takes the snapshot.
  EventWatch nothing({}, WatchIo{});
  EXPECT_EQ(run_events(nothing), "no canary paths");
}

TEST(CanaryWatch, StateFolderIsTheAuditFolderElseTheSharedFallback) {
  ScopedEnv env;
  env.set("KESTROVE_STATE_DIR", "rel/state");
  env.set("HOME", "/home/me");
  // The variable wins over HOME, and its value is used as it stands, even when it is relative.
  EXPECT_EQ(state_dir(), "rel/state");
  env.set("KESTROVE_STATE_DIR", std::nullopt);
  EXPECT_EQ(state_dir(), "/home/me/Library/Logs/Tessiva/kestrove");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(state_dir(), "/tmp/kestrove-canary");
}

TEST(CanaryWatch, TripRecordIsADetectionOnlyAllow) {
  kestrove_core::canary::Trip trip("/x/CANARY");
  auto d = trip_decision(trip);
  // Allow, because the trip only reports a touch and stops nothing; the severity and the rule id
  // are what make the entry stand out in the log.
  EXPECT_EQ(d.outcome, kestrove_core::model::decision::Outcome::Allow);
  EXPECT_EQ(d.rule_id, "canary.trip");
  EXPECT_EQ(d.matched_rule_ids, std::vector<std::string>{"canary.trip"});
  EXPECT_EQ(d.severity, kestrove_core::model::decision::Severity::Medium);
  EXPECT_EQ(d.risk_score.value(), 0.4);
  EXPECT_EQ(d.reason_user,
            "Detection only: a canary file was touched at /x/CANARY. Tessiva Kestrove did not "
            "block the file action.");
  EXPECT_EQ(d.reason_agent,
            "CANARY-DO-NOT-USE detection-only: detection only; do not treat as a block.");
  // The second argument becomes the working folder of the context. The kind is a read here,
  // whereas the running watcher further down is expected to log writes and removals.
  auto a = trip_action("/x/CANARY", "/h");
  EXPECT_EQ(a.context, (kestrove_core::model::context::AgentContext{
                           kestrove_core::model::context::AgentKind::Shim, "canary", "/h", true}));
  EXPECT_EQ(a.kind, kestrove_core::model::action::ActionKind{
                        kestrove_core::model::action::FileRead{"/x/CANARY"}});
}

// ---- The whole program ----

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// A child running the program with `env` added (a value of none unsets the variable).
pid_t spawn(const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::string& out_file, const std::string& err_file) {
  // The child sets up its streams and variables and then becomes the program; if that fails it
  // leaves with 127 through _exit, so none of the test process's exit handlers run twice. The
  // parent gets the pid at once and has to reap it, through wait_for or Running.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Truncating matters because run() uses the same two files each time: output left from an
    // earlier command would otherwise show up in the next Result.
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A program that reads its input gets end of file at once instead of waiting on the terminal
    // of the test run.
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    // Changed after the fork, so the test's own environment stays as it was.
    for (const auto& [k, v] : env) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
    std::vector<char*> argv;
    std::string bin = KESTROVE_BIN;
    argv.push_back(bin.data());
    // execv wants pointers to writable characters, so the arguments are copied. `argv` points into
    // these strings, which must stay unmoved until the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KESTROVE_BIN, argv.data());
    ::_exit(127);
  }
  return pid;
}

// Blocks until the child ends. A death by signal is folded into the code as shells do it: SIGKILL,
// signal 9, gives 137.
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that is killed when the test ends, however it ends.
struct Running {
  pid_t pid;
  // The kill comes first because a watcher does not end by itself and the wait would hang. The
  // wait then reaps the child, so nothing is still writing when the fixture's folder goes away.
  ~Running() {
    ::kill(pid, SIGKILL);
    wait_for(pid);
  }
};

// Tries up to 500 times with 10 ms between tries, so about five seconds plus the time of the
// checks, and returns at the first success. Used for whatever another process does in its own
// time.
template <typename F>
bool eventually(F ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The number of folders the process watches through inotify.
int inotify_watches(pid_t pid) {
  int count = 0;
  // With an error code a process that is already gone counts as 0 watches instead of throwing when
  // its folder is opened.
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream in(fd.path());
    // Linux writes one such line for each watch in the fdinfo of an inotify descriptor; the
    // comparison adds 1 or 0.
    for (std::string line; std::getline(in, line);) count += line.starts_with("inotify wd:");
  }
  return count;
}

bool has_thread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    // The kernel ends `comm` with a newline and keeps at most 15 characters of a thread's name.
    // "kestrove-canary" is exactly 15, so a longer name would not match here.
    if (read_file(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

class CanaryCommand : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of `home` and `state` use it.
  TempDir dir;
  std::string home = dir / "home";
  std::string state = dir / "state";
  // DEMO_HOME is unset on purpose, so that a value in the environment of whoever runs the tests
  // adds no decoys.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home}, {"KESTROVE_STATE_DIR", state}, {"DEMO_HOME", std::nullopt}};
  }
  Result run(const std::vector<std::string>& args,
             std::map<std::string, std::optional<std::string>> extra = {}) {
    auto e = env();
    for (auto& [k, v] : extra) e[k] = v;
    Result r;
    // Waits for the program to end, so this suits commands that finish by themselves; `canary
    // watch` and the daemon go through spawn and Running instead.
    r.code = wait_for(spawn(args, e, dir / "out", dir / "err"));
    r.out = read_file(dir / "out");
    r.err = read_file(dir / "err");
    return r;
  }
  std::vector<kestrove_audit::entry::AuditEntry> entries() const {
    // A log that cannot be read counts as no entries, which lets a test poll this before anything
    // has been audited.
    auto got = kestrove_audit::reader::read_entries(state);
    return got ? *got : std::vector<kestrove_audit::entry::AuditEntry>{};
  }
  // Only the home folder is made here. The state folder is left to the program.
  void SetUp() override { std::filesystem::create_directories(home); }
};

TEST_F(CanaryCommand, EnsureWritesTheDecoysOnceAndTripAuditsAnyPath) {
  const std::string decoys = state + "/canary/";
  Result ensure = run({"canary", "ensure"});
  EXPECT_EQ(ensure.code, 0) << ensure.err;
  EXPECT_EQ(ensure.out, decoys + "CANARY\n" + decoys + "id_rsa\n" + decoys + "credentials\n");
  struct stat st {};
  ASSERT_EQ(::stat((decoys + "id_rsa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Existing decoys are kept as they are.
  write_file(decoys + "CANARY", "changed");
  EXPECT_EQ(run({"canary", "ensure"}).code, 0);
  EXPECT_EQ(read_file(decoys + "CANARY"), "changed");
  // Neither making the decoys nor changing one is audited by itself: no watcher runs in this test,
  // so only the trip command below writes entries.
  EXPECT_TRUE(entries().empty());

  Result trip = run({"canary", "trip", "/no/such/file"});
  EXPECT_EQ(trip.code, 0) << trip.err;
  EXPECT_EQ(trip.out,
            "Detection only: a canary file was touched at /no/such/file. Tessiva Kestrove did "
            "not block the file action.\n");
  auto written = entries();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].agent, kestrove_core::model::context::AgentKind::Shim);
  EXPECT_EQ(written[0].session, "canary");
  EXPECT_EQ(written[0].action["kind"], "file_read");
  EXPECT_EQ(written[0].action["path"], "/no/such/file");
  // The working folder in the entry is HOME, not the folder the command was started in.
  EXPECT_EQ(written[0].action["context"]["cwd"], home);
  EXPECT_EQ(written[0].action["context"]["autonomous"], true);
  EXPECT_EQ(written[0].decision, kestrove_core::model::decision::Outcome::Allow);
  EXPECT_EQ(written[0].rule_id, "canary.trip");
  EXPECT_EQ(written[0].risk, 0.4);
  EXPECT_EQ(written[0].approver, "canary");

  // A path that is not UTF-8 is written as text.
  EXPECT_EQ(run({"canary", "trip", "/x/\xff"}).code, 0);
  // The byte ff cannot occur in UTF-8; it is replaced by U+FFFD, whose three bytes are ef bf bd.
  EXPECT_EQ(entries().back().action["path"], "/x/\xef\xbf\xbd");

  // Without HOME the context works in "/"; without an audit folder nothing can be written.
  EXPECT_EQ(run({"canary", "trip", "x"}, {{"HOME", std::nullopt}}).code, 0);
  EXPECT_EQ(entries().back().action["context"]["cwd"], "/");
  Result nowhere =
      run({"canary", "trip", "x"}, {{"HOME", std::nullopt}, {"KESTROVE_STATE_DIR", std::nullopt}});
  EXPECT_EQ(nowhere.code, 1);
  // The detection message must not appear when no entry could be written.
  EXPECT_EQ(nowhere.out, "");
  EXPECT_EQ(nowhere.err,
            "error: audit writer: cannot locate the audit log because HOME is not set\n");

  // A state folder that cannot hold the decoys.
  write_file(dir / "file", "x");
  // The state folder is a plain file here, so no canary folder can be made inside it.
  Result blocked = run({"canary", "ensure"}, {{"KESTROVE_STATE_DIR", dir / "file"}});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_TRUE(blocked.err.starts_with("error: ")) << blocked.err;
}

TEST_F(CanaryCommand, EveryChangeUnderARunningWatcherIsAuditedOnce) {
  std::string demo = dir / "demo";
  // inotify can only watch folders that exist, so these are made before the start although they
  // hold no decoys yet.
  for (const char* sub : {"/.ssh", "/.aws"}) std::filesystem::create_directories(demo + sub);
  write_file(demo + "/.env", "KEY=1\n");
  write_file(demo + "/other", "");
  // An hour back, so the append further down is sure to give a different time, even on a file
  // system with coarse times.
  std::filesystem::last_write_time(demo + "/.env",
                                   std::filesystem::file_time_type::clock::now() - 1h);
  auto env_with_demo = env();
  env_with_demo["DEMO_HOME"] = demo;
  // The times are read before the folders are opened, so once the watches show up any later change
  // is compared with a known time. Changing a decoy earlier could slip in before the snapshot and
  // go unreported.
  Running watcher{spawn({"canary", "watch"}, env_with_demo, dir / "out", dir / "err")};
  // Watching: the canary folder and the three demonstration folders.
  ASSERT_TRUE(eventually([&] { return inotify_watches(watcher.pid) == 4; }))
      << read_file(dir / "err");
  EXPECT_TRUE(has_thread(watcher.pid, "kestrove-canary"));
  const std::string decoy = state + "/canary/CANARY";

  // Waits for at least `count` entries and then checks for exactly `count` after a pause, so a
  // doubled entry fails the test instead of passing by good timing.
  auto settles_at = [&](std::size_t count) {
    bool reached = eventually([&] { return entries().size() >= count; });
    std::this_thread::sleep_for(300ms);  // time for a second entry that must not come
    return reached && entries().size() == count;
  };
  // Had the read tripped, the next check would find two entries instead of one.
  EXPECT_EQ(read_file(decoy).empty(), false);  // a read trips nothing
  // Only the time is changed, not the content: the time is what the watcher compares, and the file
  // still exists, so this counts as a write.
  std::filesystem::last_write_time(decoy, std::filesystem::file_time_type::clock::now() + 1h);
  ASSERT_TRUE(settles_at(1));
  auto first = entries()[0];
  EXPECT_EQ(first.action["path"], decoy);
  // The watcher sees changes, so it says what it saw: a write, then a removal.
  EXPECT_EQ(first.action["kind"], "file_write");
  EXPECT_EQ(first.rule_id, "canary.trip");
  EXPECT_EQ(first.approver, "canary");
  // It said what it watches.
  const std::string said = read_file(dir / "out");
  // Seven are the three decoys of the state folder and the four under DEMO_HOME, of which only
  // .env exists at this point.
  EXPECT_TRUE(
      said.starts_with("Watching 7 decoy files; a change to one is written to the audit "
                       "log (detection only). Ctrl-C stops.\n"))
      << said;
  EXPECT_NE(said.find("  " + decoy + "\n"), std::string::npos) << said;

  // The known time goes from a value to none, which trips, and the file is then found missing,
  // which makes the entry a removal.
  std::filesystem::remove(decoy);
  ASSERT_TRUE(settles_at(2));
  EXPECT_EQ(entries()[1].action["kind"], "file_delete");
  // Put back in one step: a creation followed by a write could be two changes of its time.
  write_file(dir / "again", "again");
  std::filesystem::rename(dir / "again", decoy);
  ASSERT_TRUE(settles_at(3));
  std::ofstream(demo + "/.env", std::ios::app) << "KEY=2\n";
  // This file lies in a watched folder, so its event does reach the watcher and has to be dropped
  // there; a fifth entry would fail the next check.
  write_file(demo + "/other", "not a decoy");
  ASSERT_TRUE(settles_at(4));
  EXPECT_EQ(entries()[3].action["path"], demo + "/.env");
}

TEST_F(CanaryCommand, DemoDecoysAreWatchedOnlyWithDemoHome) {
  std::string demo = dir / "demo";
  std::filesystem::create_directories(demo);
  Running watcher{spawn({"canary", "watch"}, env(), dir / "out", dir / "err")};
  ASSERT_TRUE(eventually([&] { return inotify_watches(watcher.pid) == 1; }));
  // This path would be a decoy if DEMO_HOME named the folder.
  write_file(demo + "/.env", "KEY=1\n");
  // There is nothing to wait for when no entry must come, so the test gives a wrong one a fixed
  // time to appear.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(entries().empty());
}

TEST_F(CanaryCommand, WithoutDecoysTheWatcherWarnsAndWatchesNothing) {
  write_file(dir / "file", "x");
  auto e = env();
  e["KESTROVE_STATE_DIR"] = dir / "file";
  Running watcher{spawn({"canary", "watch"}, e, dir / "out", dir / "err")};
  ASSERT_TRUE(eventually([&] { return !read_file(dir / "err").empty(); }));
  EXPECT_TRUE(read_file(dir / "err").starts_with("warning: canary files not created: "))
      << read_file(dir / "err");
  EXPECT_FALSE(has_thread(watcher.pid, "kestrove-canary"));
}

TEST_F(CanaryCommand, TheDaemonStartsTheWatcherAsItsWorker) {
  std::string socket = dir / "s/k.sock";
  auto e = env();
  e["KESTROVE_SOCK"] = socket;
  Running daemon{spawn({"daemon", "--foreground"}, e, dir / "out", dir / "err")};
  ASSERT_TRUE(eventually([&] { return kestrove_ipc::transport::is_listening(socket); }))
      << read_file(dir / "err");
  // The worker names itself once it runs, which can be after the socket listens.
  EXPECT_TRUE(eventually([&] { return has_thread(daemon.pid, "kestrove-canary"); }));
  // The daemon's worker must be watching before the second watcher starts, or the second could get
  // the turn first and the roles would be swapped.
  ASSERT_TRUE(eventually([&] { return inotify_watches(daemon.pid) == 1; }));
  // A `canary watch` beside the daemon's worker waits its turn: one change, one entry.
  Running second{spawn({"canary", "watch"}, e, dir / "second.out", dir / "second.err")};
  ASSERT_TRUE(eventually([&] { return !read_file(dir / "second.out").empty(); }));
  EXPECT_EQ(read_file(dir / "second.out"),
            "The decoy files are watched already (by the approval daemon or another `kestrove "
            "canary watch`); this one takes over when that one stops.\n");
  std::filesystem::last_write_time(state + "/canary/id_rsa",
                                   std::filesystem::file_time_type::clock::now() + 1h);
  ASSERT_TRUE(eventually([&] { return entries().size() == 1; }));
  EXPECT_EQ(entries()[0].action["path"], state + "/canary/id_rsa");
  EXPECT_EQ(entries()[0].action["kind"], "file_write");
  // A second entry would come from the second watcher, which watches nothing yet.
  EXPECT_EQ(inotify_watches(second.pid), 0);
}

}  // namespace
}  // namespace kestrove::canary
