/*
 * Tests the phone page, the capture of the main window and the daily summary row, with commands
 * answered by a scripted program. For pairing, a real shell script takes the place of the command,
 * so the tests can check that its processes are gone after a cancel, a page change or the end of
 * the view. Results arrive asynchronously, so tests poll with waitFor() before they check what is
 * on screen.
 */
#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QImage>
#include <fstream>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveKit/TextFit.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/HarnessCapture.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace KestroveViews {
namespace {

using namespace KestroveViews::testing;

// Whether a process is still there (a zombie waiting for its parent counts as gone).
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be reached. Zero and negative
  // ids are refused first, because kill() would take them for process groups; grandchild() gives 0
  // when there is no id yet.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one that ends it. In "12 (a) b) Z 1" the state letter is two characters after that, here
  // Z. A text that cannot be read this far counts as alive.
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// Each test gets a fresh script, code image and unpaired status in its own SetUp(); a test that
// needs another status answers the command again.
class PhoneTest : public SettingsTest {
 protected:
  void SetUp() override {
    // Has to come first: home and program, used below, belong to the base fixture.
    SettingsTest::SetUp();
    // The pairing stand-in prints the key, writes the code late, starts a child of its own and
    // waits; it prints a last line when it is asked to end.
    qrSource = home + "/qr-source.png";
    // A 21 by 21 checkerboard of pure black and pure white, so any other colour on screen can only
    // come from drawing. Pixel (0, 0) is black and (1, 0) white.
    QImage code(21, 21, QImage::Format_RGB32);
    for (int y = 0; y < 21; ++y) {
      for (int x = 0; x < 21; ++x) code.setPixel(x, y, (x + y) % 2 ? 0xffffffu : 0xff000000u);
    }
    ASSERT_TRUE(code.save(QString::fromStdString(qrSource)));
    script = home + "/talk-pair";
    // "$4" is the fourth argument the model passes, the path where it expects the image. The
    // script ends in wait because a shell runs a trap at once when wait is interrupted, but not
    // until a foreground command has finished. The inner shell writes $$ and then uses exec, so
    // the sleep keeps the recorded id. The stream is a temporary and closes at the end of this
    // statement, before the file is made executable.
    std::ofstream(script) << "#!/bin/sh\n"
                             "trap 'echo Pairing was cancelled; exit 1' TERM\n"
                             "echo 'Starting the relay'\n"
                             "echo 'Key fingerprint: 7F:3A:19:C2'\n"
                             "sleep 0.4\n"
                             "cp '" +
                                 qrSource +
                                 "' \"$4\"\n"
                                 "echo 'Scan the code'\n"
                                 // The child writes its own id, so it is running when the id shows.
                                 "sh -c 'echo $$ > \"$0\"; exec sleep 30' '" +
                                 home +
                                 "/grandchild' &\n"
                                 "wait\n";
    ::chmod(script.c_str(), 0755);
    program.answer("talk status --json",
                   R"({"paired":false,"alerts":false,"node":"/usr/bin/node"})");
  }

  KestroveBar::PhoneSeams seams() {
    KestroveBar::PhoneSeams s;
    s.runner = program.runner();
    s.qrDirectory = home + "/qr";
    // Runs the script instead of the real command but passes the arguments on untouched, so "$4"
    // is what the model really asked for.
    s.process = [this](const std::vector<std::string>& args) {
      return std::optional(P::ChildProcess{script, args, {}});
    };
    return s;
  }

  pid_t grandchild() {
    // A missing or still empty file leaves pid at 0, which lets callers poll for a value above 0.
    std::ifstream in(home + "/grandchild");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  std::string qrSource;
  std::string script;
};

bool shown(const QWidget* root, const char* name) {
  auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
  // isVisibleTo() asks whether the widget would show if root did, so a hidden parent block counts
  // as hidden. A name that is not found also gives false.
  return w && w->isVisibleTo(const_cast<QWidget*>(root));
}

// Follows one pairing in the order the script produces it: key, code, child process, cancel. The
// steps depend on that order, above all on the 0.4 second sleep between key and code.
TEST_F(PhoneTest, PairingShowsTheSpinnerThenTheCodeAndKeyAndCancelEndsIt) {
  auto store = makeStore();
  store->setPage(P::KestrovePage::phone);
  PhoneView view(*store, seams());
  view.resize(739, 595);
  view.show();
  // Showing the view asks for the status. Waiting for it matters, because a connect click without
  // a status starts no pairing.
  ASSERT_TRUE(waitFor([&] { return view.model().status().has_value(); }));
  EXPECT_TRUE(shown(&view, "connectPhone"));
  child<QAbstractButton>(&view, "connectPhone")->click();
  ASSERT_TRUE(view.model().pairing());
  EXPECT_FALSE(shown(&view, "connectPhone"));

  ASSERT_TRUE(waitFor([&] { return view.model().fingerprint().has_value(); }));
  // The key is printed before the sleep and the image copied after it, so at this point there is a
  // key but no code.
  EXPECT_TRUE(shown(&view, "pairingSpinner"));
  EXPECT_EQ(child<QLabel>(&view, "pairingKey")->text(), "Key: 7F:3A:19:C2");
  ASSERT_TRUE(waitFor([&] { return view.model().qr().has_value(); }));
  EXPECT_FALSE(shown(&view, "pairingSpinner"));
  render(&view, "ui-phone-pairing");

  // The code is drawn 260 points wide with hard pixel edges on white.
  QImage drawn = view.grab().toImage();
  QWidget* qr = nullptr;
  for (auto* w : view.findChildren<QWidget*>()) {
    // The code widget has no object name, so it is recognised by its fixed square size.
    if (w->width() == PhoneView::kQrSide && w->height() == PhoneView::kQrSide) qr = w;
  }
  ASSERT_NE(qr, nullptr);
  QImage code = qr->grab().toImage();
  std::set<QRgb> colours;
  // Samples run from 20 to 239 in steps of 3, 74 each way, which keeps clear of the blended
  // rounded corners. Each of the 21 cells is about 12 pixels wide, so smoothing would bring greys
  // into the set; the mask removes alpha.
  for (int y = 20; y < 240; y += 3) {
    for (int x = 20; x < 240; x += 3) colours.insert(code.pixel(x, y) & 0xffffff);
  }
  EXPECT_EQ(colours, (std::set<QRgb>{0x000000, 0xffffff}));

  // Cancelling earlier could end the script before it starts its child, and the check on the inner
  // process would prove nothing.
  ASSERT_TRUE(waitFor([&] { return grandchild() > 0; }));
  const qint64 pid = view.model().pairingPid();
  const pid_t inner = grandchild();
  ASSERT_GT(pid, 0);
  child<QAbstractButton>(&view, "pairingCancel")->click();
  ASSERT_TRUE(waitFor([&] { return !view.model().pairing(); }));
  // The script itself must be gone once pairing() turns false, so this is checked without waiting;
  // its child is given time.
  EXPECT_FALSE(alive(static_cast<pid_t>(pid)));
  EXPECT_TRUE(waitFor([&] { return !alive(inner); }));
  // This line is printed by the script's TERM trap, so it shows both that the script was asked to
  // end and that its last output was still read.
  EXPECT_EQ(child<QLabel>(&view, "phoneMessage")->text(), "Pairing was cancelled");
  EXPECT_TRUE(shown(&view, "connectPhone"));
  render(&view, "ui-phone");
}

// Covers two ways to leave: the store moves to another page while the view lives on, and then the
// view itself is destroyed. Both must end the script and its child.
TEST_F(PhoneTest, LeavingThePageMidPairingLeavesNoChild) {
  auto store = makeStore();
  store->setPage(P::KestrovePage::phone);
  qint64 pid = 0;
  pid_t inner = 0;
  {
    PhoneView view(*store, seams());
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.model().status().has_value(); }));
    view.model().pair();
    ASSERT_TRUE(waitFor([&] { return grandchild() > 0; }));
    pid = view.model().pairingPid();
    inner = grandchild();
    // The main window moves to another page while the view stays built.
    store->setPage(P::KestrovePage::home);
    // Nothing calls cancel here; the view's handler for the store's changed signal does it.
    EXPECT_TRUE(waitFor([&] { return !view.model().pairing(); }));
    EXPECT_FALSE(alive(static_cast<pid_t>(pid)));
    EXPECT_TRUE(waitFor([&] { return !alive(inner); }));

    // Back on the page and pairing again; this time the page itself goes.
    store->setPage(P::KestrovePage::phone);
    // The first run's id is still in the file. Left there, it would satisfy the next wait at once
    // and the test would follow a process that is already dead.
    std::filesystem::remove(home + "/grandchild");
    view.model().pair();
    ASSERT_TRUE(waitFor([&] { return grandchild() > 0; }));
    pid = view.model().pairingPid();
    inner = grandchild();
  }
  // The block has just destroyed the view. There is no wait, so the script has to be gone by the
  // time the destructor returns.
  EXPECT_FALSE(alive(static_cast<pid_t>(pid)));
  EXPECT_TRUE(waitFor([&] { return !alive(inner); }));
}

TEST_F(PhoneTest, WithoutAStatusConnectShowsTheNodeTextAndStartsNothing) {
  {
    // The answers are guarded by the mutex; the inner block releases it before the store and view
    // come up.
    std::lock_guard lock(program.mutex);
    program.answers.clear();  // `talk status --json` never answers
  }
  auto store = makeStore();
  bool started = false;
  auto s = seams();
  // The capture by reference holds because started is declared before the view and so outlives it.
  // The flag shows whether the model even tried to build a process.
  s.process = [&](const std::vector<std::string>&) -> std::optional<P::ChildProcess> {
    started = true;
    return std::nullopt;
  };
  PhoneView view(*store, s);
  view.show();
  // Clicked without waiting for a status, since none will come. The model has to refuse with a
  // message rather than start a pairing.
  child<QAbstractButton>(&view, "connectPhone")->click();
  EXPECT_FALSE(started);
  EXPECT_EQ(child<QLabel>(&view, "phoneMessage")->text(),
            KestroveKit::qs(KestroveProtocol::UIStrings::forDesktop(
                "Connecting a phone needs Node.js on this Mac. Install it from nodejs.org, "
                "then try again.")));
}

TEST_F(PhoneTest, PairedPhoneShowsAlertsTestAndDisconnect) {
  // Replaces the unpaired answer from SetUp(), so the first refresh already finds a paired phone.
  program.answer("talk status --json", R"({"paired":true,"alerts":false,"node":"/usr/bin/node"})");
  program.answer("talk alerts-on", "");
  auto store = makeStore();
  PhoneView view(*store, seams());
  view.resize(760, 700);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.model().status().has_value(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown(&view, "connectPhone"));
  auto* alerts = child<QAbstractButton>(&view, "phoneAlerts");
  // The named widget has to be the switch itself, not the row around it, since it is the one
  // clicked and read below.
  EXPECT_NE(dynamic_cast<KestroveKit::Switch*>(alerts), nullptr);
  EXPECT_EQ(alerts->accessibleName(), "Message me when something is stopped");
  EXPECT_FALSE(alerts->isChecked());
  render(&view, "ui-phone-paired");
  // Both buttons of the paired phone show their whole titles.
  for (const auto& cut : KestroveKit::cutTexts(&view)) {
    ADD_FAILURE() << "\"" << cut.text.toStdString() << "\" " << cut.reason.toStdString();
  }
  alerts->click();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(program.mutex);
    // One click must give exactly one run, so a count of 2 fails as well. The lock is taken anew
    // on each poll, not held between polls.
    return std::count(program.runs.begin(), program.runs.end(),
                      std::vector<std::string>{"talk", "alerts-on"}) == 1;
  }));
}

// The main window as the program hosts it, for the capture rows.
class MainWindowHost final : public KestroveBar::WindowHost {
 public:
  void open(KestroveBar::AppWindow which) override {
    // The host exists before the store, because the store is built with a pointer to it. Until the
    // test sets the store, a request to open is ignored.
    if (which != KestroveBar::AppWindow::dashboard || !store) return;
    // Built on the first request and reused afterwards, so later captures photograph the same
    // window.
    if (!window) {
      window = std::make_unique<MainWindowView>(*store);
      window->resize(960, 640);
    }
    window->show();
  }
  QObject* windowObject(KestroveBar::AppWindow which) const override {
    // Gives null until the window has been opened, so callers have to allow for that.
    return which == KestroveBar::AppWindow::dashboard ? window.get() : nullptr;
  }
  KestroveBar::KestroveStore* store = nullptr;
  std::unique_ptr<MainWindowView> window;
};

TEST_F(SettingsTest, CaptureRowsWriteTheSettingsAndPhonePages) {
  const std::string shots = home + "/shots";
  MainWindowHost host;
  // Set before makeStore(), which is where the seams can still be changed.
  tweak = [&host](KestroveBar::StoreSeams& seams) { seams.windows = &host; };
  auto store = makeStore({{"KESTROVE_CAPTURE_DIR", shots},
                          {"KESTROVE_SKIP_ONBOARDING", "1"},
                          {"KESTROVE_SKIP_CONSENT", "1"}});
  host.store = store.get();
  // The views are registered before the first capture command, which opens the window and draws
  // them.
  registerSettingsViews(*store);
  registerHarnessViews(*store);
  store->handleHarnessCommand("capture:ui-settings.png");
  // The window's first show started protection (there is no service here): the capture waited
  // for its outcome, so the picture always holds the card's error line.
  EXPECT_FALSE(store->startingProtection());
  ASSERT_TRUE(host.window);
  auto* error = host.window->findChild<QLabel*>("setupError");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_FALSE(error->text().isEmpty());
  // The taller card leaves every permission row its words.
  for (const auto& cut : KestroveKit::cutTexts(host.window.get())) {
    ADD_FAILURE() << "\"" << cut.text.toStdString() << "\" " << cut.reason.toStdString();
  }
  store->handleHarnessCommand("page:phone");
  EXPECT_EQ(store->page(), P::KestrovePage::phone);
  store->handleHarnessCommand("capture:ui-phone.png");
  for (const char* name : {"ui-settings.png", "ui-phone.png"}) {
    QImage shot(QString::fromStdString(shots + "/" + name));
    ASSERT_FALSE(shot.isNull()) << name;
    // A snapshot of the window, or a render at twice its size.
    EXPECT_TRUE(shot.size() == QSize(960, 640) || shot.size() == QSize(1920, 1280)) << name;
    // The page is drawn, not an empty frame: the window's colour and the page's text differ.
    std::set<QRgb> colours;
    // Only the right two thirds are sampled, every seventh pixel: on a 960 wide shot x starts at
    // 320. A blank frame would give very few colours, far from the more than 20 asked for.
    for (int y = 0; y < shot.height(); y += 7) {
      for (int x = shot.width() / 3; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u) << name;
  }
  render(host.window.get(), "ui-phone-in-window");
  // The window refers to the store, but host was declared first and is destroyed last. Without
  // this reset the window would outlive the store it uses.
  host.window.reset();
  for (const char* name : {"settings", "about", "phone"}) registerView(name, nullptr);
}

TEST_F(SettingsTest, DailySummaryRowSwitchesAndSends) {
  program.answer("insights summary off --json", R"({"on":false})");
  program.answer("insights summary send --json", R"({"sent":"Today: 3 checks, nothing stopped."})");
  KestroveBar::InsightsSeams seams;
  seams.runner = program.runner();
  // With timers off, only the clicks below act on the model during the test.
  seams.timers = false;
  KestroveBar::InsightsModel insights(seams);
  DailySummaryRow row(insights);
  row.show();
  // The name belongs to the outer row, so the button to click is looked up inside it.
  auto* toggle = row.findChild<QWidget*>("dailySummarySwitch")->findChild<QAbstractButton*>();
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked());
  toggle->click();
  EXPECT_FALSE(insights.summaryOn());  // off at once, whatever the command says
  child<QAbstractButton>(&row, "sendSummaryNow")->click();
  // The message is the "sent" text of the scripted answer. Waiting covers the model; pending
  // events are then processed so the label can catch up before it is read.
  ASSERT_TRUE(waitFor([&] { return insights.summaryMessage().has_value(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(child<QLabel>(&row, "summaryMessage")->text(), "Today: 3 checks, nothing stopped.");
}

}  // namespace
}  // namespace KestroveViews
