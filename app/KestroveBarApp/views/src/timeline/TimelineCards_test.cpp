/*
 * Tests the three cards against a fake program and files the tests write themselves, then compares
 * visibility, labels, buttons and the recorded argument lists. Setting "hold" on the fake keeps a
 * run open, so the state in the middle of a run can be checked before it is released. Results come
 * back through the event loop, which is why the tests wait for a condition instead of checking
 * right after a click. One test runs the real program to prove that it reads the arguments as
 * intended.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "timeline/TimelineTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
using testing::FakeKestrove;
using testing::waitFor;
using Args = std::vector<std::string>;

QString cardQs(std::string_view s) {
  // A string_view need not end in a null character, so the length is passed along.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::vector<QString> texts(const QWidget* w) {
  std::vector<QString> out;
  for (auto* label : w->findChildren<QLabel*>()) {
    if (!label->isHidden()) out.push_back(label->text());
  }
  return out;
}

// Compares whole labels: part of a text does not count, and "" matches just a label that is itself
// empty.
bool cardShows(const QWidget* w, const QString& text) {
  for (const auto& t : texts(w)) {
    if (t == text) return true;
  }
  return false;
}

// A card in a shown place, as a page holds it.
template <typename CardT>
struct Placed {
  // Once in the layout the card belongs to place, so it is destroyed with this struct and needs no
  // delete.
  QWidget place;
  CardT* card;
  template <typename... A>
  explicit Placed(A&&... args) : card(new CardT(std::forward<A>(args)...)) {
    auto* layout = new QVBoxLayout(&place);
    layout->addWidget(card);
    place.resize(600, 500);
    // Shown last, with the card already inside, because the cards start polling when their place
    // shows.
    place.show();
  }
};

TEST(TimelineCards, UndoCardFollowsTheTrackerFileAndTheAccessFile) {
  FakeKestrove fake("undo-card");
  auto seams = fake.seams();
  const auto access = seams.stateDirectory() + "/recorder-access.json";
  const auto daemon = seams.systemRoot + KestroveBar::UndoAccess::kTrackerDaemon;
  testing::writeFile(access, R"({"denied":["/Users/me/Documents"]})");

  // Built with false although the access file already lists a denied folder: the constructor
  // trusts the value it is given and reads no file.
  Placed<UndoAccessCard> placed(false, seams);
  auto& card = *placed.card;
  EXPECT_TRUE(card.polling());
  EXPECT_TRUE(card.isHidden());
  card.recheck();  // no tracker installed: never shown
  EXPECT_FALSE(card.needed());

  // The denied folder alone was not enough; with the tracker's file in place as well, the next
  // check must turn the card on.
  testing::writeFile(daemon, "<plist/>");
  card.recheck();
  EXPECT_TRUE(card.needed());
  EXPECT_FALSE(card.isHidden());
  EXPECT_TRUE(cardShows(&card, cardQs(UI::v3UndoAccessTitle)));
  auto buttons = card.findChildren<BigButton*>();
  ASSERT_EQ(buttons.size(), 1u);
  buttons[0]->click();
  EXPECT_EQ(fake.desktop.opened,
            (Args{"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));

  // The same denied folder, but now "/Users/me", which contains it, is listed under app_folders:
  // the need is over.
  testing::writeFile(access, R"({"denied":["/Users/me/Documents"],"app_folders":["/Users/me"]})");
  card.recheck();
  EXPECT_TRUE(card.isHidden());
  // Valid JSON of the wrong shape, an array instead of an object, must read as no need and not as
  // an error.
  testing::writeFile(access, "[1,2]");
  card.recheck();
  EXPECT_FALSE(card.needed());

  // Hiding the place, not the card, is what stops the timer, and showing it again restarts it.
  placed.place.hide();
  EXPECT_FALSE(card.polling());
  placed.place.show();
  EXPECT_TRUE(card.polling());
}

// fake is declared before seams because members are initialised in that order and seams is taken
// from it.
struct Unknown {
  FakeKestrove fake;
  TimelineSeams seams;
  std::string file;
  explicit Unknown(const std::string& name) : fake(name), seams(fake.seams()) {
    file = seams.stateDirectory() + "/installed-agents.json";
    write({{"Foo", "com.foo", "app"}, {"Bar", "bar", "command"}, {"Baz", "baz", "App"}});
  }
  // Writes the whole file anew, with a comma before every entry but the first. An empty list still
  // gives a valid file with "unknown":[].
  void write(const std::vector<KestroveBar::UnknownAgent>& list) {
    std::string json = R"({"unix":1,"tracked":[],"unknown":[)";
    for (std::size_t i = 0; i < list.size(); ++i) {
      P::Json o = {{"name", list[i].name}, {"id", list[i].id}, {"kind", list[i].kind}};
      json += (i ? "," : "") + o.dump();
    }
    testing::writeFile(file, json + "]}");
  }
};

TEST(TimelineCards, WatchItRunsOffTheMainThreadAndNamesTheApp) {
  Unknown u("unknown-watch");
  Placed<UnknownAgentsCard> placed(KestroveBar::UnknownAgent::load(u.seams.stateDirectory()),
                                   u.seams);
  auto& card = *placed.card;
  ASSERT_EQ(card.unknown().size(), 3u);
  EXPECT_FALSE(card.isHidden());
  EXPECT_TRUE(card.polling());

  // Keeps the run from ending, so the checks below see the card while it waits.
  u.fake.set("hold", "");
  u.fake.set("agents.out", "{\"ok\":true}");
  card.watchButton("com.foo")->click();
  ASSERT_TRUE(waitFor([&] { return !u.fake.runsOf("agents").empty(); }));
  // Only that row's button waits; the page goes on.
  EXPECT_FALSE(card.watchButton("com.foo")->isEnabled());
  EXPECT_TRUE(card.watchButton("bar")->isEnabled());
  // The file changes while the run is still held. The callback reads it again after the release,
  // which is why two apps are left without a call to reload().
  u.write({{"Bar", "bar", "command"}, {"Baz", "baz", "App"}});
  u.fake.unset("hold");
  ASSERT_TRUE(waitFor([&] { return card.note().has_value(); }));
  EXPECT_EQ(card.note(), "Watching Foo from now on.");
  EXPECT_FALSE(card.noteFailed());
  EXPECT_EQ(u.fake.runsOf("agents"),
            (std::vector<Args>{{"agents", "watch", "com.foo", "--name=Foo", "--json"}}));
  EXPECT_EQ(card.unknown().size(), 2u);  // the app the program now knows has left the list
  EXPECT_EQ(card.watchButton("com.foo"), nullptr);
  EXPECT_TRUE(cardShows(&card, "Watching Foo from now on."));

  // A failed watch shows the program's own output as it came, in the warning colour.
  u.fake.set("agents.code", "2");
  u.fake.unset("agents.out");
  u.fake.set("agents.err", "unknown id\n");
  card.watchButton("bar")->click();
  // The note already has a value from the first run, so the wait is for a different one.
  ASSERT_TRUE(waitFor([&] { return card.note() != "Watching Foo from now on."; }));
  EXPECT_EQ(card.note(), "unknown id\n");
  EXPECT_TRUE(card.noteFailed());
  // The error text from before is still set; the new output must win over it.
  u.fake.set("agents.out", "{\"ok\":false,\"error\":\"no\"}");
  card.watchButton("bar")->click();
  ASSERT_TRUE(waitFor([&] { return card.note() != "unknown id\n"; }));
  EXPECT_EQ(card.note(), "{\"ok\":false,\"error\":\"no\"}");

  // The last app gone: the card goes.
  u.write({});
  card.reload();
  EXPECT_TRUE(card.isHidden());
  placed.place.hide();
  EXPECT_FALSE(card.polling());
}

TEST(TimelineCards, WatchArgumentsKeepOutsideNamesFromBeingOptions) {
  using A = KestroveBar::UnknownAgent;
  EXPECT_EQ(UnknownAgentsCard::watchArguments(A{"Foo App", "com.foo", "app"}),
            (Args{"agents", "watch", "com.foo", "--name=Foo App", "--json"}));
  // The worst case for both texts: a name that equals a real option and an id that starts with a
  // dash. The name stays inside its own word and the id goes behind "--".
  EXPECT_EQ(UnknownAgentsCard::watchArguments(A{"--json", "-rf", "command"}),
            (Args{"agents", "watch", "--name=--json", "--json", "--", "-rf"}));

  // The real program reads them as a name and an id.
  namespace fs = std::filesystem;
  FakeKestrove fake("unknown-real");
  auto home = fake.home.string();
  P::Host host;
  // HOME points into the fake's folder, so the real program writes its settings there and not into
  // those of whoever runs the test.
  host.env = P::Env::fixed(
      {{"HOME", home}, {"KESTROVE_BIN", KESTROVE_BIN}, {"PATH", "/usr/bin:/bin"}}, home);
  auto run =
      KestroveBar::cliRunner(host)(UnknownAgentsCard::watchArguments(A{"-x", "-id", "command"}));
  ASSERT_TRUE(run.finished) << run.error;
  EXPECT_EQ(run.finished->exitCode, 0) << run.finished->stderrText;
  auto saved = testing::readFile(P::KestrovePaths::userConfigDirectory(host.env) + "/agents.json");
  auto doc = P::Json::parse(saved);
  ASSERT_TRUE(doc.is_array() && doc.size() == 1u) << saved;
  // "-x" arrived as the name and "-id" as the command, so neither was taken for an option.
  EXPECT_EQ(doc[0]["display_name"], "-x");
  EXPECT_EQ(doc[0]["cli_names"], P::Json::array({"-id"}));
}

TEST(TimelineCards, UnknownAppSymbolsAndUnreadableFiles) {
  Unknown u("unknown-read");
  // A number where the name should be text: loading gives an empty list instead of failing.
  testing::writeFile(u.file, "{\"unknown\": [{\"name\": 1}]}");
  EXPECT_TRUE(KestroveBar::UnknownAgent::load(u.seams.stateDirectory()).empty());
  Placed<UnknownAgentsCard> placed(std::vector<KestroveBar::UnknownAgent>{}, u.seams);
  EXPECT_TRUE(placed.card->isHidden());
  EXPECT_TRUE(placed.card->polling());  // a hidden card still rechecks while its place shows
}

struct Tracking {
  FakeKestrove fake;
  // Declared after fake and therefore destroyed first, so the card is gone before the fake it was
  // built from.
  std::unique_ptr<Placed<TrackingCard>> placed;
  explicit Tracking(const std::string& name) : fake(name) {}
  TrackingCard& make(bool onlyWhenNeeded) {
    placed = std::make_unique<Placed<TrackingCard>>(onlyWhenNeeded, fake.seams());
    return *placed->card;
  }
  void status(const std::string& state, std::optional<std::string> detail = std::nullopt) {
    P::Json j = {{"installed", true}, {"state", state}};
    if (detail) j["detail"] = *detail;
    fake.set("tracking.json", j.dump());
  }
  // Waits in three steps: for a new run to be recorded, for the pool to finish, and for the event
  // loop to deliver the result to the card. The count is taken before the call, so earlier runs do
  // not satisfy the wait.
  void refresh() {
    auto& card = *placed->card;
    const auto before = fake.runsOf("tracking").size();
    card.model().refresh();
    EXPECT_TRUE(waitFor([&] { return fake.runsOf("tracking").size() > before; }));
    KestroveBar::workerPool().waitForDone(5000);
    QApplication::processEvents();
  }
};

TEST(TimelineCards, TrackingCardShowsOnlyWhenTrackingNeedsSomething) {
  Tracking t("tracking-shown");
  auto& card = t.make(true);
  EXPECT_TRUE(card.isHidden());  // no status yet
  ASSERT_TRUE(waitFor([&] { return !t.fake.runsOf("tracking").empty(); }));
  EXPECT_TRUE(card.polling());
  struct Case {
    std::string state;
    bool shown;
  };
  // Goes through the states on one card, so it must both appear and disappear again. The last
  // state is one the card does not know, and it has to show.
  for (const auto& c : std::vector<Case>{{"running", false},
                                         {"off", true},
                                         {"starting", false},
                                         {"stopped", true},
                                         {"needs_full_disk_access", true},
                                         {"something new", true}}) {
    t.status(c.state);
    t.refresh();
    EXPECT_EQ(!card.isHidden(), c.shown) << c.state;
  }
  // An unknown state without detail: an empty line above the turn-on button.
  EXPECT_TRUE(cardShows(&card, ""));
  EXPECT_NE(card.button(cardQs(UI::v3TrackOn)), nullptr);
  t.status("something new", "helper says hi");
  t.refresh();
  EXPECT_TRUE(cardShows(&card, "helper says hi"));

  Tracking always("tracking-always");
  auto& plain = always.make(false);
  EXPECT_FALSE(plain.isHidden());
  EXPECT_NE(plain.button(cardQs(UI::v3TrackOn)), nullptr);  // no status reads as off
  always.status("running");
  always.refresh();
  EXPECT_TRUE(cardShows(&plain, cardQs(UI::v3TrackRunning)));
  EXPECT_NE(plain.button(cardQs(UI::v3TrackOff)), nullptr);
  t.placed->place.hide();
  EXPECT_FALSE(card.polling());
}

// Without the macOS facilities the tracking card says in one line that tracking is not
// available, whatever state the program reports, and offers no button to run a macOS tool.
TEST(TimelineCards, TrackingCardWithoutMacFacilitiesOffersNoButton) {
  Tracking t("tracking-linux");
  auto seams = t.fake.seams();
  seams.macFacilities = false;
  for (const char* state : {"off", "stopped", "needs_full_disk_access"}) {
    SCOPED_TRACE(state);
    t.status(state);
    // The card starts hidden for want of a status, so seeing it appear proves that the reported
    // state was read before the checks below.
    Placed<TrackingCard> placed(true, seams);
    ASSERT_TRUE(waitFor([&] { return !placed.card->isHidden(); }));
    EXPECT_TRUE(cardShows(placed.card, cardQs(UI::notAvailableHere)));
    EXPECT_TRUE(placed.card->findChildren<QAbstractButton*>().isEmpty());
  }
  Placed<UndoAccessCard> undo(true, seams);
  EXPECT_TRUE(cardShows(undo.card, cardQs(UI::notAvailableHere)));
  EXPECT_TRUE(undo.card->findChildren<QAbstractButton*>().isEmpty());
}

TEST(TimelineCards, WhileBusyTurnOnIsDisabledButTurnOffIsNot) {
  Tracking t("tracking-busy");
  t.status("stopped");
  auto& card = t.make(true);
  ASSERT_TRUE(waitFor([&] { return !card.isHidden(); }));
  t.fake.set("hold", "");
  card.button(cardQs(UI::v3TrackOn))->click();
  // Checked without waiting: the click itself sets busy and rebuilds the card, so the button is
  // looked up again on the next line.
  ASSERT_TRUE(card.model().busy());
  EXPECT_FALSE(card.button(cardQs(UI::v3TrackOn))->isEnabled());
  t.fake.unset("hold");
  ASSERT_TRUE(waitFor([&] { return !card.model().busy(); }));
  // Run 0 is the status request made when the card was shown; run 1 is the click.
  EXPECT_EQ(t.fake.runsOf("tracking")[1], (Args{"tracking", "on"}));

  t.status("needs_full_disk_access");
  t.refresh();
  t.fake.set("hold", "");
  card.button(cardQs(UI::v3TrackOpenFDA))->click();
  ASSERT_TRUE(card.model().busy());
  EXPECT_TRUE(card.button(cardQs(UI::v3TrackOff))->isEnabled());
  EXPECT_TRUE(card.button(cardQs(UI::v3TrackOpenFDA))->isEnabled());
  t.fake.set("tracking.code", "1");
  // The blank lines and spaces around the text must be gone on the card, which is compared with
  // the bare sentence below.
  t.fake.set("tracking.err", "\n  The password was refused.  \n");
  t.fake.unset("hold");
  ASSERT_TRUE(waitFor([&] { return !card.model().busy(); }));
  KestroveBar::workerPool().waitForDone(5000);
  QApplication::processEvents();
  EXPECT_TRUE(cardShows(&card, "The password was refused."));
  auto runs = t.fake.runsOf("tracking");
  // Searched for, not indexed, because status requests come before and between the clicks.
  EXPECT_TRUE(std::find(runs.begin(), runs.end(), Args{"tracking", "fda"}) != runs.end());
}

}  // namespace
}  // namespace KestroveViews
