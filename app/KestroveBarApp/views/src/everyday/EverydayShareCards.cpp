/*
 * Builds the pictures a user can share: a fixed square frame with a header, a footer and a slot
 * for content, and two cards that fill that slot, one for the week and one for a single stopped
 * action. The frame's constructor lays out everything except the content, then each card's
 * constructor adds its parts from top to bottom through addContent. The cards copy what they show
 * into labels while being built and follow no model, so each one is a snapshot. Parts may be
 * created without a parent, because addContent hands them to the frame.
 */
#include "KestroveViews/EverydayShareCards.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveKit/Controls.hpp"
#include "KestroveKit/ReportCard.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "blocks/BlockSymbols.hpp"
#include "everyday/EverydayBlocks.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews {

namespace S = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using everyday::digits;
using everyday::qtext;
using KestroveKit::KitLabel;
using KestroveKit::systemFont;

namespace {

// Both are in points. On the 600-point card the padding leaves 600 - 2 * 36 = 528 points for
// content, and the footer ends at 600 - 36 = 564.
constexpr int kPadding = 36;
constexpr int kSpacing = 18;

// The square-cornered border inside the frame, over everything else.
class FrameBorder : public QWidget {
 public:
  explicit FrameBorder(QWidget* parent) : QWidget(parent) {
    // The border spans the whole card, so without this it would take mouse events meant for the
    // widgets under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor stroke = KestroveKit::colour(Pal::cardStroke, this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, stroke);
    gradient.setColorAt(1, stroke);
    QPen pen(QBrush(gradient), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    // A stroke is centred on its path. With a pen 2 wide, moving the path in by 1 puts the stroke
    // on points 0 to 2 from each edge; on the bare rect, half of it would be cut off.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

// With a null parent the label belongs to nobody until addContent adopts it. Word wrap lets long
// text grow downwards instead of pushing past the card's fixed width.
KitLabel* shareLabel(const QString& text, QFont font, const KestroveKit::Themed& colour,
                     QWidget* parent, double opacity = 1.0) {
  auto* label = new KitLabel(text, std::move(font), colour, opacity, parent);
  label->setWordWrap(true);
  return label;
}

// A week figure on the card: the number large over its label, on glass.
QWidget* bigFigure(std::int64_t value, std::string_view label, QWidget* parent) {
  auto* tile = new KestroveKit::Glass(14, false, parent);
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(2);
  column->addWidget(new KitLabel(digits(value), systemFont(40, QFont::Bold), Pal::text, 1.0, tile));
  column->addWidget(new KitLabel(qtext(label), systemFont(14), Pal::paused, 1.0, tile));
  tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return tile;
}

}  // namespace

ShareCardFrame::ShareCardFrame(QWidget* parent) : QWidget(parent) {
  // The size comes first because the backdrop and the border take their geometry from rect().
  // Neither is in the layout, and since the size is fixed they need no handling of later resizes.
  setFixedSize(kSide, kSide);
  auto* backdrop = new KestroveKit::PremiumBackdrop(this);
  backdrop->setGeometry(rect());
  // Below its siblings, so the backdrop never covers the header or the footer.
  backdrop->lower();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column_->setSpacing(kSpacing);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(everyday::makeMark(34, this), 0, Qt::AlignVCenter);
  header->addWidget(
      new KitLabel(qtext(S::product), systemFont(22, QFont::Bold), Pal::text, 1.0, this), 0,
      Qt::AlignVCenter);
  header->addStretch(1);
  column_->addLayout(header);
  // The header holds index 0, so content starts at 1. contentEnd_ is the index just before the
  // stretch and the footer: after one addContent the column reads header 0, part 1, stretch 2,
  // footer 3, and contentEnd_ is 2.
  contentEnd_ = 1;

  // The flexible space under the content keeps the footer at the bottom of the padded area.
  column_->addStretch(1);
  auto* footer = shareLabel(qtext(S::v4ShareFooter), systemFont(13), Pal::paused, this);
  footer->setObjectName("shareFooter");
  column_->addWidget(footer);

  auto* border = new FrameBorder(this);
  border->setGeometry(rect());
  border->raise();
}

// Takes ownership of the part and puts it after the earlier content but above the stretch and the
// footer. Calls must come in the order the parts should appear.
void ShareCardFrame::addContent(QWidget* part) {
  part->setParent(this);
  column_->insertWidget(contentEnd_++, part);
}

// Uses up two layout slots, so contentEnd_ moves by two; a single step would put the next part
// between the spacing and its stretch.
void ShareCardFrame::addContentSpace(int minimum) {
  column_->insertSpacing(contentEnd_++, minimum);
  // A spacing item does not grow; a stretch after it shares the leftover height.
  column_->insertStretch(contentEnd_++, 1);
}

// Nothing to paint here: the backdrop child fills the frame and the border child draws its edge.
void ShareCardFrame::paintEvent(QPaintEvent*) {}

WeekShareCard::WeekShareCard(const KestroveBar::InsightsData& data, QWidget* parent)
    : ShareCardFrame(parent) {
  addContent(new KitLabel(QStringLiteral("My week with AI"), systemFont(40, QFont::Bold, true),
                          Pal::text));
  auto* headline =
      shareLabel(QString::fromStdString(data.headline), systemFont(19), Pal::text, nullptr, 0.85);
  headline->setObjectName("weekHeadline");
  addContent(headline);

  // No parent yet; addContent adopts the row once it is filled. The three tiles have equal
  // stretch, so of the 528 points of content width they share 528 - 2 * 12 = 504, about 168 each.
  auto* figures = new QWidget;
  auto* row = new QHBoxLayout(figures);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(bigFigure(data.week.actions, S::v4WeekActions, figures), 1);
  row->addWidget(bigFigure(data.week.stopped, S::v4WeekStopped, figures), 1);
  row->addWidget(bigFigure(data.week.undone, S::v4WeekUndone, figures), 1);
  addContent(figures);

  auto* cards = new QWidget;
  cards->setObjectName("weekCards");
  auto* list = new QVBoxLayout(cards);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(10);
  for (const auto& card : data.agents) {
    // Keeps the first kMaxCards agents in the order the data gives them, so five agents yield
    // three rows. The check comes before anything is built, so cardRows_ counts just the rows that
    // were added.
    if (cardRows_ == kMaxCards) break;
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(new KestroveKit::GradeSeal(QString::fromStdString(card.grade), 34, cards), 0,
                    Qt::AlignVCenter);
    auto* name = new KitLabel(QString::fromStdString(card.name), systemFont(18, QFont::DemiBold),
                              Pal::text, 1.0, cards);
    name->setObjectName("cardName");
    line->addWidget(name, 0, Qt::AlignVCenter);
    line->addStretch(1);
    QFont countFont = systemFont(15);
    line->addWidget(new KitLabel(digits(card.actions) + QStringLiteral(" actions"), countFont,
                                 Pal::paused, 1.0, cards),
                    0, Qt::AlignVCenter);
    list->addLayout(line);
    ++cardRows_;
  }
  // Added even when there are no agents; the widget is then empty and cardRows_ stays 0.
  addContent(cards);
}

SaveShareCard::SaveShareCard(const KestroveBar::InsightSave& save, QWidget* parent)
    : ShareCardFrame(parent) {
  // This stretch above the content and the frame's own stretch below it split the leftover height
  // evenly, which holds the message near the middle of the card with at least 10 points under the
  // header.
  addContentSpace(10);
  addContent(new blocks::BlockSymbol("hand.raised.fill", Pal::accent, 64));
  addContent(new KitLabel(QStringLiteral("Kestrove saved me."), systemFont(44, QFont::Bold, true),
                          Pal::text));
  auto* plain = shareLabel(QString::fromStdString(save.plain), systemFont(22, QFont::Medium),
                           Pal::text, nullptr);
  plain->setObjectName("savePlain");
  addContent(plain);
  addContent(
      new KitLabel(QStringLiteral("Stopped before it happened."), systemFont(17), Pal::paused));
}

}  // namespace KestroveViews
