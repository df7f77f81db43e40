// The talk folder, pairing record, old-name move, Node.js lookup, script install and the small
// text helpers, with a fake Node.js (a shell script) where a relay client run matters.
#include "talk/talk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/process.hpp"
#include "talk/agent_script.hpp"
#include "talk/bridge.hpp"
#include "undo/testing.hpp"

namespace kestrove::talk {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::write_file;

// Calls the talk functions directly in the test process, with a private home passed as an
// argument. Settings reach them through real environment variables, which env_ changes, so tests
// of one process must not run at the same time. Where a client run matters, fake_node() installs a
// shell script that leaves its arguments and folder in root_ to be checked.
class Talk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kestrove-talk-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(home());
    // These three variables redirect the talk folder, the script and Node.js. Values from the
    // developer's own shell would send the tests away from the private home.
    env_.set("KESTROVE_TALK_DIR", std::nullopt);
    env_.set("KESTROVE_TALK_AGENT", std::nullopt);
    env_.set("KESTROVE_NODE", std::nullopt);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string home() const { return (root_ / "home").string(); }
  std::string talk_dir() const { return home() + "/.tessiva-talk/kestrove"; }

  // A stand-in for Node.js: records its arguments and TALK_AGENT_DIR, then runs `body`.
  std::string fake_node(const std::string& body) {
    const std::string path = (root_ / "fake-node").string();
    // The record is written with `>`, so it holds just the latest run, and before `body`, so it
    // exists even when the body fails or kills itself. Calling fake_node() again replaces the
    // script but leaves the old record until the next run.
    write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root_ / "args").string() +
                         "'\necho \"$TALK_AGENT_DIR\" > '" + (root_ / "dir").string() + "'\n" +
                         body + "\n");
    ::chmod(path.c_str(), 0755);
    env_.set("KESTROVE_NODE", path);
    return path;
  }
  // Arguments are separated by line ends, so one that contains a line end, such as a question with
  // its reason, reads like two.
  std::string args() const { return read_file((root_ / "args").string()); }

  fs::path root_;
  ScopedEnv env_;
};

TEST(TalkText, AgoSwitchesUnitsAtTheirEdges) {
  const std::int64_t now = 1'000'000;
  struct Case {
    std::int64_t back;
    // Units change at one and a half minutes, one and a half hours and two days, and the division
    // rounds down: 5,399 s is 89 whole minutes, 5,400 s is 1 whole hour. A time in the future, as
    // after a clock change, counts as 0 seconds ago.
    const char* want;
  } cases[] = {{89, "89s ago"},     {90, "1m ago"},     {5399, "89m ago"}, {5400, "1h ago"},
               {172799, "47h ago"}, {172800, "2d ago"}, {-30, "0s ago"},   {0, "0s ago"}};
  for (const auto& c : cases) EXPECT_EQ(ago_at(now - c.back, now), c.want) << c.back;
}

TEST_F(Talk, FolderComesFromTheEnvironmentUnlessEmpty) {
  env_.set("KESTROVE_TALK_DIR", "");
  EXPECT_EQ(dir(home()), talk_dir());
  env_.set("KESTROVE_TALK_DIR", "/x/y");
  EXPECT_EQ(dir(home()), "/x/y");
}

TEST_F(Talk, PairedNeedsAnOwnerAndNoPendingPairing) {
  // What cannot be read for certain counts as not paired: a repeated key, an owner that is not
  // text, or a `pending` that is not true or false. A missing `pending` is the same as false, so
  // the second record is paired.
  struct Case {
    const char* record;
    bool paired;
  } cases[] = {
      {R"({"owner":"u_1","pending":false,"keys":{}})", true},
      {R"({"owner":"u_1"})", true},
      {R"({"owner":null})", false},
      {R"({"owner":"u_1","pending":true})", false},
      {R"({"pending":false})", false},
      {R"({"owner":"u_1","owner":"u_2"})", false},  // a key twice
      {R"({"owner":7})", false},
      {R"({"owner":"u_1","pending":"no"})", false},
      {R"(["owner"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    write_file(talk_dir() + "/tessiva-kestrove.json", c.record);
    auto p = paired(home());
    EXPECT_EQ(p.has_value(), c.paired) << c.record;
    if (p) {
      EXPECT_EQ(p->owner, "u_1");
    }
  }
  fs::remove(talk_dir() + "/tessiva-kestrove.json");
  EXPECT_FALSE(paired(home()));
}

TEST_F(Talk, OldNameStateMovesAndIsRenamedThroughAPrivateReplace) {
  write_file(talk_dir() + "/kestrove.json",
             R"({"agentName":"Kestrove","owner":"u_1","name":"Kestrove","other":[1,2]})");
  ::chmod((talk_dir() + "/kestrove.json").c_str(), 0600);
  write_file(talk_dir() + "/kestrove.id", "id");
  write_file(talk_dir() + "/kestrove.receipts.json", "{}");
  write_file(home() + "/.tessiva-talk/files/kestrove/a.txt", "a");
  // Nothing calls migrate_old_name() here: asking whether the home is paired performs the move
  // first, so a pairing made under the old name still counts.
  ASSERT_TRUE(paired(home()));
  EXPECT_FALSE(fs::exists(talk_dir() + "/kestrove.json"));
  EXPECT_EQ(read_file(talk_dir() + "/tessiva-kestrove.id"), "id");
  EXPECT_EQ(read_file(talk_dir() + "/tessiva-kestrove.receipts.json"), "{}");
  EXPECT_EQ(read_file(home() + "/.tessiva-talk/files/tessiva-kestrove/a.txt"), "a");
  const std::string record = read_file(talk_dir() + "/tessiva-kestrove.json");
  // The comparison covers the whole file. Both name fields change, while the order of the keys and
  // the unrelated "other" list must survive the rewrite.
  EXPECT_EQ(record,
            "{\n  \"agentName\": \"Tessiva Kestrove\",\n  \"owner\": \"u_1\",\n  \"name\": "
            "\"Tessiva Kestrove\",\n  \"other\": [\n    1,\n    2\n  ]\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat((talk_dir() + "/tessiva-kestrove.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary sibling is left behind.
  for (const auto& entry : fs::directory_iterator(talk_dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
  }
}

TEST_F(Talk, OldNameOfAnotherCaseStaysAndANewRecordStopsTheMove) {
  write_file(talk_dir() + "/kestrove.json", R"({"name":"kestrove","owner":"u_1"})");
  migrate_old_name(home());
  // The record's file still moves to the new name, but the name inside it is changed only on an
  // exact "Kestrove". Lower-case "kestrove" is kept as it was.
  EXPECT_NE(read_file(talk_dir() + "/tessiva-kestrove.json").find("\"kestrove\""),
            std::string::npos);

  fs::remove_all(talk_dir());
  write_file(talk_dir() + "/kestrove.json", R"({"name":"Kestrove"})");
  write_file(talk_dir() + "/tessiva-kestrove.json", R"({"name":"Kestrove"})");
  migrate_old_name(home());
  // With both records present the new one wins. The old file stays where it is, and the new one is
  // not rewritten although its name field would match.
  EXPECT_TRUE(fs::exists(talk_dir() + "/kestrove.json"));
  EXPECT_EQ(read_file(talk_dir() + "/tessiva-kestrove.json"), R"({"name":"Kestrove"})");
}

TEST_F(Talk, NodeIsLookedUpOnlyInAbsolutePathEntries) {
  // A `node` planted in the working folder must not be found through an empty or relative
  // PATH entry.
  const fs::path project = root_ / "project";
  write_file((project / "node").string(), "#!/bin/sh\n");
  ::chmod((project / "node").c_str(), 0755);
  write_file((root_ / "bin/node").string(), "#!/bin/sh\n");
  const auto old_cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the checks. The
  // results are kept in `found` and `none` and compared afterwards.
  fs::current_path(project);
  // The entries are, in order, an empty one and ".", which both mean the working folder to a
  // shell, a folder that does not exist, and the one that should match. The planted `node` comes
  // first, so a lookup like the shell's would return it.
  env_.set("PATH", ":.:" + (root_ / "nothing").string() + ":" + (root_ / "bin").string());
  auto found = node(home());
  env_.set("PATH", "::.");
  auto none = node(home());
  fs::current_path(old_cwd);
  EXPECT_EQ(found, (root_ / "bin/node").string());
  if (none) {  // only a well-known folder may match
    EXPECT_EQ(none->front(), '/') << *none;
    EXPECT_NE(*none, (project / "node").string());
  }

  // A path from KESTROVE_NODE is taken without a check that it exists. Preparing the command
  // therefore succeeds, and the mistake shows when the child is started.
  env_.set("KESTROVE_NODE", (root_ / "missing-node").string());
  EXPECT_EQ(node(home()), (root_ / "missing-node").string());
  auto command = agent(home(), {"send", "x"});
  ASSERT_TRUE(command);
  auto started = kestrove_platform::start_child(argv(*command), command->environment, {});
  EXPECT_FALSE(started);
}

TEST_F(Talk, WithoutNodeEveryRunFailsWithTheInstallHint) {
  env_.set("PATH", (root_ / "nothing").string());
  if (node(home())) GTEST_SKIP() << "Node.js is installed in a well-known folder";
  auto command = agent(home(), {"send", "x"});
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().full(), kNoNodeText);
}

TEST_F(Talk, ScriptIsWrittenWhenItDiffersAndLeftAloneWhenEqual) {
  fake_node("exit 0");
  const std::string script = talk_dir() + "/bin/talk-agent.mjs";
  // agent() just prepares the command and does not run it, yet it already creates the private
  // folder and writes the script there.
  ASSERT_TRUE(agent(home(), {"send", "hi"}));
  EXPECT_EQ(read_file(script), agent_script);
  struct stat st {};
  ASSERT_EQ(::stat(talk_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Equal: not written, so its modification time stays.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The time is set an hour back so that a rewrite, which would stamp the file with the present,
  // cannot go unnoticed on a file system with coarse times.
  fs::last_write_time(script, old_time);
  ASSERT_TRUE(agent(home(), {}));
  EXPECT_EQ(fs::last_write_time(script), old_time);

  // One byte different: replaced.
  std::string changed(agent_script);
  // Picks whichever of the two letters is not there already, so the byte is sure to differ. The
  // length stays the same, so comparing sizes would not be enough to spot it.
  changed.back() = changed.back() == 'x' ? 'y' : 'x';
  write_file(script, changed);
  ASSERT_TRUE(agent(home(), {}));
  EXPECT_EQ(read_file(script), agent_script);

  // Another script named by the environment: nothing is written.
  fs::remove(script);
  env_.set("KESTROVE_TALK_AGENT", "/elsewhere/agent.mjs");
  auto command = agent(home(), {"listen"});
  ASSERT_TRUE(command);
  EXPECT_EQ(command->args.front(), "/elsewhere/agent.mjs");
  EXPECT_FALSE(fs::exists(script));
}

TEST_F(Talk, RunsPutTheScriptFirstAndTheNameLastWithTheFolderSet) {
  fake_node("exit 0");
  env_.set("KESTROVE_TALK_DIR", (root_ / "talk").string());
  ASSERT_TRUE(send(home(), "hello there"));
  // The expected record is the script's path, then the caller's words, then the name. The text
  // "hello there" stays on one line, which shows that it was passed as a single argument.
  EXPECT_EQ(args(), (root_ / "talk/bin/talk-agent.mjs").string() +
                        "\nsend\nhello there\n--name\nTessiva Kestrove\n");
  EXPECT_EQ(read_file((root_ / "dir").string()), (root_ / "talk").string() + "\n");
}

TEST_F(Talk, SendFailureIsTheRelayClientsTrimmedErrorText) {
  // The client's ordinary output must not end up in the error, and the blanks and line ends around
  // the error text are trimmed. The second half shows that a client that says nothing still gives
  // a failure, with an empty text.
  fake_node("echo ignored; printf '  \\n talk-agent: not paired \\n' >&2; exit 1");
  auto sent = send(home(), "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().full(), "talk-agent: not paired");

  fake_node("exit 1");
  sent = send(home(), "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().full(), "");
}

TEST_F(Talk, SendThatNeverEndsIsStoppedAtItsTimeOut) {
  // `exec` turns the shell into the sleep, so the process that is stopped at the time-out is the
  // sleeping one and no child of the shell is left running.
  fake_node("exec sleep 600");
  const auto started = std::chrono::steady_clock::now();
  auto sent = send(home(), "x", std::chrono::seconds(1));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().full(), "talk-agent send: did not end within 1 s");
  // The limit is 1 second; 60 leaves time for a slow computer and is still far below the 600 the
  // script would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// The phone's questions.

TEST(TalkQuestions, PhoneWaitIsOneSecondShortOfTheDaemonsButAtLeastFive) {
  struct Case {
    std::uint64_t t, w;
  } cases[] = {{1, 5}, {6, 5}, {7, 6}, {30, 29}, {40, 39}, {120, 119}};
  for (const auto& c : cases) EXPECT_EQ(phone_wait(c.t), c.w) << c.t;
}

TEST_F(Talk, AskTimeoutIsTheDaemonsOwnReading) {
  env_.set("KESTROVE_SOCK", (root_ / "k.sock").string());
  env_.set("HOME", home());
  struct Case {
    const char* env;
    // "0" is raised to 1 and a leading plus is accepted. A negative number, letters and an empty
    // value are not readable as a wait, so the default of 30 applies.
    std::uint64_t want;
  } cases[] = {{"0", 1}, {"30", 30}, {"+40", 40}, {"-5", 30}, {"abc", 30}, {"", 30}};
  for (const auto& c : cases) {
    env_.set("KESTROVE_ASK_TIMEOUT", c.env);
    EXPECT_EQ(ask_timeout_seconds(home()), c.want) << c.env;
  }
  // A policy value stands when the environment holds none.
  write_file(home() + "/.config/tessiva/kestrove/policy.yaml",
             "version: 1\ndefaults:\n  ask_timeout_seconds: 120\n");
  // An unreadable value counts as none, so the policy's 120 is used and not the default 30.
  env_.set("KESTROVE_ASK_TIMEOUT", "letters");
  EXPECT_EQ(ask_timeout_seconds(home()), 120u);
  EXPECT_EQ(phone_wait(ask_timeout_seconds(home())), 119u);
}

TEST(TalkQuestions, QuestionNamesTheAgentAndShowsTheEndOfLongTexts) {
  ApprovalRequest request;
  request.id = "r1";
  request.agent.agent = AgentKind::Mcp;
  // The dangerous tail of a long command and a hidden escape sequence both reach the phone.
  request.action_summary = "echo \x1b[2K" + std::string(2'000, 'a') + "; sudo rm -rf /srv/data";
  request.reason_user = std::string(250, 'b');
  // Lengths are counted before the escape character is spelled out. The summary has 2,032
  // characters: the first 400 (9 + 391) and the last 200 (177 + 23) are kept, which leaves 1,432
  // out. The reason has 250, of which 134 + 66 are kept and 50 left out. Both texts keep about two
  // thirds from the start and one third from the end.
  EXPECT_EQ(question_text(request), "An MCP tool wants to: echo ⟨ESC⟩[2K" + std::string(391, 'a') +
                                        " … 1,432 more characters … " + std::string(177, 'a') +
                                        "; sudo rm -rf /srv/data\n" + std::string(134, 'b') +
                                        " … 50 more characters … " + std::string(66, 'b'));
  request.agent.agent = AgentKind::Claude;
  request.action_summary = "run rm -rf build";
  request.reason_user = "Deletes files";
  EXPECT_EQ(question_text(request), "Claude Code wants to: run rm -rf build\nDeletes files");
  EXPECT_STREQ(agent_label(AgentKind::Shim), "An AI app");
  EXPECT_STREQ(agent_label(AgentKind::Cursor), "Cursor");
  EXPECT_STREQ(agent_label(AgentKind::Codex), "Codex");
}

TEST_F(Talk, MessageCommandKeepsAQuotedProgramPathOneWord) {
  // The space and the apostrophe are the two characters that break simple quoting: the space
  // splits an unquoted path, and the apostrophe ends a single-quoted one.
  const std::string program = (root_ / "it's here/prog").string();
  write_file(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\n");
  ::chmod(program.c_str(), 0755);
  const std::string command = message_command(program);
  EXPECT_EQ(command.substr(command.size() - 12), " talk handle");
  // The command is a single line of text meant for a shell, so it is tried with a real one. The
  // program prints its own path and its arguments with a bar after each, which shows where the
  // shell split the line.
  Command sh{"/bin/sh", {"-c", command}, {"PATH=/usr/bin:/bin"}};
  auto out = run(sh);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, program + "|talk|handle|");
}

TEST_F(Talk, AskOwnerWaitsAtLeastTenSecondsAndRecordsTheExchange) {
  EXPECT_EQ(ask_owner(home(), "Undo?", 3), Answer::NoAnswer);  // not paired: nothing runs
  EXPECT_FALSE(fs::exists(root_ / "args"));

  write_file(talk_dir() + "/tessiva-kestrove.json", R"({"owner":"u_1"})");
  fake_node("echo ' approved '; exit 0");
  EXPECT_EQ(ask_owner(home(), "Undo the edit?", 3), Answer::Yes);
  // The wait of 3 seconds is raised to 10, and the same number is passed as the time to live.
  // Further down, 120 is above the minimum and goes through unchanged.
  EXPECT_NE(args().find("\nask\n--timeout\n10\n--ttl\n10\nUndo the edit?\n--name\n"),
            std::string::npos)
      << args();
  const std::string log = read_file(talk_dir() + "/last-ask.log");
  EXPECT_NE(log.find(" ask exit=Some(0)\nstdout: approved\nstderr: \n"), std::string::npos) << log;

  fake_node("echo nope >&2; exit 2");
  EXPECT_EQ(ask_owner(home(), "q", 120), Answer::No);
  EXPECT_NE(args().find("--timeout\n120\n--ttl\n120\n"), std::string::npos);
  fake_node("exit 3");
  // Exit 0 means yes and 2 means no. Another code, or an end by a signal, is no answer, so a
  // broken client is not taken for a refusal or a consent. The log writes an end by a signal as
  // exit=None.
  EXPECT_EQ(ask_owner(home(), "q", 120), Answer::NoAnswer);
  fake_node("kill -TERM $$");
  EXPECT_EQ(ask_owner(home(), "q", 120), Answer::NoAnswer);
  EXPECT_NE(read_file(talk_dir() + "/last-ask.log").find(" ask exit=None\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::lstat((talk_dir() + "/last-ask.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the log's name is never written through.
  write_file(root_ / "victim", "keep");
  // The log of the earlier asks has to go first, since a link cannot be created over an existing
  // name.
  fs::remove(talk_dir() + "/last-ask.log");
  fs::create_symlink(root_ / "victim", talk_dir() + "/last-ask.log");
  EXPECT_EQ(ask_owner(home(), "q", 120), Answer::NoAnswer);
  EXPECT_EQ(read_file(root_ / "victim"), "keep");
}

// The talk folder swapped for a link while the relay client runs (after every check of it at
// the start): the exchange's log is not written into the folder the link names.
TEST_F(Talk, AFolderSwappedForALinkDuringAnAskGetsNoLog) {
  write_file(talk_dir() + "/tessiva-kestrove.json", R"({"owner":"u_1"})");
  const std::string victim = (root_ / "victim").string();
  write_file(victim + "/keep.txt", "keep");
  // The fake script lies in root_, outside the talk folder, so it keeps running after moving that
  // folder away. By the time the log is due, the old path leads to `victim`.
  fake_node("mv '" + talk_dir() + "' '" + talk_dir() + ".real' && ln -s '" + victim + "' '" +
            talk_dir() + "'; echo approved");
  // The owner's answer still counts although the log could not be written: keeping the record of
  // an exchange is not a condition for using its result.
  EXPECT_EQ(ask_owner(home(), "Undo?", 3), Answer::Yes);
  // Compares names and contents of the whole folder, so a new file beside keep.txt would fail the
  // test just as a changed keep.txt would.
  EXPECT_EQ(undo::testing::tree_contents(victim),
            (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
}

TEST_F(Talk, AskPhoneMapsExitCodesToVerdicts) {
  write_file(talk_dir() + "/tessiva-kestrove.json", R"({"owner":"u_1"})");
  env_.set("KESTROVE_SOCK", (root_ / "k.sock").string());
  env_.set("HOME", home());
  // With 7 seconds for the daemon the phone gets 6, as the arguments below show. The minimum of 10
  // that ask_owner() applies is not used for these questions.
  env_.set("KESTROVE_ASK_TIMEOUT", "7");
  ApprovalRequest request;
  request.id = "r1";
  request.action_summary = "rm x";
  request.reason_user = "why";
  struct Case {
    // An empty result means that the phone gave no verdict and the request is still undecided. It
    // must stay distinct from Deny, which is an answer by the owner.
    const char* body;
    std::optional<ApprovalVerdict> want;
  } cases[] = {{"exit 0", ApprovalVerdict::AllowOnce},
               {"exit 2", ApprovalVerdict::Deny},
               {"exit 3", std::nullopt},
               {"exit 4", std::nullopt},
               {"kill -KILL $$", std::nullopt}};
  for (const auto& c : cases) {
    fake_node(c.body);
    EXPECT_EQ(ask_phone(home(), request), c.want) << c.body;
  }
  // Checks the run of the last case. The question goes over as one argument with a line end
  // inside, hence the two lines, and a request whose agent was not set is shown as "An AI app".
  EXPECT_NE(args().find("\nask\n--timeout\n6\n--ttl\n6\nAn AI app wants to: rm x\nwhy\n"),
            std::string::npos)
      << args();
}

}  // namespace
}  // namespace kestrove::talk
