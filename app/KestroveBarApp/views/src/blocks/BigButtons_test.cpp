/*
 * Exercises the big buttons, the outcome icon and the stop and delete bar as real widgets. The
 * plain tests build one widget and read its state back; the StopDeleteBarTest cases take a store
 * from the fixture, put the bar on a backdrop and press its buttons. Stop and resume are awaited
 * with waitFor before their effects are read, while the delete path is asserted straight after the
 * click. In those cases the store is declared before the Shown, so the widgets are destroyed
 * before the store the bar was built on.
 */
#include "KestroveViews/BigButtons.hpp"

#include <QVBoxLayout>

#include "BlockTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/AgentStop.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::testing::request;
using KestroveBar::testing::waitFor;

// The bar laid out on a backdrop, so it can be drawn and its rows are visible.
struct Shown {
  // Adding the content to the layout makes the host its parent, so the host deletes it. That is
  // why the tests create the bar with a bare new and never delete it.
  explicit Shown(QWidget* content) : host(new KestroveKit::PremiumBackdrop) {
    auto* layout = new QVBoxLayout(host.get());
    layout->addWidget(content);
    host->resize(460, 220);
    // A child widget counts as visible only while its ancestors are shown. Without this, checks
    // that a row is visible would fail, and checks that it is hidden would pass for the wrong
    // reason.
    host->show();
  }
  std::unique_ptr<QWidget> host;
};

TEST(BigButton, StylesLookPairwiseAlikeAndDisabledIgnoresPresses) {
  EXPECT_TRUE(BigButton("a", "x", BigButton::Style::gold, false, {}).filled());
  EXPECT_TRUE(BigButton("a", "x", BigButton::Style::stop, false, {}).filled());
  EXPECT_FALSE(BigButton("a", "x", BigButton::Style::plain, false, {}).filled());
  EXPECT_FALSE(BigButton("a", "x", BigButton::Style::del, false, {}).filled());

  // Title, symbol, flag and size are the same for both, so any differing pixel in the grabs could
  // come only from the style.
  auto gold = std::make_unique<BigButton>("Allow", "checkmark", BigButton::Style::gold, false,
                                          std::function<void()>{});
  auto stop = std::make_unique<BigButton>("Allow", "checkmark", BigButton::Style::stop, false,
                                          std::function<void()>{});
  gold->resize(200, 40);
  stop->resize(200, 40);
  EXPECT_EQ(gold->grab().toImage(), stop->grab().toImage());

  // Both buttons below share this counter: the disabled one must leave it at 0, and the enabled
  // one then takes it to exactly 1.
  int presses = 0;
  BigButton off("Delete", "trash", BigButton::Style::del, true, [&] { ++presses; });
  click(&off);
  EXPECT_EQ(presses, 0);
  EXPECT_DOUBLE_EQ(off.faceOpacity(), 0.45);
  BigButton on("Delete", "trash", BigButton::Style::del, false, [&] { ++presses; });
  click(&on);
  EXPECT_EQ(presses, 1);
  EXPECT_DOUBLE_EQ(on.faceOpacity(), 1.0);
  EXPECT_GE(on.sizeHint().height(), 40);
}

TEST(BigButton, LongTitlesShrinkToEightyPercentThenCut) {
  BigButton button("Open Tessiva Kestrove", "macwindow", BigButton::Style::gold, false, {});
  // With room to spare the font stays at 14 pixels. At 60 the title does not fit, and shrinking
  // stops at 0.8 * 14 = 11.2, rounded up to 12.
  EXPECT_EQ(button.fittedFont(400).pixelSize(), 14);
  EXPECT_EQ(button.fittedFont(60).pixelSize(), 12);  // ceil(0.8 * 14)
}

// At the width it asks for, every big button shows its whole title at full size, in both the
// heavy (filled) and the bold (outlined) type; squeezed, it says its title is cut.
TEST(BigButton, AtItsOwnWidthTheTitleIsWholeAndFullSize) {
  for (auto style : {BigButton::Style::gold, BigButton::Style::plain}) {
    for (const char* title : {"Send a test message", "Disconnect", "Turn back on", "Delete all",
                              "Open Tessiva Kestrove", "Start the test", "Share", "W"}) {
      SCOPED_TRACE(title);
      BigButton button(title, "x", style, false, {});
      button.resize(button.sizeHint());
      EXPECT_EQ(button.shownTitle(button.width()), title);
      EXPECT_EQ(button.titleCut(), std::nullopt);
      button.resize(button.sizeHint().width() / 2, 40);
      // Half of a short title's width may be under 2 * 16 + 20 = 52, and the cut is then not
      // checked. A hint of 100 halves to 50 and is skipped; a hint of 120 halves to 60 and must
      // report a cut.
      if (button.sizeHint().width() / 2 < 2 * 16 + 20) continue;
      EXPECT_TRUE(button.titleCut().has_value());
    }
  }
}

TEST(OutcomeIcon, OnlyAllowIsGrey) {
  EXPECT_EQ(OutcomeIcon::symbolName(P::Outcome::allow), "checkmark");
  EXPECT_EQ(OutcomeIcon::symbolName(P::Outcome::ask), "questionmark.circle");
  EXPECT_EQ(OutcomeIcon::symbolName(P::Outcome::deny), "hand.raised");
  EXPECT_FALSE(OutcomeIcon::accented(P::Outcome::allow));
  EXPECT_TRUE(OutcomeIcon::accented(P::Outcome::ask));
  EXPECT_TRUE(OutcomeIcon::accented(P::Outcome::deny));
}

// Adds nothing to the fixture but a suite name of its own. Each test still gets a new fixture
// object, so the home folder, clock and channels are not shared between tests.
class StopDeleteBarTest : public BlockStoreTest {};

TEST_F(StopDeleteBarTest, StopDeniesEveryWaitingRequestAndWritesTheFlag) {
  auto store = connectedStore();
  deliver(request("r1"));
  deliver(request("r2"));
  // Both requests must be in the pending list before the press, since the test expects one press
  // to answer the two of them.
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 2; }));
  // No ids and false as the last argument give a delete button that is disabled; the delete test
  // passes two ids and true to get one that works.
  auto* bar = new StopDeleteBar(*store, {}, false);
  Shown shown(bar);
  EXPECT_EQ(bar->stopButton()->text(), "Stop");
  EXPECT_FALSE(bar->deleteButton()->isEnabled());
  EXPECT_EQ(bar->statusText(), "Stops what the AI app is asking to do right now.");
  EXPECT_FALSE(bar->agentConfirm()->isVisible());

  click(bar->stopButton());
  ASSERT_TRUE(waitFor([&] { return bar->statusText().startsWith("Stopped."); }));
  // Read only after the status says "Stopped.", and taken as a copy so that the loop walks a fixed
  // list.
  const auto responses = lastChannel()->responses;
  ASSERT_EQ(responses.size(), 2u);
  for (const auto& [id, verdict, by] : responses) {
    EXPECT_EQ(verdict, P::ApprovalVerdict::deny) << id;
    EXPECT_EQ(by, "menubar");
  }
  // Checks the flag at the store's own path, so the stop is proved apart from what the bar
  // displays.
  EXPECT_TRUE(P::AgentStop::isStopped(store->paths().agentStopFlag));
  // The line names the button beside it, and with no AI app running there is none to offer
  // to close.
  EXPECT_EQ(bar->stopButton()->text(), "Turn back on");
  EXPECT_EQ(bar->statusText(), "Stopped. New actions are blocked until you tap Turn back on.");
  EXPECT_FALSE(bar->agentConfirm()->isVisible());
  EXPECT_EQ(bar->stopButton()->style(), BigButton::Style::gold);
  saveRender(shown.host->grab().toImage(), "stop-delete-bar-stopped");

  // The same button now does the reverse. Its label returning to "Stop" is the sign that the
  // resume is through, and only then is the flag read again.
  click(bar->stopButton());
  ASSERT_TRUE(waitFor([&] { return bar->stopButton()->text() == "Stop"; }));
  EXPECT_FALSE(P::AgentStop::isStopped(store->paths().agentStopFlag));
  EXPECT_EQ(bar->statusText(), "Resumed. Tessiva Kestrove is checking again.");
}

TEST_F(StopDeleteBarTest, StopWithNothingWaitingAndAnUnwritableFlag) {
  // A regular file stands where the state folder's parent should be, so no folder or flag can be
  // created below it. The store also has no channel and is not started, which leaves no request to
  // deny.
  KestroveBar::testing::writeFile(home + "/blocker", "x");
  auto store = makeStore({{"KESTROVE_STATE_DIR", home + "/blocker/state"}}, false);
  auto* bar = new StopDeleteBar(*store, {}, false);
  Shown shown(bar);
  click(bar->stopButton());
  ASSERT_TRUE(waitFor([&] { return bar->statusText() == "Nothing is waiting right now."; }));
  EXPECT_EQ(bar->stopButton()->text(), "Stop");
  // No AI app runs here: there is no question about closing one.
  EXPECT_FALSE(bar->agentConfirm()->isVisible());
  EXPECT_EQ(bar->statusText(), "Nothing is waiting right now.");
}

TEST_F(StopDeleteBarTest, DeleteAsksFirstAndCancelChangesNothing) {
  auto store = makeStore({}, false);
  int deleted = 0;
  auto* bar = new StopDeleteBar(*store, {"h1", "h2"}, true, [&] { ++deleted; });
  Shown shown(bar);
  EXPECT_EQ(bar->deleteButton()->text(), "Delete all");
  EXPECT_FALSE(bar->confirmRow()->isVisible());
  click(bar->deleteButton());
  EXPECT_TRUE(bar->confirmRow()->isVisible());
  saveRender(shown.host->grab().toImage(), "stop-delete-bar-confirm");
  // Cancelling must close the row without running the callback or hiding an entry.
  click(bar->confirmCancel());
  EXPECT_FALSE(bar->confirmRow()->isVisible());
  EXPECT_EQ(deleted, 0);
  EXPECT_TRUE(store->hiddenEntryIds().empty());

  // The second round uses the same bar, so it also shows that a cancel leaves the question ready
  // to be asked again.
  click(bar->deleteButton());
  click(bar->confirmDelete());
  EXPECT_FALSE(bar->confirmRow()->isVisible());
  EXPECT_EQ(deleted, 1);
  // The hidden ids are compared as a set, where order has no meaning; the undo ids are a vector,
  // so their order must match the one given to the bar.
  EXPECT_EQ(store->hiddenEntryIds(), (std::set<std::string, std::less<>>{"h1", "h2"}));
  EXPECT_EQ(store->v3UndoIds(), (std::vector<std::string>{"h1", "h2"}));
}

}  // namespace
}  // namespace KestroveViews
