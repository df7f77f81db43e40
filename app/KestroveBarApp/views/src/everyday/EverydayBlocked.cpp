/*
 * Builds the page that explains one refused action: what was stopped, why, and the ways to leave.
 * The heading and the story come from the audit entry's agent and rule id, which the string
 * helpers turn into sentences. The constructor lays everything out once; afterwards the code here
 * changes just the example badge, which follows the store, and the reason panel, which goes
 * through setWhy. OK and the delete callback both clear the store's blocked detail id rather than
 * closing the page here.
 */
#include "KestroveViews/EverydayBlocked.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "blocks/BlockSymbols.hpp"
#include "everyday/EverydayBlocks.hpp"
#include "everyday/EverydayText.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveViews {

namespace S = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using everyday::qtext;
using KestroveBar::KestroveStore;
using KestroveKit::KitLabel;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;

namespace {

// The returned view borrows the text held by the entry, so it must not outlive that entry. An
// entry without a rule id stays nullopt, which the string helpers receive as such and not as an
// empty view.
std::optional<std::string_view> ruleOf(const KestroveProtocol::AuditLogEntry& entry) {
  if (!entry.ruleId) return std::nullopt;
  return std::string_view(*entry.ruleId);
}

// The stop hand's own colour, the same in both looks.
const KestroveKit::Themed kHandColour{QColor::fromRgbF(0.9f, 0.45f, 0.4f),
                                      QColor::fromRgbF(0.9f, 0.45f, 0.4f)};

// The "Why?" toggle: a chevron that turns down when open, then the word.
class BlockedWhyToggle : public QAbstractButton {
 public:
  // QAbstractButton paints nothing itself, so paintEvent draws the symbol and the word. The text
  // is still set here because sizeHint and paintEvent both read it back through text().
  BlockedWhyToggle(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setText(qtext(S::v3Why));
    setFont(styleFont(TextStyle::title3));
    setCursor(Qt::PointingHandCursor);
    // Fixed both ways, so the column does not stretch the clickable area beyond sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action] { action(); });
  }
  void setOpen(bool open) {
    open_ = open;
    update();
  }
  // Must agree with the positions in paintEvent. With a font height of 24 and a word 50 wide the
  // hint is 80 by 28; the icon is then 20 wide, the word starts at 26 and has 54 left, 4 more than
  // it needs.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    return {fm.height() + 6 + fm.horizontalAdvance(text()), fm.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = KestroveKit::colour(Pal::link, this);
    QFontMetrics fm(font());
    int icon = fm.height() - 4;
    blocks::drawSymbol(p, open_ ? "chevron.down" : "chevron.right",
                       QRectF(0, (height() - icon) / 2.0, icon, icon), c);
    p.setPen(c);
    p.drawText(QRect(icon + 6, 0, width() - icon - 6, height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
  }

 private:
  bool open_ = false;
};

}  // namespace

// Agent "Cursor" with the thing "reading a secrets file" gives "We stopped Cursor from reading a
// secrets file." The thing therefore has to read on after "from" and carry no full stop of its
// own.
QString blockedHeading(const KestroveProtocol::AuditLogEntry& entry) {
  return QStringLiteral("We stopped ") + qtext(S::agentName(entry.agent)) +
         QStringLiteral(" from ") + qtext(S::v3Thing(ruleOf(entry))) + QStringLiteral(".");
}

QString blockedHelperPrompt(const KestroveProtocol::AuditLogEntry& entry) {
  return QStringLiteral("Explain why stopping this was good: ") +
         QString::fromStdString(S::riskStory(ruleOf(entry)).headline);
}

SimpleBlocked::SimpleBlocked(KestroveStore& store, KestroveProtocol::AuditLogEntry entry,
                             QWidget* parent)
    : QWidget(parent), store_(store), entry_(std::move(entry)) {
  // Reads the member, because the parameter has already been moved from at this point.
  const auto& story = S::riskStory(ruleOf(entry_));
  auto* content = new QWidget;
  // The margins count towards the limit: 676 in all leaves 620 for the text.
  content->setMaximumWidth(620 + 2 * 28);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(22);

  auto* badgeRow = new QHBoxLayout;
  badgeRow->addStretch(1);
  auto* badge = everyday::makeExampleBadge(content);
  badgeRow->addWidget(badge);
  column->addLayout(badgeRow);
  badge->setVisible(store_.exampleData());
  // The badge is the context object, so the connection ends when the badge is destroyed.
  connect(&store_, &KestroveStore::changed, badge,
          [this, badge] { badge->setVisible(store_.exampleData()); });
  column->addWidget(new blocks::BlockSymbol("hand.raised.fill", kHandColour, 64, 1.0, content));
  auto* heading = new KitLabel(blockedHeading(entry_), KestroveKit::systemFont(30, QFont::Bold),
                               Pal::text, 1.0, content);
  heading->setWordWrap(true);
  heading->setObjectName("blockedHeading");
  column->addWidget(heading);
  column->addWidget(new KitLabel(qtext(S::forDesktop("Nothing left your Mac.")),
                                 styleFont(TextStyle::title3), Pal::paused, 1.0, content));

  auto* toggle = new BlockedWhyToggle([this] { setWhy(!why_); }, content);
  whyButton_ = toggle;
  column->addWidget(toggle);

  whyPanel_ = new QWidget(content);
  auto* whyColumn = new QVBoxLayout(whyPanel_);
  whyColumn->setContentsMargins(0, 0, 0, 0);
  whyColumn->setSpacing(8);
  auto* whyText = new KitLabel(QString::fromStdString(story.why), styleFont(TextStyle::title3),
                               Pal::text, 1.0, whyPanel_);
  whyText->setWordWrap(true);
  whyText->setObjectName("blockedWhy");
  whyColumn->addWidget(whyText);
  whyColumn->addWidget(
      everyday::makeCodeChip(
          QString::fromStdString(kestrove_core::text::visible(entry_.actionSummary)), whyPanel_), 0,
      Qt::AlignLeft);
  // Starts hidden to match the toggle, whose chevron starts closed.
  whyPanel_->setVisible(false);
  column->addWidget(whyPanel_);

  ok_ = new BigButton(
      qtext(S::v3OK), "checkmark", BigButton::Style::gold, false,
      [this] { store_.setBlockedDetailId(std::nullopt); }, content);
  column->addWidget(ok_);
  column->addWidget(everyday::makeHelperCard(
      blockedHelperPrompt(entry_), QString::fromStdString(S::v3HelperFallback(ruleOf(entry_))),
      false, content));
  // The bar gets this one entry's id, and its callback clears the detail id just as OK does.
  column->addWidget(everyday::makeStopDeleteBar(
      store_, {entry_.id()}, false, [this] { store_.setBlockedDetailId(std::nullopt); }, content));
  column->addWidget(everyday::makeFooter(store_, content));

  auto* holder = new QWidget;
  auto* holderRow = new QHBoxLayout(holder);
  holderRow->setContentsMargins(0, 0, 0, 0);
  // The alignment pins the column to the upper left; without it Qt would centre a width-limited
  // widget in a wider window.
  holderRow->addWidget(content, 1, Qt::AlignLeft | Qt::AlignTop);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(new KestroveKit::FillScroll(holder, this));
}

// The one place that changes why_, so flag, chevron and panel cannot drift apart. The cast relies
// on the constructor having stored a BlockedWhyToggle in whyButton_; another kind of button there
// would make it undefined behaviour.
void SimpleBlocked::setWhy(bool on) {
  why_ = on;
  static_cast<BlockedWhyToggle*>(whyButton_)->setOpen(on);
  whyPanel_->setVisible(on);
}

}  // namespace KestroveViews
