// The `recorder` command through the built program, and the whole recorder in a process of its
// own watching a folder where a stand-in `claude` works.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "recorder/config.hpp"
#include "recorder/log.hpp"
#include "recorder/main_loop.hpp"
#include "recorder/shadow.hpp"
#include "recorder/testing.hpp"

namespace kestrove::recorder {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::TempDir;
using testing::wait_for;
using testing::write_file;
using undo::testing::read_file;
using undo::testing::run_program;

TEST(RecorderCommand, TextsJsonAndErrors) {
  TempDir dir;
  std::string home = dir / "home";
  std::filesystem::create_directories(home + "/work");
  std::filesystem::create_symlink(home + "/work", home + "/link");

  auto run = run_program(dir, home.c_str(), "recorder");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "Recorder is on. Watching:\n  (no folders)\nChanges apply when Tessiva Kestrove "
            "restarts.\n");
  EXPECT_TRUE(undo::testing::exists(config_path(home))) << "status saves what it loaded";

  EXPECT_EQ(run_program(dir, home.c_str(), "recorder add work", home).code, 0);
  EXPECT_EQ(run_program(dir, home.c_str(), "recorder add link/", home).code, 0);
  run = run_program(dir, home.c_str(), "recorder off");
  EXPECT_EQ(run.out, "Recorder is off. Watching:\n  " + home +
                         "/work\nChanges apply when Tessiva Kestrove restarts.\n");

  // What the last shadow build left out, or why a folder is not recording, and the store.
  write_file(shadow_status_path(home, home + "/work"), "not recording: too big to copy\n");
  write_file(home + "/.local/state/tessiva/kestrove/undo/1-000000/entry.json", "{}");
  run = run_program(dir, home.c_str(), "recorder");
  EXPECT_EQ(run.out.substr(0, run.out.find("(kept under")),
            "Recorder is off. Watching:\n  " + home +
                "/work\n    not recording: too big to copy\nUndo store: 0.0 MB in 1 entry ");
  std::filesystem::remove_all(home + "/.local/state/tessiva/kestrove/undo");
  // A folder replaced since it was added is named with the reason it is not recorded.
  write_file(watch_status_path(home, home + "/work"), std::string(kFolderReplaced) + "\n");
  run = run_program(dir, home.c_str(), "recorder");
  EXPECT_NE(run.out.find("/work\n    not recording: too big to copy\n    " +
                         std::string(kFolderReplaced) + "\n"),
            std::string::npos)
      << run.out;

  run = run_program(dir, home.c_str(), "recorder status --json");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "{\n  \"enabled\": false,\n  \"folders\": [\n    \"" + home +
                         "/work\"\n  ],\n  \"follow_apps\": true,\n  \"keep_days\": 7,\n"
                         "  \"defaults_version\": 2\n}\n");
  EXPECT_EQ(run_program(dir, home.c_str(), "recorder remove /not/listed").code, 0);
  EXPECT_EQ(run_program(dir, home.c_str(), "recorder remove " + home + "/work/").code, 0);
  EXPECT_EQ(load_config(home).folders, std::vector<std::string>{});

  struct Case {
    std::string args;
    const char* home;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"recorder Status", home.c_str(),
            "error: unknown action `Status` (status, on, off, add, remove)\n"},
           {"recorder add", home.c_str(), "error: give a folder\n"},
           {"recorder add " + home + "/.local/state/tessiva/kestrove/undo", home.c_str(),
            "error: " + home +
                "/.local/state/tessiva/kestrove/undo lies in Kestrove's own state, undo copies "
                "or audit log; it is never recorded\n"},
           {"recorder remove --json", home.c_str(), "error: give a folder\n"},
           {"recorder", nullptr, "error: HOME is not set\n"},
           {"recorder", "", "error: HOME is not set\n"},
           {"recorder run", nullptr, "error: HOME is not set\n"},
       }) {
    run = run_program(dir, c.home, c.args);
    EXPECT_EQ(run.code, 1) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
}

// The records of `kind` (with `summary`, when given) made in `folder`, when given: the recorder
// looks at every process of the machine, so other tests' stand-in apps are recorded too.
std::vector<Observed> records(const std::string& home, const std::string& kind,
                              const std::string& summary = {}, const std::string& folder = {}) {
  std::vector<Observed> found;
  for (Observed& r : read_log(home, 1000)) {
    if (r.kind != kind || (!summary.empty() && r.summary != summary)) continue;
    if (!folder.empty() && r.folder != folder) continue;
    found.push_back(r);
  }
  return found;
}

TEST(RecorderProcess, RecordsWhatAStandInClaudeDoesAndUndoesIt) {
  TempDir dir;
  std::string home = dir / "home";
  std::string work = home + "/proj";
  std::string undo_dir = dir / "undo";
  write_file(work + "/a.txt", "old bytes");
  Config config = Config::defaults(home);
  config.folders = {work};
  ASSERT_TRUE(save_config(home, config));
  std::string go = dir / "go";
  std::string done = dir / "done";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(done.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "never").c_str(), 0600), 0);
  // Run through its interpreter as `/bin/sh .../claude`; `read` waits without child processes,
  // so the only commands the app starts are the two sleeps.
  std::string claude = dir / "bin/claude";
  write_file(claude,
             "#!/bin/sh\n"
             "cd \"$1\" || exit 1\n"
             "sleep 29 & echo $! > \"$2/pids\"\n"
             "read line < \"$2/go\"\n"
             "printf 'new bytes' > a.txt\n"
             "sleep 30 & echo $! >> \"$2/pids\"\n"
             "read line < \"$2/done\"\n"
             "sleep 31 & echo $! >> \"$2/pids\"\n"
             // Nothing ever writes here, so the app keeps running; reading `done` again could
             // meet the end of the test's write and end the app.
             "read line < \"$2/never\"\n");
  ::chmod(claude.c_str(), 0755);
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin",
                                  "KESTROVE_UNDO_DIR=" + undo_dir, "KESTROVE_RECORDER_POLL_MS=50"};
  Child app({claude, work, dir.path()}, env, dir / "claude.log");
  testing::KillListed kill_sleeps{dir / "pids"};
  // The shell writes the id as soon as it has forked: the recorder must first meet the child
  // once it runs `sleep`, or its exec would rightly count as a new program started later.
  auto first_sleep_runs = [&] {
    std::string pids = read_file(dir / "pids");
    if (pids.empty() || pids.back() != '\n') return false;
    return read_file("/proc/" + pids.substr(0, pids.size() - 1) + "/cmdline") ==
           std::string("sleep\0" "29\0", 9);
  };
  ASSERT_TRUE(wait_for(first_sleep_runs, 60s)) << read_file(dir / "pids");
  Child recorder({KESTROVE_BIN, "recorder", "run"}, env, dir / "recorder.log");
  std::string marker = shadow_path(home, work) + ".ok";
  // The folder is ready only after the recorder has learnt what already runs (the first sleep).
  ASSERT_TRUE(wait_for([&] { return undo::testing::exists(marker); }, 60s));
  // The shadow is made before the watcher starts and the start's rescan runs: a change made
  // in between is rightly one "found after a restart", by an unknown app. The recorder is
  // watching once a change of the test's own is recorded as it happens; a new content each
  // try, as a change the watcher was not up for is found by the rescan alone.
  const std::string probe = work + "/probe.txt";
  int tries = 0;
  auto touched = [](const Observed& r, const std::string& path) {
    return std::any_of(r.items.begin(), r.items.end(),
                       [&](const Touched& t) { return t.path == path; });
  };
  ASSERT_TRUE(wait_for(
      [&] {
        write_file(probe, std::to_string(++tries));
        for (const Observed& r : records(home, "changed")) {
          if (r.summary != kFoundAfterRestart && touched(r, probe)) return true;
        }
        return false;
      },
      60s))
      << read_file(dir / "recorder.log");

  { std::ofstream(go) << "go\n"; }
  auto changed_a = [&] {
    std::vector<Observed> found;
    for (const Observed& r : records(home, "changed")) {
      if (!touched(r, work + "/a.txt")) continue;
      // The probe's last write may still have been waiting for this batch.
      found.push_back(r);
      std::erase_if(found.back().items, [&](const Touched& t) { return t.path == probe; });
    }
    return found;
  };
  ASSERT_TRUE(wait_for([&] { return !changed_a().empty(); }, 60s))
      << read_file(dir / "recorder.log");
  auto changed = changed_a();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].app, "Claude Code") << read_file(dir / "recorder.log");
  EXPECT_EQ(changed[0].folder, work);
  EXPECT_EQ(changed[0].items, (std::vector<Touched>{{work + "/a.txt", "modified"}}));
  ASSERT_TRUE(changed[0].undo_id);

  ASSERT_TRUE(wait_for([&] { return !records(home, "ran", "sleep 30", work).empty(); }, 60s));
  // A process started later is recorded by a later pass, so once it is, the passes after the
  // first sight of `sleep 30` have run and must not have recorded it again.
  { std::ofstream(done) << "next\n"; }
  ASSERT_TRUE(wait_for([&] { return !records(home, "ran", "sleep 31", work).empty(); }, 60s)) << [&] {
    std::string all;
    for (const Observed& r : read_log(home, 1000))
      all += r.kind + " " + r.app + ": " + r.summary + "\n";
    return all + read_file(dir / "pids") + read_file(dir / "recorder.log");
  }();
  EXPECT_EQ(records(home, "ran", "sleep 30", work).size(), 1u);
  EXPECT_TRUE(records(home, "ran", "sleep 29", work).empty()) << read_file(dir / "recorder.log");

  std::string command = "HOME='" + home + "' KESTROVE_UNDO_DIR='" + undo_dir + "' '" +
                        KESTROVE_BIN + "' undo " + *changed[0].undo_id + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(work + "/a.txt"), "old bytes");
}

}  // namespace
}  // namespace kestrove::recorder
