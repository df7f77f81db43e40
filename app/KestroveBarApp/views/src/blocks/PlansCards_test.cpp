/*
 * Builds the plans card, the advanced protection card and the collapsible advanced block as real
 * widgets, then checks what a user would see and trigger. The plans tests put a recording desktop
 * into the store, click buttons and compare the links that reach it. The other two tests need no
 * store and drive their widgets directly. Each card is also saved as an image after its checks.
 */
#include "KestroveViews/PlansCards.hpp"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>

#include "BlockTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveViews {
namespace {

// Stands in for the real desktop: the app actions do nothing, and openUrl records the link and
// reports success, so a click has no effect outside the test.
class PlansDesktop final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string&) override {}
  void quit() override {}
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

class PlansTest : public BlockStoreTest {};

// Every text the card shows and every link behind its buttons.
QStringList shownTexts(const QWidget& card) {
  QStringList out;
  // findChildren searches the whole tree below the card, so texts in nested columns are included.
  for (auto* label : card.findChildren<QLabel*>()) out << label->text();
  for (auto* button : card.findChildren<QAbstractButton*>()) out << button->text();
  return out;
}

TEST_F(PlansTest, LinksGoThroughTheDesktopAndTheFreeColumnListsFiveLines) {
  PlansDesktop desktop;
  // The lambda hands over a plain pointer, so desktop is declared before store and is therefore
  // destroyed after it.
  tweak = [&](KestroveBar::StoreSeams& seams) { seams.desktop = &desktop; };
  auto store = makeStore({}, false);
  // A deployment that names its business mailbox.
  const QUrl mail(QStringLiteral("mailto:sales@company.test?subject=Hello"));
  PlansCard card(*store, mail);
  card.resize(720, card.sizeHint().height());
  EXPECT_EQ(card.freeLinesShown(),
            (QStringList{"Stops risky actions", "Phone alerts and ask-me-first",
                         "Undo and Rewind up to 7 days", "Report cards and Your week",
                         QString::fromStdString(std::string(
                             KestroveProtocol::UIStrings::forDesktop("Every Mac you own")))}));
  ASSERT_TRUE(card.contactButton());
  EXPECT_EQ(card.contactButton()->text(), "sales@company.test");
  click(card.contactButton());
  click(card.learnMoreButton());
  // Stops the test on a wrong count, because the next checks index both entries.
  ASSERT_EQ(desktop.opened.size(), 2u);
  EXPECT_EQ(desktop.opened[0], "mailto:sales@company.test?subject=Hello");
  EXPECT_EQ(desktop.opened[1], TessivaLinks::website().toString().toStdString());
  saveRender(card.grab().toImage(), "plans-card");
}

// This build names no business mailbox: the card offers no contact at all, so no made-up
// address is shown or opened.
TEST_F(PlansTest, WithoutABusinessAddressNoContactIsShown) {
  PlansDesktop desktop;
  tweak = [&](KestroveBar::StoreSeams& seams) { seams.desktop = &desktop; };
  auto store = makeStore({}, false);
  EXPECT_TRUE(TessivaLinks::businessMail().isEmpty());
  PlansCard card(*store);
  card.resize(720, card.sizeHint().height());
  EXPECT_EQ(card.contactButton(), nullptr);
  EXPECT_EQ(card.businessColumn(), nullptr);
  for (const QString& text : shownTexts(card)) {
    EXPECT_FALSE(text.contains('@')) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(".example"))) << text.toStdString();
  }
  for (auto* button : card.findChildren<QAbstractButton*>()) click(button);
  for (const auto& opened : desktop.opened) {
    // rfind with position 0 can match only at the start, so npos means the link is not a mailto
    // link.
    EXPECT_EQ(opened.rfind("mailto:", 0), std::string::npos) << opened;
  }
  saveRender(card.grab().toImage(), "plans-card-no-contact");
}

TEST(AdvancedProtectionCard, SwitchesCannotBeTurnedOn) {
  AdvancedProtectionCard card;
  ASSERT_EQ(card.switches().size(), 2u);
  for (auto* toggle : card.switches()) {
    EXPECT_NE(dynamic_cast<KestroveKit::Switch*>(toggle), nullptr);
    EXPECT_FALSE(toggle->accessibleName().isEmpty());
    EXPECT_FALSE(toggle->isEnabled());
    // Both input paths are tried: click() does nothing on a disabled button, and the key event is
    // sent straight to the widget so that keyboard focus plays no part.
    toggle->click();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(toggle, &space);
    EXPECT_FALSE(toggle->isChecked());
  }
  card.resize(520, card.sizeHint().height());
  saveRender(card.grab().toImage(), "advanced-protection");
}

TEST(AdvancedBlock, StartsClosedAndOpensOnRequest) {
  auto* note = new QWidget;
  AdvancedBlock block(note);
  // isVisible() is true only when the parents are shown too, so the block must be shown before the
  // note's visibility means anything.
  block.show();
  EXPECT_FALSE(block.expanded());
  EXPECT_FALSE(note->isVisible());
  click(block.toggle());
  EXPECT_TRUE(note->isVisible());
  click(block.toggle());
  EXPECT_FALSE(note->isVisible());
  // A second block must start closed as well, even though the first was opened.
  AdvancedBlock again(new QWidget);
  EXPECT_FALSE(again.expanded());
}

}  // namespace
}  // namespace KestroveViews
