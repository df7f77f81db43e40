#include "KestroveViews/ReceiptCard.hpp"

#include "BlockTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;

ReceiptData sample() {
  ReceiptData data;
  data.date = P::fromUnixSeconds(1773144000);
  data.checked = 42;
  data.blocked = 3;
  data.asked = 1;
  data.agents = {"Claude Code", "Cursor"};
  data.topCatch = "Claude Code: An AI app tried to read a private server key.";
  return data;
}

TEST(ReceiptCard, RowsAndBadgeFollowTheData) {
  ReceiptCardView card(sample());
  EXPECT_EQ(card.agentsText(), "Claude Code · Cursor");
  EXPECT_EQ(card.topCatchText(), "Claude Code: An AI app tried to read a private server key.");
  EXPECT_FALSE(card.showsExampleBadge());
  EXPECT_FALSE(card.dateText().isEmpty());
  EXPECT_EQ(card.width(), 420);

  EXPECT_EQ(ReceiptCardView::agentsLine({"Codex"}), "Codex");
  EXPECT_EQ(ReceiptCardView::agentsLine({}), "-");

  ReceiptData empty;
  empty.example = true;
  ReceiptCardView none(empty);
  EXPECT_EQ(none.topCatchText(), "Nothing needed blocking today.");
  EXPECT_EQ(none.agentsText(), "-");
  EXPECT_TRUE(none.showsExampleBadge());
}

TEST(ReceiptCard, RendersAt840PixelsAndGrowsWithALongCatch) {
  const QImage image = renderReceipt(sample());
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 840);
  saveRender(image, "receipt-card");

  auto wordy = sample();
  std::string text;
  for (int i = 0; i < 40; ++i) text += "An AI app tried something long. ";
  wordy.topCatch = text;
  const QImage tall = renderReceipt(wordy);
  EXPECT_EQ(tall.width(), 840);
  EXPECT_GT(tall.height(), image.height());
}

TEST(ReceiptCard, SmallBlocks) {
  auto* header = makeSectionHeader("Top catch");
  EXPECT_EQ(header->text(), "TOP CATCH");
  delete header;

  CodeChip chip("cat ~/.ssh/id_rsa <b>x</b>");
  EXPECT_EQ(chip.textFormat(), Qt::PlainText);
  EXPECT_TRUE(chip.textInteractionFlags() & Qt::TextSelectableByMouse);

  DecisionPill deny(P::Outcome::deny);
  EXPECT_EQ(deny.text(), "Blocked");
  EXPECT_GE(deny.sizeHint().width(), 62);
  EXPECT_EQ(DecisionPill(P::Outcome::ask).text(), "Asked");
  EXPECT_EQ(DecisionPill(P::Outcome::allow).text(), "Allowed");
}

class ReceiptScreenTest : public BlockStoreTest {};

TEST_F(ReceiptScreenTest, BackLeavesTheReceipt) {
  auto store = makeStore({}, false);
  store->setShowReceipt(true);
  ReceiptScreen screen(*store);
  screen.resize(740, 700);
  screen.show();
  ASSERT_NE(screen.card(), nullptr);
  click(static_cast<QAbstractButton*>(screen.backLink()));
  EXPECT_FALSE(store->showReceipt());
  saveRender(screen.grab().toImage(), "receipt-screen");
}

}  // namespace
}  // namespace KestroveViews
