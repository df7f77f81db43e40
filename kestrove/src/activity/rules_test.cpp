/*
 * Runs the rule operations on real files in a temporary home, then reads back the policy text, the
 * flag and the watches. `RulesTest` supplies the home and can plant a remote layer, which is how a
 * policy that does not load is produced. `LockTest` adds a fake immutable flag, so its tests need
 * no special rights and can choose the error. Some tests also start the real program, where exit
 * code 20 is a refusal by a rule and 0 is none. The tests that need root or the real flag skip
 * themselves where these are not to be had.
 */
#include "activity/rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "activity/alerts.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_ipc/always_allow.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/fake_file_flags.hpp"
#include "kestrove_platform/file_flags.hpp"
#include "online/testing.hpp"
#include "recorder/testing.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::activity {
namespace {

namespace fs = std::filesystem;
using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::run_program;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// Repeats the hash step of `slug` on the raw text, so the expected slugs are computed and not
// pasted in.
std::string hash8(std::string_view text) {
  return kestrove_ml::hash::sha256_bytes(text).substr(0, 8);
}

TEST(Slug, ReadableTailAndHash) {
  struct Case {
    std::string text;
    std::string tail;
  };
  // Runs count once: the six bytes of 日本 between x and y give a single hyphen. Where nothing
  // readable is left, the expected tail is empty and the slug is just a hyphen and the hash.
  const Case cases[] = {
      {"/Users/me/Secret Plans.txt", "users-me-secret-plans-txt"},
      {"--A--b--", "a-b"},
      {"", ""},
      {"***", ""},
      {"日本語", ""},
      {"x日本y", "x-y"},
      {"bad\xff\xfe bytes", "bad-bytes"},
      // Longer than 40: the end is kept, then trimmed of hyphens again.
      {"/very/long/path/to/some/deeply/nested/folder/file-name.txt",
       "some-deeply-nested-folder-file-name-txt"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-bbbbbbbb",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-bbbbbbbb"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
  };
  // The text is printed on failure, because the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(slug(c.text), c.tail + "-" + hash8(c.text)) << c.text;
  // Two paths with the same tail differ only in the hash.
  std::string a = slug("/one/" + std::string(50, 'z')), b = slug("/two/" + std::string(50, 'z'));
  // The cut to 40 drops `one-` and `two-` and leaves 40 z in both, so only the hash can differ.
  EXPECT_EQ(a.substr(0, 40), b.substr(0, 40));
  EXPECT_NE(a, b);
}

// The comma stays although its braces go.
TEST(Literal, DropsGlobSyntax) { EXPECT_EQ(literal("a*b?c[d]e{f,g}h\\i"), "abcdef,ghi"); }

// A home folder with the policy files of the three layers that exist on disk.
class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the home folder is made. A test starts without a policy file or its folder, so the
    // first edit has to create both.
    fs::create_directories(home());
    env_.set("HOME", home());
    env_.set("KESTROVE_STATE_DIR", dir_ / "audit");
  }
  std::string home() const { return dir_ / "home"; }
  std::string policy() const { return policy_path(home()); }
  std::string remote() const { return home() + "/.config/tessiva/kestrove/remote-rules.yaml"; }
  // Remote rules in force: the file and the signed remote configuration that carries them.
  void plant_remote(const std::string& rules) const {
    // The same rules text goes into the file and into the configuration. The JSON is turned into
    // text once, because the signature has to cover exactly the bytes that are written.
    write_file(remote(), rules);
    kestrove_core::json::Json doc = kestrove_core::json::Json::object();
    doc["schema"] = 1;
    doc["issued_unix"] = 1;
    doc["rules_yaml"] = rules;
    const std::string text = kestrove_core::json::to_compact(doc);
    const std::string applied = home() + "/.config/tessiva/kestrove/remote-config.json";
    write_file(applied, text);
    write_file(applied + ".sig", online::testing::TestKey().sign(text));
  }
  std::set<std::string> blocked() const {
    // Uses the real listing function, so tests compare bare names such as `git push` and need not
    // know the ids.
    return rule_descriptions(home(), kBlockIdPrefix, kBlockDescriptionPrefix);
  }
  std::set<std::string> locked() const {
    return rule_descriptions(home(), kLockIdPrefix, kLockDescriptionPrefix);
  }
  // Declared before `env_`, so the folder is there first and outlives it.
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(RulesTest, EditKeepsOtherSettingsRulesAndOrder) {
  // Holds what an edit must carry along: a setting the rule code knows nothing about, an explicit
  // tag, a rule of the user's own, and a rule whose id has the block prefix but no hash.
  write_file(policy(),
             "# my settings\n"
             "version: 1\n"
             "defaults:\n  ask_timeout_seconds: 30\n"
             "rules:\n"
             "  - id: user.mine\n"
             "    description: !!str mine\n"
             "    severity: low\n"
             "    decision: ask\n"
             "    match:\n      raw_any: ['*make deploy*']\n"
             "  - id: user.blocked.command.x\n"
             "    description: 'Blocked command: x'\n"
             "    severity: high\n"
             "    decision: deny\n"
             "    match:\n      raw_any: ['*x*']\n");
  auto key = block(home(), "git push");
  ASSERT_TRUE(key) << key.error().full();
  EXPECT_EQ(*key, "git push");
  // `x` is listed although `block` did not write it, since the listing goes by the two prefixes
  // alone.
  EXPECT_EQ(blocked(), (std::set<std::string>{"git push", "x"}));
  std::string text = read_file(policy());
  // Offsets in the text stand for order: old settings and rules keep their places and the new rule
  // comes last.
  EXPECT_LT(text.find("version: 1"), text.find("defaults:"));
  EXPECT_LT(text.find("defaults:"), text.find("rules:"));
  EXPECT_LT(text.find("user.mine"), text.find("user.blocked.command.x"));
  EXPECT_LT(text.find("user.blocked.command.x"), text.find("git push"));
  EXPECT_NE(text.find("ask_timeout_seconds: 30"), std::string::npos);

  // Removes the rule that was added and its watch, and leaves `x` alone because its id is another
  // one.
  ASSERT_TRUE(unblock(home(), "git push"));
  EXPECT_EQ(blocked(), std::set<std::string>{"x"});
  EXPECT_TRUE(watches(home()).empty());
}

TEST_F(RulesTest, EditRefusesDocumentsItCannotEdit) {
  struct Case {
    std::string text;
    std::string error;
  };
  // `rules:` without a value is present but null, so it is refused; only a policy with no `rules`
  // key at all gets an empty list added.
  const Case cases[] = {
      {"version: 1\nrules:\n", "`rules` in your policy file is not a list"},
      {"version: 1\nrules: {}\n", "`rules` in your policy file is not a list"},
      {"- 1\n- 2\n", "your policy file is not a list of settings"},
      {"just text\n", "your policy file is not a list of settings"},
      {"version: [1\n", "your policy file could not be read"},
      {"a: \xff\n", "your policy file could not be read"},
  };
  for (const auto& c : cases) {
    write_file(policy(), c.text);
    // Removing an id that is not there still passes through every check of the document.
    auto edited = edit_policy(home(), "user.x", std::nullopt);
    ASSERT_FALSE(edited) << c.text;
    EXPECT_EQ(edited.error().message(), c.error) << c.text;
    // Each refusal comes before the write, so the bytes are untouched.
    EXPECT_EQ(read_file(policy()), c.text);
  }
  fs::remove(policy());
  // A folder in the file's place gives a read error other than "missing". It has to be reported
  // and not taken for a home without a policy.
  fs::create_directory(policy());
  auto folder = edit_policy(home(), "user.x", std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "your policy file could not be read");
}

TEST_F(RulesTest, PolicyThatNoLongerLoadsIsPutBackByteForByte) {
  // The remote layer is what cannot load. The user's own file would be fine, so the edit is
  // written first and fails only at the reload.
  plant_remote("version: 1\nrules: [ {id: broken\n");
  // No file before: the new one goes again.
  auto first = block(home(), "sudo FOO=1 /usr/bin/git push origin");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("the rule was not saved: "))
      << first.error().full();
  EXPECT_FALSE(exists(policy()));
  // The watch is added after a successful edit, so none may exist here.
  EXPECT_TRUE(watches(home()).empty());

  // The comment and the odd spacing have no place in the edited tree. Finding them again shows
  // that the original bytes were put back, not a rewritten copy.
  const std::string before = "version: 1   # mine\nrules: []\n\n";
  write_file(policy(), before);
  auto second = block(home(), "git push");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("the rule was not saved: "));
  EXPECT_EQ(read_file(policy()), before);
}

TEST_F(RulesTest, BlockOfSkippedWordsOnlyIsRefused) {
  // With `sudo`, `env` and the assignment skipped, no program is left and the key is empty. The
  // refusal comes before the policy file is touched.
  auto refused = block(home(), "sudo env FOO=1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "nothing to block");
  EXPECT_FALSE(exists(policy()));
}

TEST_F(RulesTest, EditWaitsForTheAlwaysAllowWritersLock) {
  // The lock file lies beside the policy, and no edit has made that folder yet.
  fs::create_directories(fs::path(policy()).parent_path());
  auto held = kestrove_ipc::always_allow::lock_for_edit(policy());
  ASSERT_TRUE(held);
  // Atomic because the edit thread writes it while this thread reads it.
  std::atomic<bool> done{false};
  std::thread edit([&] {
    EXPECT_TRUE(block(home(), "git push"));
    done = true;
  });
  // Gives the other thread time to get as far as the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "the edit went ahead while the lock was held";
  // Replacing the descriptor closes the old one and releases the lock. This must come before
  // `join`, which would otherwise wait for an edit that cannot go on.
  held = kestrove_platform::UniqueFd(-1);
  edit.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(blocked(), std::set<std::string>{"git push"});
}

class LockTest : public RulesTest {
 protected:
  // Takes the place of the file system's flag: `flagged` tells what was set, and `fail_with` makes
  // setting it fail with a chosen error.
  kestrove_platform::FakeImmutableFlags flags_;
};

TEST_F(LockTest, LockTwiceLeavesOneRuleLastAndUnlockRemovesIt) {
  write_file(dir_ / "a.txt", "x");
  write_file(dir_ / "b.txt", "x");
  ASSERT_TRUE(lock(home(), dir_ / "a.txt"));
  ASSERT_TRUE(lock(home(), dir_ / "b.txt"));
  // Locks `a.txt` a second time, after `b.txt`. Equal first and last positions below show a single
  // rule for it, and its place after the rule of `b.txt` shows that it was removed and appended
  // again.
  ASSERT_TRUE(lock(home(), dir_ / "a.txt"));
  EXPECT_TRUE(flags_.flagged(dir_ / "a.txt"));
  std::string text = read_file(policy());
  EXPECT_EQ(text.find(lock_rule_id(dir_ / "a.txt")), text.rfind(lock_rule_id(dir_ / "a.txt")));
  EXPECT_GT(text.find(lock_rule_id(dir_ / "a.txt")), text.find(lock_rule_id(dir_ / "b.txt")));
  EXPECT_EQ(locked(), (std::set<std::string>{dir_ / "a.txt", dir_ / "b.txt"}));

  ASSERT_TRUE(unlock(home(), dir_ / "a.txt"));
  EXPECT_FALSE(flags_.flagged(dir_ / "a.txt"));
  // A file that is gone: its rule still goes, by the path as given.
  fs::remove(dir_ / "b.txt");
  ASSERT_TRUE(unlock(home(), dir_ / "b.txt"));
  EXPECT_TRUE(locked().empty());
}

TEST_F(LockTest, FailedEditClearsTheFlagAndFailedFlagWritesNoRule) {
  write_file(dir_ / "a.txt", "x");
  plant_remote("not: [valid\n");
  auto failed = lock(home(), dir_ / "a.txt");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("the rule was not saved: "));
  // `lock` had set the flag before the edit failed, so this checks that it was taken back.
  EXPECT_FALSE(flags_.flagged(dir_ / "a.txt"));
  EXPECT_FALSE(exists(policy()));
  fs::remove(remote());

  // An I/O error is not among the errors that mean "not allowed here", so `lock` must stop instead
  // of going on with the rule alone.
  flags_.fail_with = std::make_error_code(std::errc::io_error);
  auto refused = lock(home(), dir_ / "a.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "could not lock " + (dir_ / "a.txt") + ": " +
                                        std::make_error_code(std::errc::io_error).message());
  EXPECT_FALSE(exists(policy()));

  auto missing = lock(home(), dir_ / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir_ / "gone.txt") + " is not there");

  // The flag has to work again, so that the next lock gets past it and fails at the policy file.
  flags_.fail_with.reset();
  // 5 << 20 is 5,242,880 characters, more than the 4,194,304 bytes of 4 MiB. They are all one
  // comment, so size is the only thing wrong with the file.
  const std::string huge = "version: 1\n" + std::string(5 << 20, '#');
  write_file(policy(), huge);
  auto oversized = lock(home(), dir_ / "a.txt");
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().full(),
            policy() + " is larger than 4 MiB, the most a policy file may hold");
  EXPECT_FALSE(flags_.flagged(dir_ / "a.txt"));
  EXPECT_EQ(read_file(policy()).size(), huge.size());
}

// A person who may not set the flag (Linux keeps it for root) still gets the lock every AI app
// meets: the rule, with a sentence for the agent that names the file.
TEST_F(LockTest, WithoutTheRightToFlagTheRuleAloneLocks) {
  write_file(dir_ / "a.txt", "x");
  for (auto error : {std::errc::operation_not_permitted,
                     std::errc::inappropriate_io_control_operation, std::errc::not_supported}) {
    flags_.fail_with = std::make_error_code(error);
    auto locked_now = lock(home(), dir_ / "a.txt");
    ASSERT_TRUE(locked_now) << locked_now.error().full();
    // The lock succeeded, but false says that only the rule was written.
    EXPECT_FALSE(*locked_now);
    EXPECT_EQ(locked(), std::set<std::string>{dir_ / "a.txt"});
    EXPECT_NE(read_file(policy()).find("the user locked " + (dir_ / "a.txt") +
                                       ", so it may not be changed, moved or deleted."),
              std::string::npos)
        << read_file(policy());
    // Works while `fail_with` is still set: the flag was never put on, so unlock goes straight to
    // removing the rule.
    ASSERT_TRUE(unlock(home(), dir_ / "a.txt"));
    EXPECT_TRUE(locked().empty());
  }
  flags_.fail_with.reset();
  auto flagged = lock(home(), dir_ / "a.txt");
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(*flagged);
  // A separate process finds the rule through the saved policy file, and even a read of the locked
  // file is refused.
  auto refused =
      run_program(dir_, home().c_str(), "check --read '" + (dir_ / "a.txt") + "' --json");
  EXPECT_EQ(refused.code, 20);
  EXPECT_NE(refused.out.find("the user locked " + (dir_ / "a.txt")), std::string::npos)
      << refused.out << refused.err;
}

TEST_F(LockTest, LockedGlobCharactersMatchOnlyThemselves) {
  // Names with glob syntax: the rule denies exactly the locked file.
  for (const char* name : {"a*b", "c?d", "e[x]f", "g{h,i}", "j\\k"}) write_file(dir_ / name, "x");
  // Near misses: read as patterns, the locked names would match `aXb`, `cXd`, `exf` and `gh`. The
  // last name has two backslashes where the locked one has a single one.
  for (const char* name : {"aXb", "cXd", "exf", "gh", "j\\\\k"}) write_file(dir_ / name, "x");
  for (const char* name : {"a*b", "c?d", "e[x]f", "g{h,i}", "j\\k"}) {
    // All five are locked before the first check, so each near miss is tried against every rule.
    ASSERT_TRUE(lock(home(), dir_ / name)) << name;
  }
  for (const char* name : {"a*b", "c?d", "e[x]f", "g{h,i}", "j\\k"}) {
    auto run = run_program(dir_, home().c_str(), "check --read '" + (dir_ / name) + "'");
    EXPECT_EQ(run.code, 20) << name << run.out << run.err;
  }
  for (const char* name : {"aXb", "cXd", "exf", "gh", "j\\\\k"}) {
    auto run = run_program(dir_, home().c_str(), "check --read '" + (dir_ / name) + "'");
    EXPECT_EQ(run.code, 0) << name << run.out << run.err;
  }
}

// A person who is not root: Linux keeps the unchangeable flag for root alone, yet the lock is
// made, listed and said to reach AI apps only, through the real program run as that user.
TEST_F(RulesTest, ANormalUserLocksWithTheRuleAloneAndIsToldSo) {
  // Only root can hand files to another user and start a program as that user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const uid_t nobody = 65534;
  const std::string user_home = dir_ / "user-home";
  const std::string file = user_home + "/w/a.txt";
  write_file(file, "x");
  // Lets the other user pass through the temporary folder to reach the home inside it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  for (const std::string& path : {user_home, user_home + "/w", file}) {
    // The program has to create its policy and state folders under this home, so the user must own
    // it. Owning the file as well leaves the right to set the flag as the thing that is missing.
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0) << path;
  }
  auto run_as_user = [&](std::vector<std::string> args) {
    kestrove::testing::Child child = kestrove::testing::spawn(
        std::move(args), {{"HOME", user_home}, {"KESTROVE_STATE_DIR", user_home + "/state"}},
        dir_ / "user.err", nobody);
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before waiting for the child, which could otherwise block on
    // a full pipe and never exit. Zero or a negative result ends the loop.
    for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return std::make_pair(child.wait(), out);
  };
  auto [code, out] = run_as_user({"activity", "lock", file});
  EXPECT_EQ(code, 0) << undo::testing::read_file(dir_ / "user.err");
  // The whole text is compared, since the second sentence is what tells the user how far this lock
  // reaches.
  EXPECT_EQ(out, "Locked " + file +
                     ": AI apps may not read, change, move or delete it.\n"
                     "Only an administrator can mark it unchangeable for every program on this "
                     "computer, so programs you start yourself can still change it.\n");
  EXPECT_NE(run_as_user({"activity", "list"}).second.find("Locked files (1):\n  " + file),
            std::string::npos);
  // The rule holds for an AI app's write.
  EXPECT_EQ(run_as_user({"check", "--shell", "echo y > " + file}).first, 20);
}

// The real flag, end to end through the program, where this machine lets it be set.
TEST_F(RulesTest, WholeProcessLockAndUnlockWithTheRealFlag) {
  const std::string file = dir_ / "real.txt";
  write_file(file, "x");
  // Tries the flag on this very file, because it depends on the user's rights and on the file
  // system that holds the folder.
  auto probe = kestrove_platform::set_user_immutable(file, true);
  if (!probe) {
    GTEST_SKIP() << "the user-immutable flag cannot be set here (" << probe.error().message()
                 << "): needs root and a file system that keeps it";
  }
  // Takes the probe's flag off again, so that the program below starts from an unlocked file.
  ASSERT_TRUE(kestrove_platform::set_user_immutable(file, false));

  auto locked_run = run_program(dir_, home().c_str(), "activity lock '" + file + "' --json");
  EXPECT_EQ(locked_run.out,
            "{\"ok\":true,\"action\":\"lock\",\"locked\":true,\"unchangeable\":true}\n");
  EXPECT_EQ(kestrove_platform::user_immutable(file), true);
  // The call is made by this test itself and asks no policy, so it is the flag and not the rule
  // that stops it.
  EXPECT_NE(::truncate(file.c_str(), 0), 0) << "a locked file could be changed";
  EXPECT_EQ(locked(), std::set<std::string>{file});

  auto unlocked = run_program(dir_, home().c_str(), "activity unlock '" + file + "' --json");
  EXPECT_EQ(unlocked.out, "{\"ok\":true,\"action\":\"unlock\",\"locked\":false}\n");
  // Equal to false only when the flag could be read and is off; a read error would fail the test.
  EXPECT_EQ(kestrove_platform::user_immutable(file), false);
  EXPECT_TRUE(locked().empty());
  (void)kestrove_platform::set_user_immutable(file, false);
}

}  // namespace
}  // namespace kestrove::activity
