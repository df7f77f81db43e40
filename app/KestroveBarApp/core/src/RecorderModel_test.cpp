#include "KestroveBar/RecorderModel.hpp"

#include <gtest/gtest.h>

#include <QTimer>
#include <csignal>
#include <filesystem>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveBar/StartedChildren.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/V3Feed.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/process_table.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
using testing::FakeProgram;
using testing::MovableClock;
using testing::waitFor;

P::RecorderTimeline sampleTimeline() {
  P::RecorderTimeline timeline;
  timeline.generatedUnix = 7;
  P::RecorderSession session;
  session.session = "s1";
  session.agent = "Claude";
  // Three background rows of which the undo chip keeps two, and two rows in front.
  for (int i = 0; i < 5; ++i) {
    P::RecorderEvent e;
    e.ts = "t";
    e.unix = 100 - i;
    e.kind = "command";
    e.decision = i == 2 ? "allow" : "deny";
    e.summary = i == 0 ? "remove the build folder" : "step " + std::to_string(i);
    if (i != 2) e.undoId = "u" + std::to_string(i);
    if (i >= 2) e.background = true;
    session.events.push_back(e);
  }
  timeline.sessions.push_back(session);
  return timeline;
}

struct RecorderFixture {
  MovableClock clock{P::fromUnixSeconds(1773144000)};
  FakeProgram program;
  std::vector<std::string> copied;
  std::vector<P::ChildProcess> started;
  std::unique_ptr<RecorderModel> model;
  RecorderFixture() {
    RecorderSeams seams;
    seams.runner = program.runner();
    seams.clock = &clock;
    seams.copyText = [this](const std::string& text) { copied.push_back(text); };
    seams.startDetached = [this](const P::ChildProcess& c) -> std::optional<std::string> {
      started.push_back(c);
      return std::nullopt;
    };
    model = std::make_unique<RecorderModel>(std::move(seams));
  }
  void settle() {
    ASSERT_TRUE(waitFor([&] { return !model->loading() && model->busy().empty(); }));
  }
};

TEST(RecorderModel, LoadsOnceAtATimeAndKeepsEqualTimelines) {
  RecorderFixture f;
  f.program.answer("dashboard --json", sampleTimeline().toJson().dump());
  f.program.hold = true;
  f.model->load();
  f.model->load();
  f.program.hold = false;
  f.settle();
  EXPECT_EQ(f.program.count(), 1u);
  EXPECT_EQ(f.model->timeline(), sampleTimeline());
  EXPECT_EQ(f.model->updated(), f.clock.now());

  int changes = 0;
  QObject::connect(f.model.get(), &RecorderModel::changed, [&] { ++changes; });
  f.clock.advance(std::chrono::seconds(5));
  f.model->load();
  f.settle();
  EXPECT_EQ(f.model->updated(), f.clock.now());  // equal timeline: only the time moves
  EXPECT_EQ(changes, 3);                         // loading on, loading off, updated

  // Not a timeline: ignored. Non-zero exit: its error text, the timeline stays.
  f.program.answer("dashboard --json", "not json");
  f.model->load();
  f.settle();
  EXPECT_FALSE(f.model->message());
  CliOutcome failing;
  failing.finished = CliOutcome::Finished{2, "", "  daemon down\n"};
  f.program.answers["dashboard --json"] = failing;
  f.model->load();
  f.settle();
  EXPECT_EQ(f.model->message(), "daemon down");
  EXPECT_EQ(f.model->timeline(), sampleTimeline());

  f.model->startLive();
  f.model->startLive();
  EXPECT_TRUE(f.model->live());
  EXPECT_EQ(f.model->findChildren<QTimer*>().size(), 1u);
}

TEST(RecorderModel, FiltersAndCounts) {
  RecorderFixture f;
  f.program.answer("dashboard --json", sampleTimeline().toJson().dump());
  f.model->load();
  f.settle();
  f.model->setFilter(P::SimpleFilter::undo);
  auto undo = f.model->count(P::SimpleFilter::undo);
  EXPECT_EQ(undo, 2u);
  f.model->setSearch("build");
  EXPECT_EQ(f.model->count(P::SimpleFilter::undo), undo);
  EXPECT_EQ(f.model->rows().size(), 1u);
  EXPECT_EQ(f.model->hiddenBackground(), 2u);  // search text not applied
  f.model->setShowBackground(true);
  EXPECT_EQ(f.model->hiddenBackground(), 0u);
}

TEST(RecorderModel, RowActions) {
  RecorderFixture f;
  P::RecorderRow row{"Claude", "s1", 0, sampleTimeline().sessions[0].events[0]};
  f.program.answer("activity undo u0 --json", R"({"ok":true,"restored":["a.txt"]})");
  f.model->act(row, "undo", "u0", std::nullopt, std::nullopt);
  EXPECT_TRUE(f.model->busy().count(row.id()));
  f.settle();
  EXPECT_FALSE(f.model->failed().count(row.id()));
  EXPECT_EQ(f.model->rowMessage().at(row.id()), "Put back 1 file.");

  struct Case {
    std::string verb, target;
    std::optional<std::string> kind;
    CliOutcome::Finished output;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"lock", "a", std::nullopt, {1, "", ""}, std::string(P::UIStrings::v3SetupFailed)},
           {"lock", "a", std::nullopt, {1, "", " busy \n"}, "busy"},
           {"block",
            "b",
            std::nullopt,
            {0, R"({"ok":false,"error":"No such rule."})", "x"},
            "No such rule."},
           {"alert",
            "c",
            "-x",
            {0, R"({"ok":false})", ""},
            std::string(P::UIStrings::v3SetupFailed)},
       }) {
    CliOutcome o;
    o.finished = c.output;
    std::string key = c.verb + " " + c.target + " --json";
    if (c.kind) key += " --kind=" + *c.kind;
    f.program.answers["activity " + key] = o;
    f.model->act(row, c.verb, c.target, c.kind, "Done");
    f.settle();
    EXPECT_TRUE(f.model->failed().count(row.id())) << key;
    EXPECT_EQ(f.model->rowMessage().at(row.id()), c.text) << key;
  }

  // A target that would be read as an option fails the row without a run.
  auto runs = f.program.count();
  f.model->act(row, "undo", "--all", std::nullopt, std::nullopt);
  f.settle();
  EXPECT_EQ(f.model->rowMessage().at(row.id()), std::string(P::UIStrings::v3SetupFailed));
  EXPECT_TRUE(f.model->failed().count(row.id()));
  for (std::size_t i = runs; i < f.program.count(); ++i) {
    EXPECT_EQ(f.program.runs[i][0], "dashboard");  // only the reload
  }
}

TEST(RecorderModel, LinkAndDashboard) {
  RecorderFixture f;
  f.program.answer("dashboard --link --json", R"({"ok":true})");
  f.model->copyLink();
  ASSERT_TRUE(waitFor([&] { return f.model->message().has_value(); }));
  EXPECT_EQ(f.model->message(), std::string(P::UIStrings::v3SetupFailed));
  EXPECT_TRUE(f.copied.empty());
  f.program.answer("dashboard --link --json", R"({"url":"http://127.0.0.1:7/s/abc"})");
  f.model->copyLink();
  ASSERT_TRUE(waitFor([&] { return !f.copied.empty(); }));
  EXPECT_EQ(f.copied[0], "http://127.0.0.1:7/s/abc");
  ASSERT_TRUE(
      waitFor([&] { return f.model->message() == std::string(P::UIStrings::v3LinkCopied); }));

  f.model->openDashboard();  // no way to make the child: the program is missing
  EXPECT_EQ(f.model->message(), std::string(P::UIStrings::binaryMissing));
  EXPECT_TRUE(f.started.empty());
}

// "Open in browser" starts the program in the background; what it prints when no browser
// opened, or when the dashboard could not start, reaches the person, without the key its
// address carries.
TEST(RecorderModel, OpenInBrowserSaysWhenNothingOpened) {
  const std::string dir = testing::freshDir("recorder-no-browser");
  struct Case {
    const char* name;
    std::string script;
    std::string message;
  } cases[] = {
      {"no browser",
       "printf 'Tessiva Kestrove flight recorder: http://127.0.0.1:5/#t=sekrit\\n'\n"
       "printf 'Could not open a browser; open http://127.0.0.1:5/#t=sekrit yourself.\\n'\n",
       std::string(P::UIStrings::dashboardNoBrowser)},
      {"port taken", "printf 'error: port 5 is held by another program\\n' >&2\nexit 1\n",
       "Could not open the dashboard: port 5 is held by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = dir + "/" + c.name + ".sh";
    testing::writeFile(program, "#!/bin/sh\n" + c.script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    RecorderSeams seams;
    seams.process = [&](const std::vector<std::string>& arguments) {
      return std::optional(P::ChildProcess{program, arguments, {}});
    };
    RecorderModel model(std::move(seams));
    model.openDashboard();
    ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(), c.message);
    EXPECT_EQ(model.message()->find("sekrit"), std::string::npos);
  }
}

// The dashboard's server the app started serves until the app quits, and no longer; a process
// that took over its id since is left alone.
TEST(RecorderModel, QuittingEndsTheDashboardItStarted) {
  RecorderSeams seams;
  seams.process = [](const std::vector<std::string>&) {
    return std::optional(P::ChildProcess{"/bin/sleep", {"300"}, {}});
  };
  const std::size_t before = startedChildren().size();
  {
    RecorderModel model(std::move(seams));
    model.openDashboard();
  }
  const auto started = startedChildren();
  ASSERT_EQ(started.size(), before + 1);
  const auto pid = static_cast<std::uint32_t>(started.back());
  auto running = [pid] {
    auto row = kestrove_platform::process_row(pid);
    return row && row->state != 'Z' && row->state != 'X';
  };
  ASSERT_TRUE(running());
  endStartedChildren();
  EXPECT_TRUE(waitFor([&] { return !running(); }));
  EXPECT_TRUE(startedChildren().empty());
  // Nothing remembered: nothing to end.
  endStartedChildren();
}

// The app opens the dashboard by starting the program, so the opener the program runs must
// meet no token either: not in its arguments, not in its environment, only in a private page
// that is gone once the browser has read it.
TEST(RecorderModel, OpeningTheDashboardHandsTheOpenerOnlyAPrivatePage) {
  const std::string dir = testing::freshDir("recorder-open");
  const std::string home = dir + "/home";
  const std::string opened = dir + "/opened";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(opened);
  // The real program on a port the system picks (the app itself names none), its process id
  // kept to end it.
  const std::string program = dir + "/kestrove";
  testing::writeFile(program, "#!/bin/sh\necho $$ > '" + dir + "/pid'\nexec '" +
                                  std::string(KESTROVE_BIN) + "' \"$@\" --port 0\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  P::Host host;
  host.env =
      P::Env::fixed({{"HOME", home},
                     {"KESTROVE_BIN", program},
                     {"KESTROVE_DESKTOP", "macos"},
                     {"KESTROVE_STUB_OPENED", opened},
                     {"PATH", std::string(KESTROVE_SOURCE_DIR) + "/tools/macos:/usr/bin:/bin"}},
                    home);
  RecorderSeams seams;
  seams.process = [host](const std::vector<std::string>& arguments) {
    return P::KestroveCli::process(host, arguments);
  };
  RecorderModel model(std::move(seams));
  // The dashboard keeps serving: it is ended with the test, however the test ends.
  struct EndDashboard {
    std::string pidFile;
    ~EndDashboard() {
      testing::waitFor([&] { return std::filesystem::exists(pidFile); }, 10000);
      const int pid = std::atoi(testing::readFile(pidFile).c_str());
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } end{dir + "/pid"};
  model.openDashboard();

  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(opened + "/args"); }, 60000));
  const std::string token = testing::readFile(home + "/.config/tessiva/kestrove/dashboard-token");
  ASSERT_EQ(token.size(), 48u);
  const std::string args = testing::readFile(opened + "/args");
  EXPECT_EQ(args.find(token), std::string::npos) << args;
  EXPECT_EQ(testing::readFile(opened + "/env").find(token), std::string::npos);
  const std::string prefix = "file://" + home + "/.local/state/tessiva/kestrove/open/dashboard-";
  ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
  const std::string page = args.substr(7, args.size() - 8);
  EXPECT_EQ(testing::readFile(opened + "/stat"), "600 " + std::to_string(::geteuid()) + "\n");
  EXPECT_NE(testing::readFile(opened + "/page").find("/#t=" + token + "\""), std::string::npos);
  // The browser reads the page (again, as a reload would) until it is removed.
  EXPECT_TRUE(waitFor(
      [&] {
        (void)testing::readFile(page);
        return !std::filesystem::exists(page);
      },
      60000));
}

}  // namespace
}  // namespace KestroveBar

namespace KestroveBar {
namespace {

// Runs the real program with `input` on its standard input; answers its exit status.
int runReal(const std::vector<std::string>& environment, std::vector<std::string> args,
            std::string input = {}) {
  std::vector<std::string> argv{KESTROVE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  kestrove_platform::RunOptions options;
  options.environment = environment;
  options.input = std::move(input);
  options.timeout = std::chrono::seconds(60);
  auto ran = kestrove_platform::run_capture(argv, options);
  return ran ? ran->exit_status : -1;
}

// The person's own checks and the onboarding's try-out reach the audit log under sessions of the
// system's own; the activity timeline lists none of them, and its "What happened" and "Needs a
// look" figures are the same actions the home page's report counts as done and stopped today.
TEST(RecorderModel, RealTimelineLeavesOutTheSystemsOwnSessionsAndMatchesHome) {
  const std::string home = testing::freshDir("recorder-internal");
  const std::string work = home + "/work";
  std::filesystem::create_directories(work);
  const std::vector<std::string> environment = {"HOME=" + home, "PATH=/usr/bin:/bin",
                                                "KESTROVE_SOCK=" + home + "/no-daemon.sock",
                                                "KESTROVE_STATE_DIR=" + home + "/state"};
  auto hook = [&](const std::string& session, const std::string& command) {
    P::Json request = {{"session_id", session}, {"transcript_path", "/t"},
                       {"cwd", work},           {"hook_event_name", "PreToolUse"},
                       {"tool_name", "Bash"},   {"tool_input", {{"command", command}}}};
    runReal(environment, {"hook", "claude"}, request.dump());
  };
  hook("sess-1", "ls");
  hook("sess-1", "cat ~/.ssh/id_rsa");
  hook("check", "rm -rf ~/old");  // the onboarding's try-out
  hook("Selftest", "cat ~/.ssh/id_ed25519");
  runReal(environment, {"check", "--shell", "rm -rf ~/projects"});

  P::Host host;
  P::Env::Variables vars = {{"HOME", home},
                            {"PATH", "/usr/bin:/bin"},
                            {"KESTROVE_BIN", KESTROVE_BIN},
                            {"KESTROVE_SOCK", home + "/no-daemon.sock"},
                            {"KESTROVE_STATE_DIR", home + "/state"}};
  host.env = P::Env::fixed(vars, home);
  RecorderSeams seams;
  seams.runner = cliRunner(host);
  RecorderModel recorder(std::move(seams));
  recorder.load();
  ASSERT_TRUE(waitFor([&] { return recorder.updated().has_value(); }, 60000));
  ASSERT_FALSE(recorder.allRows().empty());
  for (const auto& row : recorder.allRows()) {
    EXPECT_FALSE(P::V3Feed::internalSession(row.session)) << row.session;
  }

  InsightsSeams insightSeams;
  insightSeams.runner = cliRunner(host);
  insightSeams.timers = false;
  InsightsModel insights(std::move(insightSeams));
  insights.load(true);
  ASSERT_TRUE(waitFor([&] { return insights.inFlight() == 0; }, 60000));
  ASSERT_TRUE(insights.data().has_value());
  const auto& today = insights.data()->today;
  // An action is what the timeline marks `counted`: every judged action, the routine ones
  // hidden as background rows too ("What happened" plus the routine rows it says it hides).
  std::int64_t counted = 0;
  for (const auto& row : recorder.allRows()) {
    ASSERT_TRUE(row.event.counted.has_value()) << row.event.summary;
    counted += row.event.countsAsAction();
  }
  EXPECT_GE(recorder.hiddenRoutineActions(), 1u);  // the plain `ls`
  EXPECT_EQ(static_cast<std::int64_t>(recorder.count(P::SimpleFilter::important) +
                                      recorder.hiddenRoutineActions()),
            counted);
  EXPECT_EQ(counted, today.actions);
  std::int64_t stopped = 0;
  for (const auto& row : recorder.allRows()) stopped += row.event.decision == "deny";
  EXPECT_EQ(stopped, today.stopped);
  EXPECT_GE(today.actions, 1);  // the AI app's own session is counted
  for (const auto& row : insights.latest()) {
    EXPECT_FALSE(P::V3Feed::internalSession(row.session)) << row.session;
  }
}

}  // namespace
}  // namespace KestroveBar
