#include "recorder/sampler.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "recorder/config.hpp"
#include "recorder/log.hpp"
#include "recorder/testing.hpp"

namespace kestrove::recorder {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

ProcessIdentity process(std::uint32_t pid, std::uint32_t ppid, std::string exe,
                        std::vector<std::string> args) {
  ProcessIdentity p;
  p.pid = pid;
  p.ppid = ppid;
  p.exe = std::move(exe);
  p.args = std::move(args);
  return p;
}

// An AI app (pid 10, working in /w) with one command already running (pid 11).
struct Scene {
  TempDir dir;
  std::string home = dir / "home";
  SharedTable table;
  ProcessView view;
  Clock::time_point now = Clock::time_point(1000s);
  Scene() {
    add(process(10, 1, "/usr/local/bin/claude", {"claude"}), "/w", /*root=*/true);
    add(process(11, 10, "/bin/sleep", {"sleep", "300"}), "/w/sub");
  }
  void add(ProcessIdentity p, std::optional<std::string> cwd, bool root = false) {
    view.apps[p.pid] = "Claude Code";
    if (cwd) view.cwds[p.pid] = *cwd;
    if (root) view.roots.insert(p.pid);
    view.processes.push_back(std::move(p));
  }
  void remove(std::uint32_t pid) {
    std::erase_if(view.processes, [&](const ProcessIdentity& p) { return p.pid == pid; });
    view.apps.erase(pid);
    view.cwds.erase(pid);
  }
  bool pass(bool first = false, bool role_app = false, bool follow = false) {
    return sampler_pass(home, table, role_app, follow, first, view, now);
  }
  std::vector<Observed> log() const { return read_log(home, 100); }
  Shared shared() {
    Shared copy;
    table.with([&](Shared& s) { copy = s; });
    return copy;
  }
};

TEST(RecorderSampler, OneRanRecordPerNewCommandAndNoneForWhatRanBefore) {
  Scene s;
  ASSERT_TRUE(s.pass(/*first=*/true));
  EXPECT_TRUE(s.log().empty()) << "the first pass only learns what runs";
  auto known = s.shared().known;
  ASSERT_EQ(known.size(), 2u);
  EXPECT_TRUE(known.count(10) && known.count(11));
  ASSERT_EQ(s.shared().seen.count(10), 1u) << "the app itself is seen";
  EXPECT_EQ(s.shared().seen[10].cwd, "/w");

  s.add(process(12, 10, "/usr/bin/git", {"git", "status"}), "/w");
  s.add(process(13, 10, "/bin/sh", {"sh"}), "/w");  // plumbing without arguments
  s.pass();
  s.pass();
  auto log = s.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "ran");
  EXPECT_EQ(log[0].app, "Claude Code");
  EXPECT_EQ(log[0].summary, "git status");
  EXPECT_EQ(log[0].folder, "/w");
  EXPECT_FALSE(log[0].undo_id);
  EXPECT_EQ(log[0].added + log[0].modified + log[0].deleted, 0u);

  // A pid that left the listing and came back as a new command gets its own record.
  s.remove(12);
  s.pass();
  EXPECT_FALSE(s.shared().known.count(12));
  s.add(process(12, 10, "/usr/bin/make", {"make", "all"}), std::nullopt);
  s.pass();
  log = s.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].summary, "make all");
  EXPECT_FALSE(log[1].folder) << "no working folder known";

  // A child met between its fork and its exec is still a copy of the app's shell; once it runs
  // its own program it is a new command.
  s.add(process(14, 10, "/usr/local/bin/claude", {"claude"}), "/w", /*root=*/true);
  s.pass();
  EXPECT_EQ(s.log().size(), 2u);
  s.remove(14);
  s.view.roots.erase(14);
  s.add(process(14, 10, "/bin/sleep", {"sleep", "31"}), "/w");
  s.pass();
  s.pass();
  log = s.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].summary, "sleep 31");

  // A program file that cannot be read for a moment (at an exec, on a loaded machine) is no
  // new command when the arguments stay: one record, whichever look read it.
  s.remove(14);
  s.add(process(14, 10, "", {"sleep", "31"}), "/w");
  s.pass();
  s.remove(14);
  s.add(process(14, 10, "/bin/sleep", {"sleep", "31"}), "/w");
  s.pass();
  EXPECT_EQ(s.log().size(), 3u);
}

TEST(RecorderSampler, TheRoleAppFillsTheTableButWritesNothing) {
  Scene s;
  s.pass(true, /*role_app=*/true);
  s.add(process(12, 10, "/usr/bin/git", {"git", "status"}), "/w");
  s.pass(false, /*role_app=*/true);
  EXPECT_TRUE(s.log().empty());
  EXPECT_EQ(s.shared().seen.size(), 3u);
}

TEST(RecorderSampler, SummaryIsRedactedThenCutTo240Characters) {
  Scene s;
  s.pass(true);
  std::string long_word;
  for (int i = 0; i < 300; ++i) long_word += "\xC3\xA9";  // é, two bytes each
  std::vector<std::string> args = {"curl", "-u", "AKIAIOSFODNN7EXAMPLE", long_word};
  s.add(process(20, 10, "/usr/bin/curl", args), "/w");
  s.pass();
  auto log = s.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].summary.find("[REDACTED:"), std::string::npos);
  EXPECT_EQ(log[0].summary.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos);
  EXPECT_EQ(kestrove_core::text::count_chars(log[0].summary), 240u);
  EXPECT_TRUE(kestrove_core::text::is_utf8(log[0].summary));
  EXPECT_EQ(log[0].summary, cut_chars(kestrove_core::secrets::redact(command_text(args)), 240));
  EXPECT_EQ(cut_chars("ab\xC3\xA9", 3), "ab\xC3\xA9");
  EXPECT_EQ(cut_chars("ab\xC3\xA9x", 3), "ab\xC3\xA9");
}

TEST(RecorderSampler, SeenEntriesGoSixtySecondsAfterTheyWereLastSeen) {
  Scene s;
  s.pass(true);
  s.remove(11);
  s.now += 59s + 999ms;
  s.pass();
  EXPECT_EQ(s.shared().seen.count(11), 1u);
  EXPECT_EQ(s.shared().seen[10].last_seen, s.now) << "a live process is renewed";
  s.now += 1ms;
  s.pass();
  EXPECT_EQ(s.shared().seen.count(11), 0u);
  EXPECT_EQ(s.shared().seen.count(10), 1u);
}

TEST(RecorderSampler, FollowingAddsTheWorkingFolderToTheConfiguration) {
  Scene s;
  std::string project = s.home + "/code/app";
  std::filesystem::create_directories(project);
  ASSERT_TRUE(save_config(s.home, Config{}));
  s.add(process(30, 10, "/usr/bin/git", {"git", "log"}), project);
  s.pass(true, false, /*follow=*/false);
  EXPECT_TRUE(load_config(s.home).folders.empty());
  s.pass(false, false, /*follow=*/true);
  EXPECT_EQ(load_config(s.home).folders, std::vector<std::string>{project});
}

TEST(RecorderSampler, AnUnusableTableIsLeftAlone) {
  Scene s;
  EXPECT_THROW(s.table.with([](Shared&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(s.pass(true));
  s.add(process(12, 10, "/usr/bin/git", {"git", "status"}), "/w");
  EXPECT_FALSE(s.pass());
  EXPECT_TRUE(s.log().empty());
}

}  // namespace
}  // namespace kestrove::recorder
