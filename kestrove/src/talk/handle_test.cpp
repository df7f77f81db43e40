// `kestrove talk handle` as whole processes over a paired talk folder, with a private home,
// audit folder and undo store.
#include "talk/handle.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/process.hpp"
#include "share/share_links.hpp"
#include "tunnel/tunnel.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"
#include "undo/testing.hpp"

namespace kestrove::talk {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::write_file;

// Replies are compared whole, so a changed word, bullet or final line feed here fails the tests.
// The empty message, 'help', 'hello' and '?' all lead to this text.
constexpr const char* kHelpReply =
    "Tessiva Kestrove commands:\n"
    "• status: is protection on, today's numbers\n"
    "• activity: the last things your AI apps did\n"
    "• undo: what can be put back · undo <id> · undo last\n"
    "• stop / resume: block every AI app's next step, or let them go on\n"
    "• link: a 1-hour read-only link to the full timeline\n"
    "• alerts on / alerts off\n"
    "Risky steps also arrive here for Allow / Deny (Face ID).\n";
// One refusal serves every case where the sender is not shown to be the owner: another sender, no
// sender, a pending pairing, or no home folder.
constexpr const char* kOwnerOnly = "Sorry, only the owner can use Tessiva Kestrove.\n";
constexpr const char* kUnknownReply = "Sorry, I don't know that one. Send 'help'.\n";
constexpr const char* kResumed = "Resumed. AI apps can go on (risky steps still ask you).\n";

// Gives each test its own temporary folder, paired with owner-1 before the test body runs. Each
// call of run() is a new process, so whatever carries over from one message to the next does so
// through files under that folder.
class TalkHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, writing to a pipe whose reader has already exited fails with EPIPE
    // instead of ending the whole test process.
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(home());
    fs::create_directories(state());
    fs::create_directories(work());
    pair_with(R"({"owner":"owner-1"})");
  }

  std::string home() const { return dir_ / "home"; }
  std::string state() const { return dir_ / "state"; }
  std::string store() const { return dir_ / "undo"; }
  std::string work() const { return dir_ / "work"; }
  // Matches the folder dir() in talk.cpp builds from HOME. The cleared environment of run() keeps
  // a KESTROVE_TALK_DIR of the calling shell from moving it.
  std::string talk_dir() const { return home() + "/.tessiva-talk/kestrove"; }
  std::string flag() const { return state() + "/agents.stopped"; }

  // May be called again within a test to change the pairing; the next process started reads the
  // new record.
  void pair_with(const std::string& record) {
    fs::create_directories(talk_dir());
    write_file(talk_dir() + "/tessiva-kestrove.json", record);
  }

  struct Result {
    int status;
    std::string out;
  };
  Result run(std::vector<std::string> args, std::vector<std::string> env,
             const std::string& input = "") {
    // `env -i` starts from an empty environment, so settings of the person running the tests
    // cannot reach the program. What it sees is this list plus the test's own additions.
    std::vector<std::string> argv = {"env",
                                     "-i",
                                     "HOME=" + home(),
                                     "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
                                     "KESTROVE_STATE_DIR=" + state(),
                                     "KESTROVE_UNDO_DIR=" + store(),
                                     "KESTROVE_SOCK=" + std::string(dir_ / "no-daemon.sock"),
                                     "KESTROVE_RATE_DIR=" + std::string(dir_ / "rate")};
    // Later assignments win in `env`, so a test can replace a default, such as HOME or
    // KESTROVE_STATE_DIR, by naming it again. They must come before the program, because `env`
    // takes the first word without '=' as the command to run.
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions o;
    o.timeout = std::chrono::seconds(60);
    if (!input.empty()) o.input = input;
    auto r = kestrove_platform::run_capture(argv, o);
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. A run that
    // could not be made gives status -1, so a caller's check for 0 fails as well.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? Result{r->exit_status, r->out} : Result{-1, ""};
  }
  // One message from `from` (the owner unless named), its exit status checked.
  std::string say(const std::string& text, const std::string& from = "owner-1") {
    // The message and its sender travel as environment variables, not as arguments. An empty
    // `from` still sets the variable; a test that needs it unset has to call run() itself.
    auto r = run({"talk", "handle"}, {"TALK_TEXT=" + text, "TALK_FROM_USER=" + from});
    EXPECT_EQ(r.status, 0) << text;
    return r.out;
  }

  // Writes the file, snapshots it and makes the entry `age` seconds older. A test changes the file
  // only afterwards, so that an undo has the text given here to bring back.
  undo::Entry saved(const std::string& name, const std::string& text, const std::string& summary,
                    std::int64_t age) {
    write_file(work() + "/" + name, text);
    auto e = undo::snapshot(store(), {work() + "/" + name}, "claude", "s1", work(), summary,
                            std::nullopt);
    EXPECT_TRUE(e);
    // Distinct times keep the newest-first order certain.
    e->unix -= age;
    // The entry is passed on after its time was moved, and tests take the id from the entry
    // returned here.
    return undo::testing::vouch_for(store(), *e, state());
  }

  undo::testing::TempDir dir_;
};

// The rows also fix the order of the checks. A structured message stays unanswered even from a
// stranger, so that test precedes the owner check, and a stranger's 'help' is refused, so the
// owner check precedes the word lookup.
TEST_F(TalkHandle, WordTable) {
  struct Case {
    std::string text, from, reply;
  };
  // A command must be the whole message, apart from case and surrounding space: 'Go' resumes,
  // while 'stop now' is unknown and stops nothing. 'undo this now' is unknown too, because undo
  // takes a single word after it.
  const std::vector<Case> cases = {
      {"", "owner-1", kHelpReply},
      {"  help \t", "owner-1", kHelpReply},
      {"HELLO", "owner-1", kHelpReply},
      {"\u00a0?\u2003", "owner-1", kHelpReply},  // Unicode spaces are trimmed
      {"stop now", "owner-1", kUnknownReply},
      {"alerts maybe", "owner-1", kUnknownReply},
      {"undo this now", "owner-1", kUnknownReply},
      {"what", "owner-1", kUnknownReply},
      {"Go", "owner-1", kResumed},
      {"  {\"$type\":\"file\"}", "owner-1", ""},  // structured messages get no answer
      {"{\"$type\":\"file\"}", "someone-else", ""},
      {"help", "team-member", kOwnerOnly},
      {"stop", "team-member", kOwnerOnly},
      {"help", "", kOwnerOnly},
  };
  for (const auto& c : cases) EXPECT_EQ(say(c.text, c.from), c.reply) << "[" << c.text << "]";
  // The team member's 'stop' comes after the owner's 'Go' in the table, so no later resume could
  // have removed a flag it had set.
  EXPECT_FALSE(fs::exists(flag())) << "a team member's stop changed nothing";

  // Alerts off and on again, as words in any case.
  EXPECT_EQ(say("Alerts OFF"), "Alerts are off. Allow / Deny requests still come here.\n");
  // The file's presence means off. Without it alerts are on, which is also the state of a fresh
  // pairing.
  EXPECT_TRUE(fs::exists(talk_dir() + "/alerts-off"));
  EXPECT_EQ(say("alerts on"), "Alerts are on. I'll message you when I stop something.\n");
  EXPECT_FALSE(fs::exists(talk_dir() + "/alerts-off"));
}

TEST_F(TalkHandle, LinkReplyCarriesANewLinkAndTheTunnelNoteUntilTheTunnelIsSetUp) {
  // Only the part before the link's own token can be known in advance, so the reply is compared by
  // its start and its end.
  const std::string head = "Read-only timeline, valid 1 hour (don't forward it):\n" +
                           kestrove::dashboard::public_base() + "/l/";
  const std::string note = "\nNote: the link opens once " +
                           std::string(kestrove::tunnel::public_host()) +
                           " is set up on the Mac (kestrove tunnel setup).\n";
  // This goes through run() because say() cannot add a variable. The desktop is named so that the
  // run matches the note's wording about the Mac on whichever system the test runs.
  auto asked = run({"talk", "handle"},
                   {"TALK_TEXT=link", "TALK_FROM_USER=owner-1", "KESTROVE_DESKTOP=macos"});
  ASSERT_EQ(asked.status, 0);
  const std::string first = asked.out;
  // rfind with position 0 can match only at the very start, so a result of 0 means "starts with".
  // The same form is used throughout these tests.
  EXPECT_EQ(first.rfind(head, 0), 0u) << first;
  EXPECT_TRUE(first.ends_with(note)) << first;
  // The test process reads the links the finished child stored under the same home, which shows
  // that the link was recorded and not just printed.
  EXPECT_EQ(kestrove::dashboard::load_links(home()).size(), 1u);

  // With the tunnel's configuration in place the note goes.
  fs::create_directories(fs::path(kestrove::tunnel::config_path(home())).parent_path());
  write_file(kestrove::tunnel::config_path(home()), "tunnel: x\n");
  std::string second = say("LINK");
  EXPECT_EQ(second.rfind(head, 0), 0u) << second;
  EXPECT_EQ(second.find("Note:"), std::string::npos) << second;
  EXPECT_NE(first, second);
}

TEST_F(TalkHandle, EmptyOwnerAndUnpairedAreRefused) {
  // A record whose owner is the empty text must not match a sender that is unset or empty.
  pair_with(R"({"owner":""})");
  // parse_paired() accepts an empty owner, since it is still a text. The refusal therefore has to
  // come from the handler, where a plain comparison of "" with "" would let this sender in.
  EXPECT_EQ(say("help", ""), kOwnerOnly);
  auto unset = run({"talk", "handle"}, {"TALK_TEXT=help"});
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(unset.out, kOwnerOnly);

  // The owner is named correctly, but a pending pairing makes parse_paired() return none, so even
  // owner-1 is refused.
  pair_with(R"({"owner":"owner-1","pending":true})");
  EXPECT_EQ(say("help"), kOwnerOnly);

  // Without a home folder: still a worded reply and status 0.
  auto homeless = run({"talk", "handle"}, {"HOME=", "TALK_TEXT=help", "TALK_FROM_USER=owner-1"});
  EXPECT_EQ(homeless.status, 0);
  EXPECT_EQ(homeless.out, kOwnerOnly);
}

// The stop and the hook are separate processes that share only the folders, so the flag file has
// to carry the stop from one to the other.
TEST_F(TalkHandle, StopBlocksTheHookAndResumeLetsGo) {
  EXPECT_EQ(say("STOP"), "Stopped. Every AI app's next step is blocked until you send 'resume'.\n");
  EXPECT_EQ(read_file(flag()).rfind("stopped from Tessiva Talk ", 0), 0u);

  // A plain `ls` inside the work folder is used so that the denial can be put down to the stop and
  // not to the command.
  const std::string request =
      R"({"session_id":"s","transcript_path":"/t","cwd":")" + work() +
      R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})";
  auto hook = run({"hook", "claude"}, {}, request);
  // The denial is carried by the JSON on standard output; the hook's exit status stays 0.
  EXPECT_EQ(hook.status, 0);
  auto verdict = kestrove_core::json::parse_strict(hook.out);
  ASSERT_TRUE(verdict) << hook.out;
  EXPECT_EQ((*verdict)["hookSpecificOutput"]["permissionDecision"].get<std::string>(), "deny");

  // The denied step counts as stopped (and, being stopped, as one to look at).
  EXPECT_EQ(say("s"),
            "Tessiva Kestrove is on. AI apps are STOPPED (send 'resume' to let them go on).\n"
            "Last 24 h: 0 allowed · 0 asked · 1 stopped · 1 to look at · 0 files changed\n"
            "Phone alerts: on.\n");
  EXPECT_EQ(say("resume"), kResumed);
  EXPECT_FALSE(fs::exists(flag()));
  EXPECT_EQ(say("resume"), kResumed);  // the same without a flag
}

TEST_F(TalkHandle, StatusKeepsItsOuterLinesWhenTheTimelineCannotBeRead) {
  EXPECT_EQ(say("Status"),
            "Tessiva Kestrove is on and watching your AI apps.\n"
            "Last 24 h: 0 allowed · 0 asked · 0 stopped · 0 to look at · 0 files changed\n"
            "Phone alerts: on.\n");
  EXPECT_EQ(say("activity"),
            "Nothing yet. When an AI app works in your folders it shows up here.\n");

  // An audit folder that is a regular file cannot be read.
  const std::string blocked = dir_ / "not-a-folder";
  write_file(blocked, "x");
  auto r = run({"talk", "handle"},
               {"KESTROVE_STATE_DIR=" + blocked, "TALK_TEXT=status", "TALK_FROM_USER=owner-1"});
  EXPECT_EQ(r.status, 0);
  const auto first = r.out.find('\n');
  // The reply ends in a line feed, so the search starts one character before it. For "a\nb\n" (4
  // bytes) it starts at 2 and finds the break at 1, which makes the last line "b\n".
  const auto last = r.out.rfind('\n', r.out.size() - 2);
  EXPECT_EQ(r.out.substr(0, first), "Tessiva Kestrove is on and watching your AI apps.");
  // 33 is the length of the expected text with its closing space. The reason that follows is left
  // out of the comparison.
  EXPECT_EQ(r.out.substr(first + 1, 33), "Could not read the activity log: ") << r.out;
  EXPECT_EQ(r.out.substr(last + 1), "Phone alerts: on.\n");

  auto activity = run({"talk", "handle"},
                      {"KESTROVE_STATE_DIR=" + blocked, "TALK_TEXT=log", "TALK_FROM_USER=owner-1"});
  EXPECT_EQ(activity.out, "Could not read the activity log.\n");
}

TEST_F(TalkHandle, UndoListUndoAndLast) {
  EXPECT_EQ(say("undo"), "Nothing to undo right now.\n");
  EXPECT_EQ(say("undo LAST"), "Nothing to undo right now.\n");

  // 120 s reads as "2m ago" until it reaches 180 s, and the 1500 s below as "25m ago" until 1560
  // s, so each leaves a minute for the test to run.
  auto first = saved("a.txt", "one", "first edit", 120);
  // Ages at the start of a whole minute: a slow machine does not change what they read as.
  auto second = saved("b.txt", "two", std::string(80, 'x'), 1500);
  write_file(work() + "/a.txt", "changed a");
  write_file(work() + "/b.txt", "changed b");

  // Newest first, which is the order of the ids.
  const std::string line_a = "• " + first.id + " · claude: first edit (2m ago)\n";
  // A long summary loses its middle and keeps both ends: 47 + 10 + 23 makes up the 80 characters
  // saved.
  const std::string line_b = "• " + second.id + " · claude: " + std::string(47, 'x') +
                             " … 10 more characters … " + std::string(23, 'x') + " (25m ago)\n";
  EXPECT_EQ(say("undo"), "Can be put back (send 'undo <id>'):\n" +
                             (first.id > second.id ? line_a + line_b : line_b + line_a));

  // An id passes with its case unchanged: capitals name no entry.
  std::string upper = first.id;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The added X makes the text differ from the real id even if that id holds no letter for toupper
  // to change. The reply must repeat the id exactly as it was typed.
  const std::string missing = say("undo X" + upper);
  EXPECT_EQ(missing.rfind("Could not undo X" + upper + ": ", 0), 0u) << missing;

  const std::string done = say("undo " + first.id);
  EXPECT_EQ(done.rfind("Done. Put back 1 and removed 0 item(s).\nChanged your mind? undo ", 0), 0u)
      << done;
  EXPECT_EQ(read_file(work() + "/a.txt"), "one");

  // "last" in capitals takes the newest entry that is neither undone nor a redo entry.
  const std::string last = say("undo LaSt");
  // The entry for a.txt is newer but already undone, and undoing it added a still newer redo
  // entry. Both are passed over, which leaves the one for b.txt.
  EXPECT_EQ(last.rfind("Done. Put back 1 and removed 0 item(s).", 0), 0u) << last;
  EXPECT_EQ(read_file(work() + "/b.txt"), "two");
  EXPECT_EQ(say("undo"), "Nothing to undo right now.\n");

  // A "t…" id names a recorded activity, which goes to the activity undo.
  const std::string activity = say("undo t-unknown");
  EXPECT_EQ(activity.rfind("Could not undo t-unknown: ", 0), 0u) << activity;
}

// An undo that put back one path of two says so and names the other with its reason.
TEST_F(TalkHandle, AHalfUndoNamesWhatStayed) {
  write_file(work() + "/a.txt", "old");
  write_file(work() + "/sub/b.txt", "old");
  auto e = undo::snapshot(store(), {work() + "/a.txt", work() + "/sub/b.txt"}, "claude", "s1",
                          work(), "an edit", std::nullopt);
  ASSERT_TRUE(e);
  e = undo::testing::vouch_for(store(), *e, state());
  write_file(work() + "/a.txt", "new");
  write_file(work() + "/sub/b.txt", "new");
  fs::rename(work() + "/sub", work() + "/sub-moved");
  fs::create_directories(dir_ / "victim");
  fs::create_symlink(dir_ / "victim", work() + "/sub");

  const std::string said = say("undo " + e->id);
  // The path that could be restored is still put back and counted. Only the start of the reason is
  // compared.
  EXPECT_EQ(said.rfind("Not all undone. Put back 1 and removed 0 item(s). 1 could not be restored:"
                       "\n• " +
                           work() + "/sub/b.txt: a folder on the way",
                       0),
            0u)
      << said;
  EXPECT_EQ(read_file(work() + "/a.txt"), "old");
  // An empty folder shows that the undo did not write b.txt through the link.
  EXPECT_TRUE(fs::is_empty(dir_ / "victim"));
}

}  // namespace
}  // namespace kestrove::talk
