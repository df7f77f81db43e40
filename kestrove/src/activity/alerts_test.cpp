#include "activity/alerts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "undo/testing.hpp"

namespace kestrove::activity {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

TEST(CommandKey, ProgramAndPlainFirstArgument) {
  struct Case {
    const char* command;
    const char* key;
  };
  const Case cases[] = {
      {"git push origin main", "git push"},
      {"sudo FOO=1 /usr/bin/git push origin", "git push"},
      {"sudo /usr/bin/curl -s https://example.com", "curl"},
      {"env A=1 exec command npm install", "npm install"},
      {"  rm\t-rf   /  ", "rm"},
      {"python3 script.py", "python3"},
      {"docker 12345678901234567", "docker"},
      {"docker 1234567890123456", "docker 1234567890123456"},
      {"kubectl get_pods-x", "kubectl get_pods-x"},
      {"./build/tool", "tool"},
      {"git", "git"},
      {"sudo env", ""},
      {"", ""},
      {"A=1 B=2", ""},
      {"/usr/bin/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(command_key(c.command), c.key) << c.command;
}

TEST(Norm, CollapsesAndTrimsWhiteSpace) {
  EXPECT_EQ(norm("  git \t push\n origin  "), "git push origin");
  EXPECT_EQ(norm(" \u00a0 "), "");
}

TEST(IsWatched, PathsByComponentsAndCommandsByKeyOrText) {
  const std::vector<Watch> list = {
      {"path", "/Users/me/Documents"}, {"command", "git push"}, {"command", ""}, {"other", "/"}};
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> command;
    bool watched;
  };
  const Case cases[] = {
      {{"/Users/me/Documents"}, std::nullopt, true},
      {{"/tmp/x", "/Users/me/Documents/a/b.txt"}, std::nullopt, true},
      {{"/Users/me/Documents2/a"}, std::nullopt, false},
      {{"/Users/me"}, std::nullopt, false},
      {{}, "git push --force origin", true},
      {{}, "cd x && git   push", true},
      {{}, "git pull", false},
      {{}, std::nullopt, false},
      {{"/"}, "ls", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_watched(list, c.paths, c.command), c.watched)
        << (c.paths.empty() ? "" : c.paths.back()) << " " << c.command.value_or("-");
  }
  EXPECT_FALSE(is_watched({}, {"/"}, "x"));
  EXPECT_FALSE(is_watched({{"command", "  "}}, {}, "anything"));
}

class AlertsTest : public ::testing::Test {
 protected:
  std::string home() const { return dir_ / "home"; }
  TempDir dir_;
};

TEST_F(AlertsTest, AlertStoresCanonicalPathsAndKeysOnce) {
  fs::create_directories(dir_ / "real/folder");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  ASSERT_TRUE(alert(home(), "path", dir_ / "link/folder"));
  ASSERT_TRUE(alert(home(), "path", dir_ / "real/folder"));
  ASSERT_TRUE(alert(home(), "path", "/not/there"));
  ASSERT_TRUE(alert(home(), "command", "sudo /usr/bin/curl -s https://example.com"));
  ASSERT_TRUE(alert(home(), "command", "curl -L x"));
  EXPECT_EQ(watches(home()),
            (std::vector<Watch>{
                {"path", dir_ / "real/folder"}, {"path", "/not/there"}, {"command", "curl"}}));
  EXPECT_EQ(read_file(home() + "/.config/tessiva/kestrove/alerts.json"),
            "[\n  {\n    \"kind\": \"path\",\n    \"value\": \"" + (dir_ / "real/folder") +
                "\"\n  },\n  {\n    \"kind\": \"path\",\n    \"value\": \"/not/there\"\n  },\n"
                "  {\n    \"kind\": \"command\",\n    \"value\": \"curl\"\n  }\n]");

  for (const auto& [kind, value] : std::vector<std::pair<std::string, std::string>>{
           {"file", "/x"}, {"path", ""}, {"command", " \t"}}) {
    auto refused = alert(home(), kind, value);
    ASSERT_FALSE(refused) << kind;
    EXPECT_EQ(refused.error().full(), "tell me about a file, a folder or a command");
  }
}

TEST_F(AlertsTest, UnalertRemovesHoldingFoldersAndMatchingCommands) {
  fs::create_directories(dir_ / "w/sub");
  write_file(dir_ / "w/sub/file.txt", "x");
  ASSERT_TRUE(save_watches(home(), {{"path", dir_ / "w"},
                                    {"path", dir_ / "w2"},
                                    {"command", "git push"},
                                    {"command", "npm"},
                                    {"path", "git push"}}));
  // Through a link to the file: its canonical form lies in the watched folder.
  fs::create_symlink(dir_ / "w/sub/file.txt", dir_ / "alias");
  ASSERT_TRUE(unalert(home(), "path", dir_ / "alias"));
  ASSERT_TRUE(unalert(home(), "command", "git push origin main"));
  EXPECT_EQ(watches(home()),
            (std::vector<Watch>{{"path", dir_ / "w2"}, {"command", "npm"}, {"path", "git push"}}));
  // Nothing matched: refused, the list unchanged.
  for (const auto& [kind, value] : {std::pair<std::string, std::string>{"other", "npm"},
                                    {"path", ""},
                                    {"command", "git push origin main"}}) {
    auto refused = unalert(home(), kind, value);
    ASSERT_FALSE(refused) << kind;
    EXPECT_NE(refused.error().full().find("is not on your alert list"), std::string::npos);
  }
  EXPECT_EQ(watches(home()).size(), 3u);
  ASSERT_TRUE(save_watches(home(), {}));
  EXPECT_EQ(read_file(home() + "/.config/tessiva/kestrove/alerts.json"), "[]");
}

TEST_F(AlertsTest, AnInvalidFileIsNoWatches) {
  const std::string file = home() + "/.config/tessiva/kestrove/alerts.json";
  for (const char* text :
       {"", "{}", "[{\"kind\":\"path\"}]", "[{\"kind\":\"path\",\"value\":1}]",
        "[{\"kind\":\"path\",\"value\":\"/a\",\"kind\":\"path\"}]", "[1]", "[{\"kind\":"}) {
    write_file(file, text);
    EXPECT_TRUE(watches(home()).empty()) << text;
  }
  write_file(file, R"([{"kind":"path","value":"/a","extra":true}])");
  EXPECT_EQ(watches(home()), (std::vector<Watch>{{"path", "/a"}}));
}

TimelineSession session(std::string agent, std::vector<TimelineEvent> events) {
  return {std::move(agent), std::move(events)};
}

TEST(AlertsPoll, FirstPollLearnsThenEachNewWatchedEventOnce) {
  AlertsPoll poll;
  TimelineEvent old{100, "edited a.txt", "Claude edited a.txt", true};
  TimelineEvent fresh{200, "ran git push", "Claude ran git push", true};
  TimelineEvent quiet{201, "ran ls", "Claude ran ls", false};
  EXPECT_TRUE(poll.step({session("claude", {old})}).empty());
  EXPECT_EQ(poll.step({session("claude", {old, fresh, quiet})}),
            std::vector<std::string>{"Claude ran git push"});
  EXPECT_TRUE(poll.step({session("claude", {old, fresh, quiet})}).empty());
  // The same event under another agent is another event; one that left and came back is new.
  EXPECT_EQ(poll.step({session("codex", {fresh})}),
            std::vector<std::string>{"Claude ran git push"});
  EXPECT_TRUE(poll.step({}).empty());
  EXPECT_EQ(poll.step({session("codex", {fresh})}),
            std::vector<std::string>{"Claude ran git push"});
}

// The thread's round against a fake timeline, with the osascript stand-in recording calls.
class PollOnceTest : public AlertsTest {
 protected:
  void SetUp() override {
    env_.set("PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin");
    env_.set("KESTROVE_STUB_LOG", log());
    env_.set("KESTROVE_DESKTOP", "macos");
    env_.set("KESTROVE_NO_NOTIFY", std::nullopt);
  }
  void TearDown() override { set_timeline_source(nullptr); }
  std::string log() const { return dir_ / "osascript.log"; }
  ScopedEnv env_;
};

TEST_F(PollOnceTest, NotifiesNewWatchedEventsAndSkipsFailedOrUnwatchedPolls) {
  int builds = 0;
  bool failing = true;
  std::vector<TimelineSession> timeline = {
      session("claude", {{100, "old", "Claude did the old thing", true}})};
  set_timeline_source(
      [&](std::size_t limit) -> tl::expected<std::vector<TimelineSession>, std::string> {
        EXPECT_EQ(limit, 500u);
        ++builds;
        if (failing) return tl::unexpected(std::string("no timeline"));
        return timeline;
      });
  AlertsPoll poll;
  poll_once(home(), poll);
  EXPECT_EQ(builds, 0) << "no watches: the timeline is not built";

  ASSERT_TRUE(alert(home(), "command", "git push"));
  poll_once(home(), poll);  // fails: skipped, nothing learnt
  failing = false;
  poll_once(home(), poll);  // the first good poll only learns
  timeline[0].events.push_back({200, "push", "Claude ran \"git push\"", true});
  poll_once(home(), poll);
  poll_once(home(), poll);
  EXPECT_EQ(builds, 4);
  EXPECT_EQ(read_file(log()),
            "osascript [-e] [display notification \"Claude ran \\\"git push\\\"\" with title "
            "\"Tessiva Kestrove\"]\n");

  env_.set("KESTROVE_NO_NOTIFY", "");
  timeline[0].events.push_back({300, "push", "again", true});
  poll_once(home(), poll);
  EXPECT_EQ(read_file(log()).find("again"), std::string::npos);
}

bool has_thread(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (read_file(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

TEST_F(AlertsTest, SpawnStartsTheNamedThreadOnlyWithAHome) {
  ScopedEnv env;
  env.set("HOME", "");
  spawn();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(has_thread("kestrove-alerts"));
  // Its home has no watches, so it builds no timeline and notifies nothing.
  env.set("HOME", home());
  spawn();
  bool named = false;
  for (int i = 0; i < 3000 && !named; ++i) {
    named = has_thread("kestrove-alerts");
    if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace kestrove::activity
