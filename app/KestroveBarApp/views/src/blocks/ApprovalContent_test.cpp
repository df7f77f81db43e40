#include "KestroveViews/ApprovalContent.hpp"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVBoxLayout>
#include <cstdlib>
#include <set>

#include "BlockTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveKit/TextFit.hpp"
#include "KestroveProtocol/V3Feed.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/HelperCard.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "kestrove_platform/current_exe.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::testing::request;
using KestroveBar::testing::waitFor;

P::ApprovalRequest asked(P::AgentKind agent, std::optional<std::string> rule,
                         std::string summary = "cat .env") {
  auto r = request("q", std::move(summary));
  r.agent.agent = agent;
  r.rule = std::move(rule);
  return r;
}

TEST(SimpleApprovalText, SentenceAndHelperTable) {
  struct Row {
    P::AgentKind agent;
    std::optional<std::string> rule;
    const char* sentence;
  };
  const Row rows[] = {
      {P::AgentKind::claude, "secrets.ssh_private_key",
       "Claude Code wants to read your secret key. Is that OK?"},
      {P::AgentKind::cursor, std::nullopt, "Cursor wants to do something risky. Is that OK?"},
      {P::AgentKind::mcp, "money_movement",
       "AI tools and plugins wants to spend money. Is that OK?"},
      {P::AgentKind::shim, "destructive.rm_home_root",
       "File tools wants to delete your files. Is that OK?"},
      {P::AgentKind::codex, "secrets.dotenv", "Codex wants to read a secrets file. Is that OK?"},
      {P::AgentKind::claude, "rce.pipe_to_shell",
       "Claude Code wants to run a program from the internet. Is that OK?"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SimpleApproval::askSentence(asked(row.agent, row.rule)), row.sentence);
  }
  // A rule of the person's own is asked about in its own words, never by letters in its id.
  P::UserPolicyFile policy;
  policy.rules.push_back(P::UserRule("my.terraform", "Terraform destroy", "high", "ask",
                                     P::UserRule::MatchKind::program, {"terraform"}));
  policy.rules.push_back(P::UserRule("user.force.push", std::nullopt, "high", "ask",
                                     P::UserRule::MatchKind::raw, {"x"}));
  EXPECT_EQ(SimpleApproval::askSentence(asked(P::AgentKind::claude, "my.terraform"), &policy),
            "Claude Code wants to do something your rule \u201cTerraform destroy\u201d is about. "
            "Is that OK?");
  EXPECT_EQ(SimpleApproval::askSentence(asked(P::AgentKind::claude, "user.force.push"), &policy),
            "Claude Code wants to do something risky. Is that OK?");
  EXPECT_EQ(SimpleApproval::askSentence(asked(P::AgentKind::claude, "my.terraform")),
            "Claude Code wants to do something risky. Is that OK?");
  const auto none = asked(P::AgentKind::cursor, std::nullopt);
  EXPECT_EQ(SimpleApproval::helperPrompt(none), "Explain simply: This action looks risky.");
  EXPECT_EQ(SimpleApproval::helperFallback(none),
            "Tessiva Kestrove holds such actions back so an AI app cannot change files or send "
            "data you did "
            "not allow. Allow this time only if you asked for it.");
  EXPECT_EQ(SimpleApproval::helperPrompt(asked(P::AgentKind::claude, "user.custom")),
            "Explain simply: This action looks risky.");
}

class SimpleApprovalTest : public BlockStoreTest {};

TEST_F(SimpleApprovalTest, ALongPathShowsWhole) {
  const std::string path =
      "/home/me/projects/a-rather-long-client-name/services/billing/internal/reports/"
      "quarterly/2026/draft-of-the-summary-for-the-board.md";
  auto store = connectedStore();
  deliver(asked(P::AgentKind::claude, std::nullopt, "write " + path));
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  SimpleApproval panel(*store);
  panel.resize(460, 900);
  panel.show();
  click(panel.whyToggle());
  EXPECT_EQ(panel.actionText().toStdString(), "write " + path);
  // Laid out at the panel's width, the whole text fits: its own height grows for it.
  auto* action = panel.findChild<QWidget*>("askAction");
  ASSERT_NE(action, nullptr);
  const int width = action->width();
  ASSERT_GT(width, 0);
  EXPECT_GE(action->height(), action->heightForWidth(width));
  EXPECT_GT(action->heightForWidth(width), action->heightForWidth(4000));
  // Drawn at twice the size in both looks, for a person to check nothing is cut.
  for (auto look : {KestroveKit::Look::light, KestroveKit::Look::dark}) {
    KestroveKit::forceLook(&panel, look);
    QImage image(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      panel.render(&painter);
    }
    saveRender(image, std::string("approval-long-path-") +
                          (look == KestroveKit::Look::light ? "light" : "dark") + "@2x");
  }
}

// A command whose dangerous part comes after a long harmless start, with an escape sequence
// that would erase what is before it: the panel shows its start and its end with the count of
// what is left out between and the sequence as marks, and all of it on request.
TEST_F(SimpleApprovalTest, ALongCommandKeepsItsEndAndShowsAllOfItOnRequest) {
  const std::string command =
      "echo " + std::string(2'220, 'a') + " #\x1b[2K\r; sudo rm -rf /srv/data";
  auto store = connectedStore();
  deliver(asked(P::AgentKind::claude, std::nullopt, command));
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  SimpleApproval panel(*store);
  panel.resize(460, 900);
  panel.show();
  const std::string shown = panel.actionText().toStdString();
  EXPECT_EQ(shown.rfind("echo aaa", 0), 0u);
  EXPECT_NE(shown.find(" … 1,955 more characters … "), std::string::npos) << shown;
  const std::string tail = " #⟨ESC⟩[2K⟨CR⟩; sudo rm -rf /srv/data";
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  auto render = [&](const std::string& name) {
    KestroveKit::forceLook(&panel, KestroveKit::Look::light);
    QCoreApplication::processEvents();
    QImage image(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      panel.render(&painter);
    }
    saveRender(image, name);
  };
  render("approval-long-command@2x");
  ASSERT_NE(panel.wholeActionToggle(), nullptr);
  click(panel.wholeActionToggle());
  EXPECT_EQ(panel.actionText().toStdString(),
            "echo " + std::string(2'220, 'a') + " #⟨ESC⟩[2K⟨CR⟩; sudo rm -rf /srv/data");
  panel.resize(460, 2400);
  render("approval-long-command-whole@2x");
  click(panel.wholeActionToggle());
  EXPECT_EQ(panel.actionText().toStdString(), shown);
}

TEST_F(SimpleApprovalTest, AnswersTheShownRequestThenShowsTheEmptyState) {
  auto store = connectedStore();
  deliver(asked(P::AgentKind::claude, "secrets.dotenv", "cat ~/proj/.env"));
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  SimpleApproval panel(*store);
  panel.resize(460, 640);
  panel.show();
  // A secrets file is read, not sent.
  EXPECT_EQ(panel.headline(), "Claude Code wants to read a secrets file. Is that OK?");
  EXPECT_TRUE(panel.queueText().isEmpty());
  // The action and the time left show before "Why?" is opened.
  EXPECT_EQ(panel.actionText(), "cat ~/proj/.env");
  EXPECT_EQ(panel.countdownText(), "30 seconds left \u00b7 then this is blocked");
  EXPECT_FALSE(panel.why());
  EXPECT_EQ(panel.whySymbol(), "chevron.right");
  EXPECT_TRUE(panel.whyText().isEmpty());
  ASSERT_NE(panel.stopBar(), nullptr);
  EXPECT_FALSE(panel.stopBar()->deleteButton()->isEnabled());

  click(panel.whyToggle());
  EXPECT_EQ(panel.whySymbol(), "chevron.down");
  EXPECT_EQ(panel.whyText(), "Those files often hold passwords and API keys.");
  EXPECT_EQ(panel.actionText(), "cat ~/proj/.env");
  saveRender(panel.grab().toImage(), "approval-waiting");

  // The helper answers with the story at once: this platform has no on-device model.
  ASSERT_NE(panel.helperCard()->askButton(), nullptr);
  click(panel.helperCard()->askButton());
  EXPECT_EQ(panel.helperCard()->shownText(),
            "Those files often hold passwords and API keys. Allow this time only for a file you "
            "trust in this project.");

  click(panel.denyButton());
  ASSERT_TRUE(waitFor([&] { return !panel.waiting(); }));
  const auto responses = lastChannel()->responses;
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0],
            std::make_tuple(std::string("q"), P::ApprovalVerdict::deny, std::string("menubar")));
  EXPECT_EQ(panel.headline(), "Nothing is waiting right now.");
  ASSERT_NE(panel.openButton(), nullptr);
  EXPECT_EQ(panel.openButton()->text(), "Open Tessiva Kestrove");
  saveRender(panel.grab().toImage(), "approval-empty");
}

// A window of the approval panel as a screen of `screenHeight` gives it (a 28-pixel panel and
// a 30-pixel title bar): as tall as its content asks, within the free part of the screen.
struct ApprovalWindowAt {
  static constexpr int kTitleBar = 30;
  QWidget window;
  SimpleApproval* panel;
  ApprovalWindowAt(KestroveBar::KestroveStore& store, int screenHeight) {
    auto* frame = new QVBoxLayout(&window);
    frame->setContentsMargins(0, 0, 0, 0);
    panel = new SimpleApproval(store, &window);
    frame->addWidget(panel);
    window.setMinimumSize(440, 360);
    window.resize(460, 420);
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QRect area(0, 28, 1280, screenHeight - 28);
    const int need = panel->heightForWidth(460);
    const QRect placed =
        grownWithin(QRect(400, area.top(), 460, 420 + kTitleBar), need - 420, area);
    window.resize(460, placed.height() - kTitleBar);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // Whether `w` is drawn whole inside the window as it stands, with nothing scrolled.
  bool inSight(const QWidget* w) const {
    return w && w->isVisible() &&
           window.rect().contains(QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
  }
  void render(const std::string& name) {
    for (auto look : {KestroveKit::Look::light, KestroveKit::Look::dark}) {
      KestroveKit::forceLook(&window, look);
      QApplication::processEvents();
      saveRender(window.grab().toImage(),
                 name + (look == KestroveKit::Look::light ? "-light" : "-dark"));
    }
  }
};

// A 2,939-character command with the dangerous part in the middle, on short and tall screens:
// the countdown, both answers and "Show all of it" are in sight without scrolling, and the box
// shows the start, the part the rule matched with its context, and the end; all of it scrolls
// inside the box, never pushing the answers away.
TEST_F(SimpleApprovalTest, ALongCommandKeepsTheAnswersAndTheMatchedPartInSight) {
  std::string command;
  for (int i = 0; command.size() < 1'400; ++i) command += "echo word" + std::to_string(i) + "; ";
  const std::string danger = "rm -rf /home/me/clients/archive";
  const std::size_t at = command.size();
  command += danger + "; ";
  while (command.size() < 2'939) command += "x";
  auto store = connectedStore();
  auto request = asked(P::AgentKind::claude, "destructive.rm_recursive_outside_ws", command);
  request.matchedPart = kestrove_core::text::ByteSpan{at, danger.size()};
  deliver(request);
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  for (int screenHeight : {560, 600, 900}) {
    SCOPED_TRACE(screenHeight);
    ApprovalWindowAt at(*store, screenHeight);
    SimpleApproval& panel = *at.panel;
    const std::string shown = panel.actionText().toStdString();
    EXPECT_EQ(shown.rfind("echo word0; ", 0), 0u) << shown;
    EXPECT_NE(shown.find(danger), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), 'x');
    auto* box = panel.findChild<QWidget*>("askActionBox");
    auto* action = panel.findChild<QWidget*>("askAction");
    ASSERT_TRUE(box && action);
    // The shortened command needs no scrolling inside its box.
    EXPECT_GE(box->height(), action->height()) << shown;
    for (QWidget* w : {static_cast<QWidget*>(panel.denyButton()),
                       static_cast<QWidget*>(panel.allowButton()),
                       panel.findChild<QWidget*>("askCountdown"),
                       static_cast<QWidget*>(panel.wholeActionToggle()), box}) {
      EXPECT_TRUE(at.inSight(w)) << (w ? w->objectName().toStdString() : "none");
    }
    for (const auto& cut : KestroveKit::cutTexts(&at.window)) {
      ADD_FAILURE() << "\"" << cut.text.toStdString() << "\" " << cut.reason.toStdString();
    }
    if (screenHeight != 560) at.render("approval-long-command-" + std::to_string(screenHeight));
    click(panel.wholeActionToggle());
    QApplication::processEvents();
    EXPECT_EQ(panel.actionText().toStdString(), command);
    EXPECT_TRUE(at.inSight(panel.allowButton()));
    EXPECT_TRUE(at.inSight(panel.wholeActionToggle()));
    EXPECT_LT(box->height(), action->height());
    if (screenHeight == 600) at.render("approval-long-command-whole-600");
  }
}

// Five requests, arriving ten seconds apart, with the reason open: the shown one counts down
// and every other is listed with its own time left; when the oldest runs out it is listed as
// refused for want of an answer and the next one is shown. Every line is whole.
TEST_F(SimpleApprovalTest, FiveWaitingAreEachInSightWithTheirOwnTime) {
  auto store = connectedStore();
  for (int i = 0; i < 5; ++i) {
    auto request = asked(P::AgentKind::claude, "secrets.dotenv",
                         "cat ~/projects/client-" + std::to_string(i) + "/.env.production");
    request.id = "q" + std::to_string(i);
    deliver(request);
    ASSERT_TRUE(waitFor([&] { return store->pending().size() == static_cast<std::size_t>(i + 1); }));
    clock.advance(std::chrono::seconds(5));
    store->tick();
  }
  for (int screenHeight : {600, 900}) {
    SCOPED_TRACE(screenHeight);
    ApprovalWindowAt at(*store, screenHeight);
    SimpleApproval& panel = *at.panel;
    click(panel.whyToggle());
    QApplication::processEvents();
    EXPECT_EQ(panel.queueText(), "1 of 5 waiting: the others come next, one at a time.");
    EXPECT_EQ(panel.countdownText(), "5 seconds left \u00b7 then this is blocked");
    EXPECT_EQ(panel.waitingText().toStdString(),
              "cat ~/projects/client-1/.env.production \u00b7 10 s left\n"
              "cat ~/projects/client-2/.env.production \u00b7 15 s left\n"
              "cat ~/projects/client-3/.env.production \u00b7 20 s left\n"
              "cat ~/projects/client-4/.env.production \u00b7 25 s left");
    EXPECT_TRUE(panel.timedOutText().isEmpty());
    EXPECT_TRUE(at.inSight(panel.allowButton()));
    for (const auto& cut : KestroveKit::cutTexts(&at.window)) {
      ADD_FAILURE() << "\"" << cut.text.toStdString() << "\" " << cut.reason.toStdString();
    }
    at.render("approval-five-waiting-" + std::to_string(screenHeight) + "px");
  }
  clock.advance(std::chrono::seconds(6));
  store->tick();
  ApprovalWindowAt at(*store, 600);
  EXPECT_EQ(at.panel->shownId(), "q1");
  EXPECT_EQ(at.panel->countdownText(), "4 seconds left \u00b7 then this is blocked");
  EXPECT_EQ(at.panel->timedOutText().toStdString(),
            "cat ~/projects/client-0/.env.production \u2014 denied: nobody answered in time");
  at.render("approval-one-timed-out-600px");
  // The answers are the person's: once all are gone, the refused ones are still listed.
  for (std::size_t left = 4; left-- > 0;) {
    click(at.panel->denyButton());
    ASSERT_TRUE(waitFor([&] {
      if (store->pending().size() != left) return false;
      return left == 0 ? !at.panel->waiting()
                       : at.panel->shownId() == store->pending().front().request.id;
    }));
  }
  EXPECT_EQ(at.panel->headline(), "Nothing is waiting right now.");
  EXPECT_FALSE(at.panel->timedOutText().isEmpty());
  // A window placed low on the screen asks for far more than the screen has: it ends at the
  // foot of the free area, never past it, and is no taller than that area.
  for (int screenHeight : {600, 900}) {
    const QRect area(0, 28, 1280, screenHeight - 28);
    for (int top : {area.top(), area.top() + 200, area.bottom() - 400}) {
      const QRect placed = grownWithin(QRect(400, top, 460, 450), screenHeight, area);
      EXPECT_TRUE(area.contains(placed)) << screenHeight << " from " << top;
      EXPECT_EQ(placed.height(), area.height()) << screenHeight << " from " << top;
    }
    const QRect small = grownWithin(QRect(400, area.top() + 10, 460, 450), 40, area);
    EXPECT_EQ(small, QRect(400, area.top() + 10, 460, 490));
  }
}

// The window opens across the middle of the screen; where the tray icon would be under it, it
// moves beside or below the icon, always inside the free area.
TEST(ApprovalPlacement, OpensClearOfTheTrayIcon) {
  const QSize size(460, 450);
  struct Case {
    const char* name;
    QRect area;
    QRect tray;
  };
  const Case cases[] = {
      {"no tray", QRect(0, 28, 1280, 572), QRect()},
      {"tray at the top right", QRect(0, 28, 1440, 872), QRect(1400, 0, 24, 24)},
      {"tray in the middle of the top", QRect(0, 28, 1280, 572), QRect(620, 100, 24, 24)},
      {"narrow screen, tray in the middle", QRect(0, 0, 480, 900), QRect(228, 200, 24, 24)},
  };
  for (const auto& c : cases) {
    const QRect placed = placedClear(size, c.area, c.tray);
    EXPECT_TRUE(c.area.contains(placed)) << c.name;
    EXPECT_EQ(placed.size(), size) << c.name;
    EXPECT_FALSE(placed.intersects(c.tray)) << c.name;
  }
}

// ---- With the real daemon and hook ----

class ApprovalEndToEnd : public BlockStoreTest {
 protected:
  void SetUp() override {
    BlockStoreTest::SetUp();
    // A socket's path has room for about 107 bytes: the test's folder, named after the test
    // and under the build folder, can be longer than that.
    char shortFolder[] = "/tmp/kestrove-ae-XXXXXX";
    ASSERT_NE(::mkdtemp(shortFolder), nullptr);
    socketFolder = shortFolder;
    socket = socketFolder + "/k.sock";
    env = QProcessEnvironment::systemEnvironment();
    const std::map<std::string, std::string> vars{
        {"HOME", home},
        {"KESTROVE_SOCK", socket},
        {"KESTROVE_STATE_DIR", home + "/state"},
        {"KESTROVE_RATE_DIR", home + "/rate"},
        {"KESTROVE_UNDO_DIR", home + "/undo"},
        // The dialog stand-in would deny: an allow proves the panel answered.
        {"KESTROVE_STUB_OSASCRIPT_BUTTON", "Don't allow"},
        {"PATH", std::string(KESTROVE_SOURCE_DIR) + "/tools/macos:/usr/bin:/bin"},
        // This test answers as the app does: the daemon takes it for the app.
        {"KESTROVE_APP_PROGRAMS", kestrove_platform::current_exe().value()},
        // A terminal approver here runs under `script`, which stands for the person's
        // terminal: the daemon takes it for one.
        {"KESTROVE_TERMINAL_PROGRAMS", "/usr/bin/script"}};
    for (const auto& [k, v] : vars)
      env.insert(QString::fromStdString(k), QString::fromStdString(v));
    writePolicy("");
    std::filesystem::create_directories(home + "/work");
    daemon.setProcessEnvironment(env);
    daemon.start(KESTROVE_BIN, {"daemon", "--foreground"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }, 30000))
        << "daemon state " << daemon.state()
        << ", its errors: " << daemon.readAllStandardError().toStdString();
    tweak = [this](KestroveBar::StoreSeams& seams) {
      seams.channels = KestroveBar::socketChannels(socket);
    };
  }

  void TearDown() override {
    for (auto& hook : hooks) {
      hook->kill();
      hook->waitForFinished();
    }
    daemon.terminate();
    if (!daemon.waitForFinished(3000)) daemon.kill();
    daemon.waitForFinished();
    if (!socketFolder.empty()) std::filesystem::remove_all(socketFolder);
  }

  QProcess* hook(const std::string& command) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(KESTROVE_BIN, {"hook", "claude"});
    const std::string body = R"({"session_id":"sess-)" + std::to_string(hooks.size()) +
                             R"(","transcript_path":"/t","cwd":")" + home +
                             R"(/work","hook_event_name":"PreToolUse","tool_name":"Bash",)" +
                             R"("tool_input":{"command":")" + command + R"("}})";
    process->write(body.c_str());
    process->closeWriteChannel();
    hooks.push_back(std::move(process));
    return hooks.back().get();
  }

  static QString finish(QProcess* hook) {
    EXPECT_TRUE(waitFor([&] { return hook->state() == QProcess::NotRunning; }, 15000));
    return QString::fromUtf8(hook->readAllStandardOutput());
  }

  // Asking before touching a file, so every `touch` waits for a person; `defaults` go before
  // the rules.
  void writePolicy(const std::string& defaults) {
    KestroveBar::testing::writeFile(home + "/.config/tessiva/kestrove/policy.yaml",
                                    "version: 1\n" + defaults +
                                        "rules:\n"
                                        "  - id: user.ask.touch\n"
                                        "    description: \"Touching files asks first\"\n"
                                        "    severity: medium\n"
                                        "    decision: ask\n"
                                        "    match:\n"
                                        "      program: [\"touch\"]\n");
  }

  // The daemon counts an approver: the health check says so.
  bool approverSubscribed() {
    QProcess doctor;
    doctor.setProcessEnvironment(env);
    doctor.start(KESTROVE_BIN, {"doctor"});
    if (!doctor.waitForFinished(10000)) return false;
    return doctor.readAllStandardOutput().contains("daemon is running at");
  }

  // A started store on the real daemon's socket, once connected and counted by the daemon as
  // an approver (or after 10 s without).
  std::unique_ptr<KestroveBar::KestroveStore> connectedToDaemon(Vars vars = {}) {
    vars.emplace("KESTROVE_SOCK", socket);
    auto store = makeStore(std::move(vars));
    store->start();
    waitFor([&] { return store->connected() && approverSubscribed(); }, 10000);
    return store;
  }

  std::string socket;
  std::string socketFolder;
  QProcessEnvironment env;
  QProcess daemon;
  std::vector<std::unique_ptr<QProcess>> hooks;
};

TEST_F(ApprovalEndToEnd, AllowMakesTheHookAllow) {
  auto store = connectedToDaemon();
  ASSERT_TRUE(store->connected());
  SimpleApproval panel(*store);
  panel.show();
  QProcess* asking = hook("touch a.txt");
  ASSERT_TRUE(waitFor([&] { return panel.waiting(); }, 15000));
  // The person's own rule asks in its own words.
  EXPECT_EQ(panel.headline(),
            "Claude Code wants to do something your rule \u201cTouching files asks first\u201d is "
            "about. Is that OK?");
  click(panel.allowButton());
  const QString out = finish(asking);
  EXPECT_TRUE(out.contains(R"("permissionDecision":"allow")")) << out.toStdString();
  EXPECT_EQ(panel.headline(), "Nothing is waiting right now.");
}

TEST_F(ApprovalEndToEnd, AnAnswerFromTheTerminalLeavesTheAppAtOnceWithItsRealVerdict) {
  auto store = connectedToDaemon();
  ASSERT_TRUE(store->connected());
  SimpleApproval panel(*store);
  panel.show();
  // The terminal approver is subscribed (it says so only after the daemon confirmed it).
  QProcess approver;
  approver.setProcessEnvironment(env);
  // At a terminal, as a person runs it: `script` gives it one.
  approver.start("script", {"-qfec", QString("'%1' approve --script s --once").arg(KESTROVE_BIN),
                            "/dev/null"});
  ASSERT_TRUE(
      waitFor([&] { return approver.readAllStandardOutput().contains("Waiting for questions"); }, 15000));
  QProcess* asking = hook("touch answered-elsewhere.txt");
  EXPECT_TRUE(finish(asking).contains(R"("permissionDecision":"allow")"));
  // The daemon's event names the request: the app drops it and logs what was decided.
  ASSERT_TRUE(waitFor([&] { return store->pending().empty() && !panel.waiting(); }, 5000));
  EXPECT_TRUE(waitFor([&] { return approver.state() == QProcess::NotRunning; }, 15000));
  std::vector<P::Json> decisions;
  for (const auto& record : KestroveBar::testing::eventLog(*store)) {
    if (record.value("event", "") == "decision") decisions.push_back(record);
  }
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].value("verdict", ""), "allow_session");
  EXPECT_EQ(decisions[0].value("by", ""), "elsewhere");
}

TEST_F(ApprovalEndToEnd, ThreeWaitingShowTheOldestAndWhyStaysOpen) {
  auto store = connectedToDaemon();
  ASSERT_TRUE(store->connected());
  SimpleApproval panel(*store);
  panel.show();
  std::vector<QProcess*> asking;
  for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
    asking.push_back(hook(std::string("touch ") + name));
    const std::size_t want = asking.size();
    ASSERT_TRUE(waitFor([&] { return store->pending().size() == want; }, 15000)) << name;
  }
  click(panel.whyToggle());
  EXPECT_TRUE(panel.actionText().contains("first.txt")) << panel.actionText().toStdString();
  // The others are counted, and the count follows the answers.
  EXPECT_EQ(panel.queueText(), "1 of 3 waiting: the others come next, one at a time.");
  click(panel.allowButton());
  ASSERT_TRUE(waitFor([&] { return panel.actionText().contains("second.txt"); }));
  EXPECT_EQ(panel.queueText(), "1 of 2 waiting: the others come next, one at a time.");
  EXPECT_TRUE(panel.why());
  EXPECT_TRUE(finish(asking[0]).contains(R"("permissionDecision":"allow")"));
  click(panel.denyButton());
  ASSERT_TRUE(waitFor([&] { return panel.actionText().contains("third.txt"); }));
  EXPECT_TRUE(finish(asking[1]).contains(R"("permissionDecision":"deny")"));
  click(panel.allowButton());
  EXPECT_TRUE(finish(asking[2]).contains(R"("permissionDecision":"allow")"));
  EXPECT_FALSE(panel.waiting());
}

// The receipt's "Asked you" counts the requests that reached a person (answered here, or left
// until the daemon's deadline), not those refused with nobody asked: while paused, with
// protection off, or decided by the rules alone. Every line comes from the real hook and
// daemon.
TEST_F(ApprovalEndToEnd, TheReceiptCountsAsAskedOnlyWhatReachedAPerson) {
  // A short deadline, so the request nobody answers ends in a time-out soon.
  writePolicy("defaults:\n  ask_timeout_seconds: 2\n");
  auto store = connectedToDaemon({{"KESTROVE_STATE_DIR", home + "/state"}});
  ASSERT_TRUE(store->connected());
  auto answerNext = [&](P::ApprovalVerdict verdict, const std::string& name) {
    QProcess* asking = hook("touch " + name);
    ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }, 15000)) << name;
    const auto asked = store->pending().front().request;  // answering drops it from the list
    store->answer(asked, verdict);
    finish(asking);
  };
  answerNext(P::ApprovalVerdict::allowOnce, "allowed.txt");
  answerNext(P::ApprovalVerdict::deny, "refused.txt");
  // Seen here, never answered: the daemon refuses it at its deadline.
  QProcess* late = hook("touch late.txt");
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }, 15000));
  EXPECT_TRUE(finish(late).contains(R"("permissionDecision":"deny")"));
  finish(hook("ls"));  // the rules alone allow it
  store->confirmPauseForOneHour();
  EXPECT_TRUE(finish(hook("touch while-paused.txt")).contains(R"("permissionDecision":"deny")"));
  // Protection off: no daemon, and no dialog to fall back on.
  daemon.terminate();
  ASSERT_TRUE(daemon.waitForFinished(10000));
  env.insert("PATH", "/usr/bin:/bin");
  EXPECT_TRUE(finish(hook("touch while-off.txt")).contains(R"("permissionDecision":"deny")"));

  store->refreshAuditFeed();
  const auto& entries = store->auditEntries();
  ASSERT_EQ(entries.size(), 6u);
  std::multiset<std::string> approvers;
  for (const auto& e : entries) approvers.insert(e.approver.value_or("-"));
  EXPECT_EQ(approvers, (std::multiset<std::string>{"menubar", "menubar", "timeout", "policy",
                                                   "paused", "autonomous"}));
  // The receipt sums up the day of these lines.
  clock.set(*P::V3Feed::date(entries.front().ts));
  store->tick();
  const ReceiptData receipt = receiptData(*store);
  EXPECT_EQ(receipt.checked, 6);
  EXPECT_EQ(receipt.asked, 3);
  EXPECT_EQ(receipt.blocked, 4);
}

}  // namespace
}  // namespace KestroveViews
