#include "KestroveViews/PlansCards.hpp"

#include <QAbstractButton>
#include <QKeyEvent>

#include "BlockTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveViews {
namespace {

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

TEST_F(PlansTest, LinksGoThroughTheDesktopAndTheFreeColumnListsFiveLines) {
  PlansDesktop desktop;
  tweak = [&](KestroveBar::StoreSeams& seams) { seams.desktop = &desktop; };
  auto store = makeStore({}, false);
  PlansCard card(*store);
  card.resize(720, card.sizeHint().height());
  EXPECT_EQ(card.freeLinesShown(),
            (QStringList{"Stops risky actions", "Phone alerts and ask-me-first",
                         "Undo and Rewind up to 7 days", "Report cards and Your week",
                         QString::fromStdString(std::string(
                             KestroveProtocol::UIStrings::forDesktop("Every Mac you own")))}));
  click(card.contactButton());
  click(card.learnMoreButton());
  ASSERT_EQ(desktop.opened.size(), 2u);
  EXPECT_EQ(desktop.opened[0], TessivaLinks::businessMail().toString().toStdString());
  EXPECT_EQ(desktop.opened[1], TessivaLinks::website().toString().toStdString());
  EXPECT_FALSE(card.contactButton()->text().isEmpty());
  saveRender(card.grab().toImage(), "plans-card");
}

TEST(AdvancedProtectionCard, SwitchesCannotBeTurnedOn) {
  AdvancedProtectionCard card;
  ASSERT_EQ(card.switches().size(), 2u);
  for (auto* toggle : card.switches()) {
    EXPECT_NE(dynamic_cast<KestroveKit::Switch*>(toggle), nullptr);
    EXPECT_FALSE(toggle->accessibleName().isEmpty());
    EXPECT_FALSE(toggle->isEnabled());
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
  block.show();
  EXPECT_FALSE(block.expanded());
  EXPECT_FALSE(note->isVisible());
  click(block.toggle());
  EXPECT_TRUE(note->isVisible());
  click(block.toggle());
  EXPECT_FALSE(note->isVisible());
  AdvancedBlock again(new QWidget);
  EXPECT_FALSE(again.expanded());
}

}  // namespace
}  // namespace KestroveViews
