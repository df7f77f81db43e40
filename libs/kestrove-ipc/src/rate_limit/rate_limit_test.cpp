/*
 * Checks the ask limiter at two levels: the pure functions with made-up millisecond times, and
 * AskRateLimiter with real files, forked processes and environment variables. Times are passed in
 * rather than waited for, so no test sleeps. The file tests share a fixture that gives each of
 * them its own temporary folder.
 */
#include "kestrove_ipc/rate_limit.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrove_ipc::rate_limit {
namespace {

namespace fs = std::filesystem;

// The five asks fall 1 ms apart and fill the window; the sixth, at t0 + 10, sets the pause, whose
// end is counted from that refused ask and not from the first one.
TEST(RateApply, FiveAsksPerWindowThenAPause) {
  RateState s;
  const std::uint64_t t0 = 1'000'000;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(apply(s, "a", t0 + i), RateCheck::Allowed) << i;
  EXPECT_EQ(apply(s, "a", t0 + 10), RateCheck::Limited);
  EXPECT_EQ(s.sessions["a"].paused_until, t0 + 10 + kPauseMs);
  EXPECT_EQ(s.sessions["a"].asks.size(), 5u);
  EXPECT_EQ(apply(s, "b", t0 + 11), RateCheck::Allowed);  // other sessions unaffected

  // While paused nothing grows; the first ask at the pause's end clears it and is allowed.
  EXPECT_EQ(apply(s, "a", t0 + 20), RateCheck::Limited);
  EXPECT_EQ(s.sessions["a"].asks.size(), 5u);
  EXPECT_EQ(apply(s, "a", t0 + 10 + kPauseMs - 1), RateCheck::Limited);
  EXPECT_EQ(apply(s, "a", t0 + 10 + kPauseMs), RateCheck::Allowed);
  EXPECT_FALSE(s.sessions["a"].paused_until);
  // By the end of the pause the five old asks have also left the window, so only the new one
  // remains.
  EXPECT_EQ(s.sessions["a"].asks, std::vector<std::uint64_t>{t0 + 10 + kPauseMs});
}

// At t0 + kWindowMs the window starts exactly at t0, so the oldest ask drops out and four remain:
// allowed. One millisecond earlier it still counts, five remain, and the ask is limited.
TEST(RateApply, WindowEdgeIsExclusive) {
  for (auto [after_oldest, expected] :
       {std::pair{kWindowMs, RateCheck::Allowed}, std::pair{kWindowMs - 1, RateCheck::Limited}}) {
    RateState s;
    const std::uint64_t t0 = 5'000'000;
    for (int i = 0; i < 5; ++i) apply(s, "a", t0 + static_cast<std::uint64_t>(i) * 10);
    EXPECT_EQ(apply(s, "a", t0 + after_oldest), expected) << after_oldest;
  }
  RateState early;  // a clock near the epoch has a window starting at 0
  EXPECT_EQ(apply(early, "a", 5), RateCheck::Allowed);
}

TEST(RateState, ReadsLenientlyWritesCompactAndSorted) {
  // The input has its sessions in reverse order, a null pause and an unknown key. Written back,
  // the order is a then b and both extras are gone.
  auto s = parse_state(R"({"sessions":{"b":{"asks":[3]},"a":{"asks":[1,2],"paused_until":null}},"x":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(serialize_state(*s), R"({"sessions":{"a":{"asks":[1,2]},"b":{"asks":[3]}}})");
  s->sessions["a"].paused_until = 9;
  EXPECT_EQ(serialize_state(*s), R"({"sessions":{"a":{"asks":[1,2],"paused_until":9},"b":{"asks":[3]}}})");
  // Each text is unusable in its own way: no JSON, no sessions, no asks list, or an ask that is
  // not an unsigned number.
  for (const char* bad : {"", "not json", "{}", R"({"sessions":{"a":{}}})",
                          R"({"sessions":{"a":{"asks":["1"]}}})", R"({"sessions":{"a":{"asks":[-1]}}})"}) {
    EXPECT_FALSE(parse_state(bad)) << bad;
  }
}

// The folder name joins the process id and the test name, so parallel runs and different tests
// don't share state. SetUp only clears the path; a test that needs the folder beforehand must
// create it.
class RateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrove-rate-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RateFile, CorruptFileCountsAsEmptyAndIsRewritten) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "ask-rate.json") << "{garbage"; }
  auto limiter = AskRateLimiter::in_file((dir_ / "ask-rate.json").string());
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(limiter.check_and_record_at("s", now), RateCheck::Allowed);
  std::ifstream in(dir_ / "ask-rate.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto state = parse_state(text);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sessions.at("s").asks.size(), 1u);
}

// The children have five asks between them, so each must be allowed. The sixth, made by the parent
// through a fresh limiter, is refused only if all five reached the file; a single lost update
// would let it pass.
TEST_F(RateFile, SixthAskAcrossProcessesIsLimited) {
  std::string path = (dir_ / "sub" / "ask-rate.json").string();  // folder made on demand
  // Five processes ask at once; the lock keeps every one of them in the record.
  std::vector<pid_t> kids;
  for (int i = 0; i < 5; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      auto l = AskRateLimiter::in_file(path);
      // _exit ends the child at once, so it neither runs the remaining tests nor flushes output
      // buffers copied from the parent. The result travels back as the exit status.
      _exit(l.check_and_record_at("s", std::chrono::system_clock::now()) == RateCheck::Allowed ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    // Waiting for each child makes sure all the writes are finished before the sixth ask.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto l = AskRateLimiter::in_file(path);
  EXPECT_EQ(l.check_and_record_at("s", std::chrono::system_clock::now()), RateCheck::Limited);
  EXPECT_EQ(l.check_and_record_at("other", std::chrono::system_clock::now()), RateCheck::Allowed);
}

// Nothing prunes by timer; the entry of one session disappears when another session asks later,
// here two minutes on.
TEST_F(RateFile, IdleSessionsArePrunedOnWrite) {
  std::string path = (dir_ / "ask-rate.json").string();
  auto l = AskRateLimiter::in_file(path);
  auto t0 = std::chrono::system_clock::now();
  l.check_and_record_at("old", t0);
  l.check_and_record_at("new", t0 + std::chrono::minutes(2));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto state = parse_state(text);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sessions.count("old"), 0u);
  EXPECT_EQ(state->sessions.count("new"), 1u);
}

// The variable wins over the socket's folder, an empty value counts as unset, and with neither the
// limiter stays in memory. A socket path without a folder gives a bare file name, relative to the
// working directory.
TEST(RateFromEnv, PicksTheFolder) {
  setenv("KESTROVE_RATE_DIR", "/r", 1);
  EXPECT_EQ(AskRateLimiter::from_env(std::string("/s/kestrove.sock")).state_path(), "/r/ask-rate.json");
  setenv("KESTROVE_RATE_DIR", "", 1);
  EXPECT_EQ(AskRateLimiter::from_env(std::string("/s/kestrove.sock")).state_path(), "/s/ask-rate.json");
  EXPECT_EQ(AskRateLimiter::from_env(std::string("kestrove.sock")).state_path(), "ask-rate.json");
  // The environment belongs to the whole process, so the variable is removed both for the last
  // case and for tests that run afterwards.
  unsetenv("KESTROVE_RATE_DIR");
  auto memory = AskRateLimiter::from_env(std::nullopt);
  EXPECT_FALSE(memory.state_path());
  EXPECT_EQ(memory.check_and_record_at("s", std::chrono::system_clock::now()), RateCheck::Allowed);
}

}  // namespace
}  // namespace kestrove_ipc::rate_limit
