/*
 * Clicks real cards to check that an answer replaces the ask button, that two cards do not share
 * answers, and that the compact form shows its note first.
 */
#include "KestroveViews/HelperCard.hpp"

#include "BlockTestSupport.hpp"
#include "KestroveBar/LocalHelper.hpp"

namespace KestroveViews {
namespace {

TEST(HelperCard, TwoCardsKeepSeparateAnswersAndNeverShowBusy) {
  HelperCard first("Explain simply: A", "Fallback A.", false);
  HelperCard second("Explain simply: B", "Fallback B.", false);
  ASSERT_NE(first.askButton(), nullptr);
  EXPECT_TRUE(first.shownText().isEmpty());
  click(first.askButton());
  // The request is already finished when click() returns, so the following checks can read the
  // answer without waiting.
  EXPECT_FALSE(first.helper().busy());
  EXPECT_EQ(first.shownText(), "Fallback A.");
  EXPECT_EQ(first.askButton(), nullptr) << "the answer replaces the button";
  EXPECT_EQ(first.helper().source(), "built-in");
  ASSERT_NE(second.askButton(), nullptr);
  EXPECT_TRUE(second.shownText().isEmpty());
}

TEST(HelperCard, CompactShowsTheNoteThenTheAnswer) {
  // The ending sits behind 300 unbroken letters, so finding it shows that the long text arrived
  // uncut.
  HelperCard card("Explain simply: C", std::string(300, 'w') + " end.", true);
  EXPECT_EQ(card.shownText(), "The helper runs on your device.");
  ASSERT_NE(card.askButton(), nullptr);
  click(card.askButton());
  EXPECT_TRUE(card.shownText().endsWith(" end."));
  EXPECT_EQ(card.askButton(), nullptr);
  card.resize(300, card.heightForWidth(300));
  saveRender(card.grab().toImage(), "helper-compact-answered");
}

}  // namespace
}  // namespace KestroveViews
