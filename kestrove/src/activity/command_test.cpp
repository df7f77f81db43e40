#include "activity/command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "activity/undo.hpp"
#include "recorder/testing.hpp"
#include "undo/testing.hpp"

namespace kestrove::activity {
namespace {

namespace fs = std::filesystem;
using kestrove_core::json::Json;
using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::run_program;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

class ActivityCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    env_.set("KESTROVE_STATE_DIR", audit());
  }
  std::string home() const { return dir_ / "home"; }
  std::string audit() const { return dir_ / "audit"; }
  std::string state(const std::string& name) const {
    return home() + "/.local/state/tessiva/kestrove/" + name;
  }
  undo::testing::ProgramRun run(const std::string& args) {
    return run_program(dir_, home().c_str(), "activity " + args);
  }
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(ActivityCommandTest, RefusalsAsTextAndAsJson) {
  struct Case {
    std::string args;
    std::string error;
  };
  const std::string unknown = " (undo, lock, unlock, alert, unalert, block, unblock, list, clear)";
  const Case cases[] = {
      {"undo", "say what to undo"},
      {"Lock x", "unknown action Lock" + unknown},
      {"block 'sudo env'", "nothing to block"},
      {"alert ''", "tell me about a file, a folder or a command"},
      {"undo nope", "that activity is no longer in the log"},
      {"lock ../../etc/passwd", "../../etc/passwd is not a full path (it must start with /)"},
      {"unlock passwd", "passwd is not a full path (it must start with /)"},
      {"alert 'git push'", "git push is not a full path (it must start with /)"},
  };
  for (const auto& c : cases) {
    auto text = run(c.args);
    EXPECT_EQ(text.code, 1) << c.args;
    EXPECT_EQ(text.out, "") << c.args;
    EXPECT_EQ(text.err, c.error + "\n") << c.args;
    auto json = run(c.args + " --json");
    EXPECT_EQ(json.code, 1) << c.args;
    std::string action = c.args.substr(0, c.args.find(' '));
    EXPECT_EQ(json.out,
              "{\"ok\":false,\"action\":\"" + action + "\",\"error\":\"" + c.error + "\"}\n")
        << c.args;
    EXPECT_EQ(json.err, "");
  }
  auto no_home = run_program(dir_, nullptr, "activity Nothing --json");
  EXPECT_EQ(no_home.code, 1);
  EXPECT_EQ(no_home.out, "{\"ok\":false,\"action\":\"Nothing\",\"error\":\"HOME is not set\"}\n");
}

// Each action says what it did: a block names everything it blocks, a lock says how far it
// reaches on this computer.
TEST(ActivityText, EachActionSaysWhatItDid) {
  struct Case {
    const char* name;
    const char* action;
    std::string value;
    const char* keys;
    std::string want;
  } cases[] = {
      {"block", "block", "git push --force", R"({"blocked":"git push"})",
       "Blocked every `git push` command, whatever follows it, for AI apps.\n"
       "Take it back with: kestrove activity unblock 'git push'\n"},
      {"unblock", "unblock", "git push", R"({"blocked":false})",
       "Unblocked `git push`: AI apps may run it again.\n"},
      {"lock with the flag", "lock", "/nowhere/a.txt", R"({"locked":true,"unchangeable":true})",
       "Locked /nowhere/a.txt: AI apps may not read, change, move or delete it.\n"
       "It is also marked unchangeable for every program until you unlock it.\n"},
      {"lock by the rule alone", "lock", "/nowhere/a.txt",
       R"({"locked":true,"unchangeable":false})",
       "Locked /nowhere/a.txt: AI apps may not read, change, move or delete it.\n"
       "Only an administrator can mark it unchangeable for every program on this computer, so "
       "programs you start yourself can still change it.\n"},
      {"unlock", "unlock", "/nowhere/a.txt", R"({"locked":false})",
       "Unlocked /nowhere/a.txt: AI apps may change it again.\n"},
      {"alert", "alert", "/nowhere", R"({"watching":true})", "Done.\n"},
      {"clear with nothing kept", "clear", "", R"({"cleared":[]})",
       "Nothing to erase: no activity is kept.\n"},
      {"clear names each file and the audit log's loss", "clear", "",
       R"({"cleared":["/h/activity.jsonl","/h/audit.000001.jsonl","/h/audit.head"]})",
       "Erased 3 files of activity:\n  /h/activity.jsonl\n  /h/audit.000001.jsonl\n"
       "  /h/audit.head\nThe audit log's entries are gone with it: the next action starts a new "
       "chain, and `kestrove log verify` counts from there.\n"},
      {"clear of one file", "clear", "", R"({"cleared":["/h/recorder.jsonl"]})",
       "Erased 1 file of activity:\n  /h/recorder.jsonl\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(c.action, c.value, Json::parse(c.keys)), c.want) << c.name;
  }
}

TEST_F(ActivityCommandTest, ActionsPrintDoneOrTheirJsonLine) {
  auto list = run("list");
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out,
            "Tell me next time: empty.\nBlocked commands: empty.\nLocked files: empty.\n");
  fs::create_directories(dir_ / "watched");
  auto alert = run("alert '" + (dir_ / "watched") + "' --json");
  EXPECT_EQ(alert.out, "{\"ok\":true,\"action\":\"alert\",\"watching\":true}\n");
  // Without --kind the value is a path, even when it reads like a command: refused.
  EXPECT_EQ(run("alert 'git push' --json").code, 1);
  EXPECT_EQ(run("alert 'git push' --kind command --json").code, 0);
  EXPECT_EQ(run("block 'sudo FOO=1 /usr/bin/git push origin' --json").out,
            "{\"ok\":true,\"action\":\"block\",\"blocked\":\"git push\"}\n");
  EXPECT_EQ(run("list --json").out,
            "{\"ok\":true,\"action\":\"list\",\"watches\":[{\"kind\":\"path\",\"value\":\"" +
                (dir_ / "watched") +
                "\"},{\"kind\":\"command\",\"value\":"
                "\"git push\"}],\"blocked\":[\"git push\"],\"locked\":[]}\n");
  EXPECT_EQ(run("list").out, "Tell me next time (2):\n  " + (dir_ / "watched") +
                                 " (file or folder)\n  git push (command)\n"
                                 "Blocked commands (1):\n  git push\n"
                                 "Locked files: empty.\n");
  EXPECT_EQ(run_program(dir_, home().c_str(), "check --shell 'git push origin main'").code, 20);
  EXPECT_EQ(run("unalert 'git push' --kind command --json").out,
            "{\"ok\":true,\"action\":\"unalert\",\"watching\":false}\n");
  EXPECT_EQ(run("unblock 'git push' --json").out,
            "{\"ok\":true,\"action\":\"unblock\",\"blocked\":false}\n");
  EXPECT_EQ(run_program(dir_, home().c_str(), "check --shell 'git push origin main'").code, 0);

  // Taking back what is not there says so and fails, and changes nothing: a command the
  // built-in policy stops, a file never locked, an alert never set.
  const std::string before = read_file(home() + "/.config/tessiva/kestrove/policy.yaml");
  struct Case {
    const char* name;
    std::string args;
    std::string err;
  };
  for (const Case& c :
       {Case{"unblock", "unblock 'git reset --hard HEAD~1'",
             "`git reset` is not on your block list (`kestrove activity list` shows it); nothing "
             "was changed\n"},
        Case{"unlock", "unlock '" + (dir_ / "never-locked.txt") + "'",
             (dir_ / "never-locked.txt") + " is not locked; nothing was changed\n"},
        Case{"unalert", "unalert 'npm publish' --kind command",
             "npm publish is not on your alert list (`kestrove activity list` shows it); nothing "
             "was changed\n"}}) {
    auto r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(run(c.args + " --json").code, 1) << c.name;
  }
  EXPECT_EQ(read_file(home() + "/.config/tessiva/kestrove/policy.yaml"), before);
}

// A folder as the audit folder may be (possibly the home folder itself): the logs of the
// chain beside the stop flag, decoy state, other files and folders.
TEST_F(ActivityCommandTest, ClearRemovesTheActivityAndOnlyTheAuditChain) {
  // A chain of two entries, written by the program.
  ASSERT_EQ(run_program(dir_, home().c_str(), "check --shell 'ls'").code, 0);
  ASSERT_EQ(run_program(dir_, home().c_str(), "check --shell 'pwd'").code, 0);
  ASSERT_TRUE(exists(audit() + "/audit.jsonl"));
  write_file(audit() + "/audit.000001.jsonl", read_file(audit() + "/audit.jsonl"));
  fs::remove(audit() + "/audit.jsonl");
  for (const char* keep :
       {"agents.stopped", "canary-state.json", "canary/aws-credentials", "notes.txt"}) {
    write_file(audit() + "/" + keep, "keep");
  }
  write_file(state("activity.jsonl"), "{}\n");
  write_file(state("recorder.jsonl"), "{}\n");
  ::chmod(state("recorder.jsonl").c_str(), 0640);
  write_file(state("undone.json"), "[\"x\"]");
  write_file(home() + "/.tessiva-talk/kestrove/last-ask.log", "asked\n");
  std::vector<std::string> screens_asked;
  set_screens_clear([&](const std::string& h) {
    screens_asked.push_back(h);
    return std::vector<std::string>{h + "/screen.png"};
  });

  auto cleared = clear_logs(home());
  set_screens_clear(nullptr);
  ASSERT_TRUE(cleared) << cleared.error().full();
  EXPECT_EQ(*cleared,
            (std::vector<std::string>{state("activity.jsonl"), state("recorder.jsonl"),
                                      home() + "/.tessiva-talk/kestrove/last-ask.log",
                                      state("undone.json"), home() + "/screen.png",
                                      audit() + "/audit.000001.jsonl", audit() + "/audit.head"}));
  EXPECT_EQ(screens_asked, std::vector<std::string>{home()});
  EXPECT_EQ(read_file(state("activity.jsonl")), "");
  struct stat st {};
  ASSERT_EQ(::stat(state("recorder.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(exists(state("undone.json")));
  for (const char* kept : {"agents.stopped", "canary-state.json", "canary/aws-credentials",
                           "notes.txt", "audit.lock"}) {
    EXPECT_TRUE(exists(audit() + "/" + kept)) << kept;
  }

  // The chain starts again: an append and a verify work.
  auto verify = run_program(dir_, home().c_str(), "log verify");
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  EXPECT_EQ(run_program(dir_, home().c_str(), "check --shell 'ls'").code, 0);
  verify = run_program(dir_, home().c_str(), "log verify");
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;

  // Nothing left to clear: an empty list.
  fs::remove_all(audit());
  for (const char* log : {"activity.jsonl", "recorder.jsonl"}) fs::remove(state(log));
  fs::remove(home() + "/.tessiva-talk/kestrove/last-ask.log");
  EXPECT_EQ(run("clear --json").out, "{\"ok\":true,\"action\":\"clear\",\"cleared\":[]}\n");
}

TEST_F(ActivityCommandTest, LinkPlantedAtALogIsRemovedNotFollowed) {
  write_file(dir_ / "victim/secret", "keep me");
  write_file(dir_ / "victim/other", "keep me too");
  write_file(state("activity.jsonl"), "{}\n");
  fs::create_symlink(dir_ / "victim/secret", state("recorder.jsonl"));
  fs::create_directories(home() + "/.tessiva-talk/kestrove");
  fs::create_symlink(dir_ / "victim/other", home() + "/.tessiva-talk/kestrove/last-ask.log");
  ASSERT_EQ(::mkfifo(state("undone.json").c_str(), 0600), 0);

  auto cleared = run("clear --json");
  EXPECT_EQ(cleared.code, 0) << cleared.out << cleared.err;
  EXPECT_EQ(read_file(dir_ / "victim/secret"), "keep me");
  EXPECT_EQ(read_file(dir_ / "victim/other"), "keep me too");
  EXPECT_FALSE(exists(state("recorder.jsonl")));
  EXPECT_FALSE(exists(home() + "/.tessiva-talk/kestrove/last-ask.log"));
  EXPECT_EQ(read_file(state("activity.jsonl")), "");
  EXPECT_TRUE(exists(state("undone.json"))) << "a pipe is no activity log";
}

// One of the program's folders replaced by a link to somebody's folder holding files of the
// logs' names, or a link at the audit lock: the clear stops with the name, the victim keeps
// every file as it was.
TEST_F(ActivityCommandTest, LinkedFoldersAndLockAreRefusedAndTheVictimKeepsItsFiles) {
  struct Case {
    const char* name;
    std::string link;
    bool folder;
    std::string error;
  };
  const std::string screens = state("screens");
  const Case cases[] = {
      {"screens", screens, true, screens + " is a symbolic link; Kestrove will not follow it"},
      {"state", home() + "/.local/state/tessiva/kestrove", true,
       home() + "/.local/state/tessiva/kestrove is a symbolic link; Kestrove will not follow it"},
      {"audit", audit(), true, audit() + " is a symbolic link; Kestrove will not follow it"},
      {"lock", audit() + "/audit.lock", false, "could not clear " + audit() + "/audit.lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove_all(audit());
    const fs::path victim = dir_ / "victim";
    fs::remove_all(victim);
    for (const char* name : {"activity.jsonl", "recorder.jsonl", "undone.json", "audit.jsonl",
                             "audit.head", "audit.lock", "screen.png", "photo.jpg"}) {
      write_file(victim / name, std::string("the person's ") + name);
    }
    auto hashes = [&] {
      std::map<std::string, std::string> out;
      for (const auto& e : fs::directory_iterator(victim)) {
        out[e.path().filename()] = read_file(e.path());
      }
      return out;
    };
    const auto before = hashes();
    write_file(state("activity.jsonl"), "{}\n");
    write_file(audit() + "/audit.jsonl", "");
    fs::remove_all(c.link);
    if (c.folder) {
      fs::create_directory_symlink(victim, c.link);
    } else {
      fs::create_symlink(victim / "audit.lock", c.link);
    }

    auto cleared = run("clear");
    EXPECT_EQ(cleared.code, 1);
    EXPECT_EQ(cleared.err.rfind(c.error, 0), 0u) << cleared.err;
    EXPECT_EQ(hashes(), before);
  }
}

TEST_F(ActivityCommandTest, LogThatCannotBeWrittenStopsTheClear) {
  write_file(state("activity.jsonl"), "{}\n");
  write_file(state("recorder.jsonl"), "{}\n");
  ::chmod(state("recorder.jsonl").c_str(), 0444);
  ::chmod(dir_.path().c_str(), 0755);
  for (auto& p : fs::recursive_directory_iterator(home())) {
    if (p.is_directory()) ::chmod(p.path().c_str(), 0755);
  }
  ::chmod(home().c_str(), 0755);
  ::chmod(state("activity.jsonl").c_str(), 0666);
  std::string h = home();
  auto stopped = recorder::testing::as_unprivileged([&] {
    auto cleared = clear_logs(h);
    return !cleared &&
           cleared.error().message() == "could not clear " + h +
                                            "/.local/state/tessiva/kestrove/"
                                            "recorder.jsonl" &&
           cleared.error().chain.size() == 2;
  });
  if (!stopped) GTEST_SKIP() << "no unprivileged user to run the check as";
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(read_file(state("activity.jsonl")), "") << "what came before stays cleared";
  EXPECT_EQ(read_file(state("recorder.jsonl")), "{}\n");
}

// Watched paths and blocked commands an agent may have set are listed one to a line, with
// their hidden characters marked.
TEST(ActivityList, OutsideTextIsShownWithItsHiddenCharactersMarked) {
  auto list = kestrove_core::json::Json::parse(
      R"({"watches":[{"kind":"path","value":"/w/a\n  b (file or folder)\u001b[2K"}],)"
      R"("blocked":["rm -rf /\u202e"]})");
  EXPECT_EQ(list_text(list),
            "Tell me next time (1):\n  /w/a⟨LF⟩  b (file or folder)⟨ESC⟩[2K (file or folder)\n"
            "Blocked commands (1):\n  rm -rf /⟨U+202E⟩\nLocked files: empty.\n");
}

}  // namespace
}  // namespace kestrove::activity
