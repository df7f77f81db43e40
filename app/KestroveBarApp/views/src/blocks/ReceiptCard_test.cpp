/*
 * Checks the receipt card, its rendered image, the small blocks beside it and the screen that
 * hosts it. Most checks build widgets without showing them, so layOutAtItsWidth or renderReceipt
 * has to settle the sizes before pixels or heights are looked at. The contrast test works on the
 * finished image and maps each label's place in the card to pixels. It also changes settings of
 * the whole process and puts them back.
 */
#include "KestroveViews/ReceiptCard.hpp"

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "BlockTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Sharer.hpp"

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
  // The wording depends on the machine's locale and time zone, so no exact text is expected.
  EXPECT_FALSE(card.dateText().isEmpty());
  EXPECT_EQ(card.width(), 420);

  EXPECT_EQ(ReceiptCardView::agentsLine({"Codex"}), "Codex");
  EXPECT_EQ(ReceiptCardView::agentsLine({}), "-");

  // Everything but the example flag keeps its default, which brings out the fallback texts.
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
  // The card is 420 wide and the image holds two pixels per unit.
  EXPECT_EQ(image.width(), 840);
  saveRender(image, "receipt-card");

  auto wordy = sample();
  std::string text;
  // 32 characters a turn, 1280 in all, far more than one line of the card can hold.
  for (int i = 0; i < 40; ++i) text += "An AI app tried something long. ";
  wordy.topCatch = text;
  const QImage tall = renderReceipt(wordy);
  EXPECT_EQ(tall.width(), 840);
  EXPECT_GT(tall.height(), image.height());
}

// WCAG contrast ratio of two opaque colours.
double contrast(QColor a, QColor b) {
  // Turns an sRGB channel from 0 to 1 back into linear light, which the luminance weights below
  // expect.
  auto channel = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](QColor c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  double x = luminance(a), y = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. Black on white
  // gives 1.05 / 0.05 = 21, and a colour on itself gives 1.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The exported picture is what people share: every text on it must read on what lies behind
// it, in either look of the app (the app's palette follows the look too).
TEST(ReceiptCard, ExportedTextsReadInBothLooks) {
  namespace K = KestroveKit;
  // The palette and the look belong to the whole process, so both are restored at the end for the
  // tests that follow.
  const QPalette before = QApplication::palette();
  for (K::Look look : {K::Look::dark, K::Look::light}) {
    const char* name = look == K::Look::light ? "light" : "dark";
    SCOPED_TRACE(name);
    QPalette palette = before;
    const QColor window = look == K::Look::light ? Qt::white : Qt::black;
    const QColor ink = look == K::Look::light ? Qt::black : Qt::white;
    for (auto role : {QPalette::Window, QPalette::Base}) palette.setColor(role, window);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(role, ink);
    QApplication::setPalette(palette);
    K::setAppLook(look);
    ReceiptCardView card(sample());
    card.layOutAtItsWidth();
    const QImage image = K::Sharer::render(&card);
    ASSERT_FALSE(image.isNull());
    saveRender(image, std::string("receipt-card-") + name);
    for (QLabel* label : card.findChildren<QLabel*>()) {
      // isVisibleTo asks whether the label would show if the card did. The card is never shown
      // here, so isVisible would skip every label.
      if (label->text().isEmpty() || !label->isVisibleTo(&card)) continue;
      SCOPED_TRACE(label->text().toStdString());
      // Labels sit inside nested widgets, so their position is mapped to the card first, then
      // doubled: a label at (26, 100) sized 80 by 15 covers 160 by 30 pixels from (52, 200).
      const QRect area(label->mapTo(&card, QPoint(0, 0)) * 2, label->size() * 2);
      // The corner of a label is its ground; its strongest pixel is the ink of its text.
      const QColor ground = image.pixelColor(area.topLeft());
      // 1 is the lowest ratio there is, so a label whose text does not stand out at all stays
      // there and fails.
      double best = 1;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          best = std::max(best, contrast(image.pixelColor(x, y), ground));
        }
      }
      // 4.5 is the WCAG AA minimum for text of normal size.
      EXPECT_GE(best, 4.5);
    }
  }
  K::setAppLook(std::nullopt);
  QApplication::setPalette(before);
}

// A catch that wraps makes the card taller; it must not take the height of the rows above.
TEST(ReceiptCard, AWrappingCatchLeavesEveryRowWhole) {
  auto wordy = sample();
  wordy.topCatch =
      "Claude Code: An AI app tried to read a private server key, then tried to send it to an "
      "address on the internet, and then tried again with another name.";
  ReceiptCardView card(wordy);
  card.layOutAtItsWidth();
  for (QLabel* label : card.findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisibleTo(&card)) continue;
    SCOPED_TRACE(label->text().toStdString());
    // A wrapping label needs the height for the width it was given; its size hint may assume
    // another width. Single-line labels can be measured by the hint.
    const int needed =
        label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_GE(label->height(), needed);
  }
}

TEST(ReceiptCard, SmallBlocks) {
  // Made without a parent, so the test has to delete it.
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
  // The constructor already runs sync, so a card exists without any change in the store.
  ASSERT_NE(screen.card(), nullptr);
  click(static_cast<QAbstractButton*>(screen.backLink()));
  // The link changes the store's flag and does not close the screen, which is why it can still be
  // grabbed below.
  EXPECT_FALSE(store->showReceipt());
  saveRender(screen.grab().toImage(), "receipt-screen");
}

}  // namespace
}  // namespace KestroveViews
