// Undo and rewind through the built program while the real recorder watches the folder: the
// person works, a stand-in `claude` works, and Kestrove's own restores must neither be recorded
// as anyone's new change nor undo the person's work.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "recorder/config.hpp"
#include "recorder/log.hpp"
#include "recorder/shadow.hpp"
#include "recorder/testing.hpp"

namespace kestrove::insights {
namespace {

using namespace std::chrono_literals;
using recorder::Observed;
using recorder::testing::Child;
using recorder::testing::TempDir;
using recorder::testing::wait_for;
using recorder::testing::write_file;
using undo::testing::exists;
using undo::testing::read_file;

std::vector<Observed> changes(const std::string& home) {
  std::vector<Observed> found;
  for (Observed& r : recorder::read_log(home, 1000)) {
    if (r.kind == "changed") found.push_back(std::move(r));
  }
  return found;
}

bool names(const Observed& record, const std::string& path) {
  for (const auto& item : record.items) {
    if (item.path == path) return true;
  }
  return false;
}

std::string listing(const std::vector<Observed>& records) {
  std::string out;
  for (const Observed& r : records) out += r.app + ": " + r.summary + "\n";
  return out;
}

class RewindWithRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    work_ = home_ + "/proj";
    env_ = {"HOME=" + home_, "PATH=/usr/bin:/bin", "KESTROVE_UNDO_DIR=" + (dir_ / "undo"),
            "KESTROVE_RECORDER_POLL_MS=50"};
  }

  // Runs the built program with the test's environment; its standard output.
  std::string kestrove(const std::string& args) {
    std::string command = "env -i";
    for (const auto& var : env_) command += " '" + var + "'";
    command += " '" + std::string(KESTROVE_BIN) + "' " + args + " 2>>'" + (dir_ / "cli.err") + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    status_ = ::pclose(pipe);
    return out;
  }

  // Waits for the recorder to log one more change than `before` holds: the newest.
  Observed next_change(std::size_t before) {
    bool seen = wait_for([&] { return changes(home_).size() > before; }, 30s);
    EXPECT_TRUE(seen) << read_file(dir_ / "recorder.log");
    auto all = changes(home_);
    return seen ? all.back() : Observed{};
  }

  // Has the stand-in app run one line of shell in the folder.
  void claude(const std::string& line) { std::ofstream(dir_ / "cmd") << line << "\n"; }

  TempDir dir_;
  std::string home_, work_;
  std::vector<std::string> env_;
  int status_ = -1;
};

TEST_F(RewindWithRecorder, OwnRestoresAreNotRecordedAndRewindKeepsThePersonsWork) {
  write_file(work_ + "/index.js", "v0\n");
  write_file(work_ + "/a.txt", "old a\n");
  write_file(work_ + "/notes.md", "mine\n");
  recorder::Config config = recorder::Config::defaults(home_);
  config.folders = {work_};
  ASSERT_TRUE(recorder::save_config(home_, config));
  Child recorder({KESTROVE_BIN, "recorder", "run"}, env_, dir_ / "recorder.log");
  ASSERT_TRUE(wait_for([&] { return exists(recorder::shadow_path(home_, work_) + ".ok"); }, 20s))
      << read_file(dir_ / "recorder.log");

  // The person, with no AI app about: a draft, then thrown away as `git stash -u` would, and
  // an edit of their notes that they keep.
  write_file(work_ + "/index.js", "the person's draft\n");
  write_file(work_ + "/draft.txt", "draft\n");
  Observed drafted = next_change(0);
  EXPECT_EQ(drafted.app, "Unknown app");
  write_file(work_ + "/index.js", "v0\n");
  std::filesystem::remove(work_ + "/draft.txt");
  write_file(work_ + "/notes.md", "mine, edited\n");
  Observed stashed = next_change(1);
  EXPECT_EQ(stashed.app, "Unknown app");
  ASSERT_TRUE(names(stashed, work_ + "/draft.txt")) << listing(changes(home_));

  // The AI app starts; a command it runs shows that the recorder has seen it.
  ASSERT_EQ(::mkfifo((dir_ / "cmd").c_str(), 0600), 0);
  std::string script = dir_ / "bin/claude";
  write_file(script,
             "#!/bin/sh\n"
             "cd \"$1\" || exit 1\n"
             "sleep 120 & echo $! > \"$2/pids\"\n"
             "while :; do read line < \"$2/cmd\" && eval \"$line\"; done\n");
  ::chmod(script.c_str(), 0755);
  Child app({script, work_, dir_.path()}, env_, dir_ / "claude.log");
  recorder::testing::KillListed kill_sleep{dir_ / "pids"};
  ASSERT_TRUE(wait_for(
      [&] {
        for (const Observed& r : recorder::read_log(home_, 1000)) {
          if (r.kind == "ran" && r.summary == "sleep 120") return true;
        }
        return false;
      },
      30s))
      << read_file(dir_ / "recorder.log");

  // 1. The app changes a.txt and adds b.txt; the person undoes it. The restore is no one's new
  // change: the next change the recorder logs is the app's next one alone.
  claude("printf 'claude a\\n' > a.txt; printf 'claude b\\n' > b.txt");
  Observed first = next_change(2);
  EXPECT_EQ(first.app, "Claude Code");
  ASSERT_TRUE(first.undo_id);
  kestrove("undo " + *first.undo_id);
  EXPECT_EQ(status_, 0) << read_file(dir_ / "cli.err");
  EXPECT_EQ(read_file(work_ + "/a.txt"), "old a\n");
  EXPECT_FALSE(exists(work_ + "/b.txt"));
  claude("printf 'probe\\n' > c.txt");
  Observed probe = next_change(3);
  EXPECT_EQ(probe.items, (std::vector<recorder::Touched>{{work_ + "/c.txt", "added"}}))
      << listing(changes(home_));

  // 3. The app edits index.js twice and adds src/utils/math.js.
  claude("printf 'claude 1\\n' > index.js");
  EXPECT_TRUE(names(next_change(4), work_ + "/index.js"));
  claude("printf 'claude 2\\n' > index.js; mkdir -p src/utils; printf 'x\\n' > src/utils/math.js");
  Observed last = next_change(5);
  EXPECT_TRUE(names(last, work_ + "/index.js")) << listing(changes(home_));

  // 2 and 3. A rewind of the AI apps puts back every change of the app not yet undone, each
  // path once, and leaves the person's work and the earlier undo as they are.
  std::string out = kestrove("insights rewind --json");
  ASSERT_EQ(status_, 0) << out << read_file(dir_ / "cli.err");
  auto answer = kestrove_core::json::parse_strict(out);
  ASSERT_TRUE(answer) << out;
  EXPECT_EQ((*answer)["undone"], 3) << out;
  EXPECT_EQ((*answer)["restored"], kestrove_core::json::Json::array({work_ + "/index.js"})) << out;
  EXPECT_EQ((*answer)["failed"], kestrove_core::json::Json::array()) << out;
  EXPECT_EQ(read_file(work_ + "/index.js"), "v0\n");
  EXPECT_EQ(read_file(work_ + "/notes.md"), "mine, edited\n");
  EXPECT_EQ(read_file(work_ + "/a.txt"), "old a\n");
  for (const char* gone : {"/b.txt", "/c.txt", "/draft.txt", "/src"}) {
    EXPECT_FALSE(exists(work_ + gone)) << gone;
  }

  // Nor is the rewind recorded: the next change logged is again the app's alone.
  claude("printf 'probe\\n' > d.txt");
  Observed after = next_change(6);
  EXPECT_EQ(after.items, (std::vector<recorder::Touched>{{work_ + "/d.txt", "added"}}))
      << listing(changes(home_));
  EXPECT_EQ(changes(home_).size(), 7u) << listing(changes(home_));
}

}  // namespace
}  // namespace kestrove::insights
