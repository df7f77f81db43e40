// The shared timeline text: built once per change of its sources, one build for many callers.
#include "dashboard/timeline_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "dashboard/routes.hpp"
#include "kestrove_audit/paths.hpp"
#include "recorder/log.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

using Clock = TimelineCache::Clock;

// Sources, clock and builds the test controls; each build's text names its number.
struct Fake {
  std::string sources = "a";
  Clock::time_point now{};
  std::atomic<int> builds{0};
  bool fail = false;
  std::function<void()> during_build = [] {};

  TimelineCache cache() {
    return TimelineCache({[this] { return sources; },
                          [this]() -> std::optional<std::string> {
                            int n = ++builds;
                            during_build();
                            if (fail) return std::nullopt;
                            return "build " + std::to_string(n);
                          },
                          [this] { return now; }},
                         std::chrono::seconds(60));
  }
};

TEST(DashboardTimelineCache, BuildsAgainOnlyWhenItsSourcesChangeOrItAges) {
  Fake fake;
  TimelineCache cache = fake.cache();
  SharedText first = cache.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "build 1");
  EXPECT_EQ(cache.get(), first);  // the same text, not a copy

  struct Step {
    const char* name;
    std::function<void()> change;
    std::string after;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, "build 1"},
      {"a log grew", [&] { fake.sources = "b"; }, "build 2"},
      {"59 s later", [&] { fake.now += std::chrono::seconds(59); }, "build 2"},
      {"60 s after its build", [&] { fake.now += std::chrono::seconds(1); }, "build 3"},
      {"cleared", [&] { cache.clear(); }, "build 4"},
  };
  for (const auto& step : steps) {
    step.change();
    SharedText text = cache.get();
    ASSERT_TRUE(text) << step.name;
    EXPECT_EQ(*text, step.after) << step.name;
  }
  // The text a request still sends stays whole after the cache moved on.
  EXPECT_EQ(*first, "build 1");
}

TEST(DashboardTimelineCache, ManyCallersAtOnceShareOneBuild) {
  Fake fake;
  constexpr int kCallers = 16;
  std::atomic<int> asked{0};
  // Each caller reads the sources before it looks at the cache; the build waits (bounded) until
  // all have, so the others arrive while it runs.
  TimelineCache cache({[&] {
                         ++asked;
                         return std::string("same");
                       },
                       [&]() -> std::optional<std::string> {
                         ++fake.builds;
                         for (int i = 0; i < 30000 && asked < kCallers; ++i)
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         return std::string(1000, 'x');
                       }});
  std::vector<SharedText> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { got[i] = cache.get(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(fake.builds, 1);
  for (const auto& text : got) {
    ASSERT_TRUE(text);
    EXPECT_EQ(text, got[0]);
  }
}

TEST(DashboardTimelineCache, FailedBuildsAndBuildsOvertakenByAChange) {
  Fake fake;
  fake.fail = true;
  TimelineCache cache = fake.cache();
  EXPECT_FALSE(cache.get());
  EXPECT_FALSE(cache.get());
  EXPECT_EQ(fake.builds, 2);  // a failure is never kept

  // The dashboard changes a source while a build runs: that build answers its own caller, but
  // the next caller gets a new one.
  fake.fail = false;
  bool once = true;
  fake.during_build = [&] {
    if (std::exchange(once, false)) cache.clear();
  };
  SharedText during = cache.get();
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, "build 3");
  EXPECT_EQ(*cache.get(), "build 4");
  EXPECT_EQ(*cache.get(), "build 4");
}

// A home of the test's own, which every folder the timeline reads follows.
struct PrivateHome {
  undo::testing::TempDir dir;
  undo::testing::ScopedEnv env;
  std::string home = dir / "home";
  PrivateHome() {
    std::filesystem::create_directories(home);
    env.set("HOME", home);
    env.set("KESTROVE_STATE_DIR", std::nullopt);
    env.set("XDG_STATE_HOME", std::nullopt);
    env.set("KESTROVE_UNDO_DIR", std::nullopt);
  }
};

TEST(DashboardTimelineCache, SourcesFingerprintFollowsTheLogs) {
  PrivateHome fixture;
  const std::string& home = fixture.home;
  auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory();
  ASSERT_TRUE(audit);
  const std::string recorder_log = recorder::log_path(home);

  std::string before = timeline_sources(home);
  EXPECT_EQ(timeline_sources(home), before);
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"the recorder log appears", [&] { undo::testing::write_file(recorder_log, "{}\n"); }},
      {"the recorder log grows", [&] { undo::testing::write_file(recorder_log, "{}\n{}\n"); }},
      {"an audit file appears",
       [&] { undo::testing::write_file((*audit / "audit.jsonl").string(), "x\n"); }},
      {"an undo entry appears",
       [&] {
         std::filesystem::create_directories(home + "/.local/state/tessiva/kestrove/undo/1");
       }},
  };
  for (const auto& change : changes) {
    change.make();
    std::string after = timeline_sources(home);
    EXPECT_NE(after, before) << change.name;
    before = after;
  }
}

// File times move in ticks of the system's coarse clock: wait (bounded) until a new change
// would carry a time later than `path`'s, so a change made now cannot go unseen.
bool clock_passed(const std::string& path, const std::string& probe) {
  struct stat was {};
  if (::stat(path.c_str(), &was) != 0) return false;
  for (int i = 0; i < 10000; ++i) {
    undo::testing::write_file(probe, std::to_string(i));
    struct stat now {};
    if (::stat(probe.c_str(), &now) == 0 &&
        (now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The real build over a home with an audit log: reading the log must leave every file the
// fingerprint looks at as it was, or no request would ever find the text it left.
TEST(DashboardTimelineCache, ABuildLeavesItsOwnSourcesAsItFoundThem) {
  PrivateHome fixture;
  const auto& dir = fixture.dir;
  const std::string& home = fixture.home;
  auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory();
  ASSERT_TRUE(audit);
  std::filesystem::create_directories(*audit);
  std::filesystem::permissions(*audit, std::filesystem::perms::owner_all);
  const std::string lock = (*audit / "audit.lock").string();
  undo::testing::write_file(lock, "");
  ::chmod(lock.c_str(), 0600);
  undo::testing::write_file(recorder::log_path(home), "{}\n");

  std::atomic<int> builds{0};
  TimelineCache cache({[&] { return timeline_sources(home); },
                       [&] {
                         ++builds;
                         return timeline_text(home, 5000, true);
                       }});
  const std::string probe = dir / "probe";
  ASSERT_TRUE(clock_passed(lock, probe));
  struct stat before {};
  ASSERT_EQ(::stat(lock.c_str(), &before), 0);
  SharedText first = cache.get();
  ASSERT_TRUE(first);
  struct stat after {};
  ASSERT_EQ(::stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  ASSERT_TRUE(clock_passed(lock, probe));
  EXPECT_EQ(cache.get(), first);
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace kestrove::dashboard
