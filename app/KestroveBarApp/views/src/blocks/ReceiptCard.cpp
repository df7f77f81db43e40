/*
 * Turns receipt data into a fixed-width card, draws that card to an image, and shows it on a
 * screen that follows the store. ReceiptCardView fills its labels once in its constructor, so new
 * data means a new card: ReceiptScreen::sync reads the data from the store on each change signal
 * and swaps the card when the data differs. renderReceipt goes the other way, building a card that
 * is never shown, which has to be laid out by hand before it is drawn. The small blocks paint
 * themselves and look up their colours at paint time, so a repaint picks up a new look.
 */
#include "KestroveViews/ReceiptCard.hpp"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "BlockText.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveKit/Sharer.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/ProductMark.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::KitLabel;
using KestroveKit::TextStyle;

namespace {

// The badge and the pill both measure and paint with this font. sizeHint and paintEvent of one
// widget must pass the same weight, or the text no longer fits the size asked for.
QFont caption2Font(QFont::Weight weight = QFont::Normal) {
  return KestroveKit::styleFont(TextStyle::caption2, weight);
}

}  // namespace

// ---- Small blocks ----

V2Card::V2Card(QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* glass = new KestroveKit::Glass(12, false, this);
  auto* inner = new QVBoxLayout(glass);
  inner->setContentsMargins(16, 14, 16, 14);
  // Adding the content to this layout makes it a child of the glass, so callers may create it
  // without a parent and must not delete it themselves.
  inner->addWidget(content);
  outer->addWidget(glass);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Upper-cases the text itself, so the label's text() differs from what was passed in: "Top catch"
// reads back as "TOP CATCH". Without a parent the label belongs to the caller.
QLabel* makeSectionHeader(const QString& text, QWidget* parent) {
  QFont font = KestroveKit::styleFont(TextStyle::caption, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return new KitLabel(text.toUpper(), font, Pal::paused, 1.0, parent);
}

CodeChip::CodeChip(const QString& text, QWidget* parent) : QLabel(parent) {
  // A QLabel guesses the format by default and would render markup found in a command. As plain
  // text, "<b>x</b>" shows with its tags.
  setTextFormat(Qt::PlainText);
  setText(KestroveKit::plainCut(text));
  QFont font = KestroveKit::styleFont(TextStyle::caption);
  font.setFamily(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setContentsMargins(6, 2, 6, 2);
  setWordWrap(true);
  // Maximum lets the chip be narrower than its hint but not wider, so a short text gets a small
  // chip and a long one wraps.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QSize CodeChip::sizeHint() const { return QLabel::sizeHint(); }

void CodeChip::paintEvent(QPaintEvent* event) {
  {
    // This painter lives in its own scope because it must end before QLabel::paintEvent opens
    // another one: a widget takes one active painter at a time. The ground also has to be down
    // before the label draws its text over it.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit inwards on each side, so a stroke 1 wide centred on the edge stays inside the
    // widget: a width of 100 gives edges at 0.5 and 99.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    KestroveKit::fillRounded(p, r, 6, KestroveKit::colour(Pal::background, this));
    KestroveKit::strokeRoundedOnEdge(p, r, 6, KestroveKit::colour(Pal::cardStroke, this), 1);
  }
  QPalette pal = palette();
  const QColor ink = KestroveKit::colour(Pal::text, this);
  // Setting a palette sends a change event and asks for another repaint, so it is done just when
  // the ink differs, as after a switch of look. It comes before the label paints, so this same
  // pass already uses the new ink.
  if (pal.color(QPalette::WindowText) != ink) {
    pal.setColor(QPalette::WindowText, ink);
    pal.setColor(QPalette::Text, ink);
    setPalette(pal);
  }
  QLabel::paintEvent(event);
}

ExampleDataBadge::ExampleDataBadge(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The words are painted and not held by a label, so assistive tools need them given here.
  setAccessibleName(qs(UI::v2ExampleData));
}

QSize ExampleDataBadge::sizeHint() const {
  const QFontMetrics fm(caption2Font());
  // The text is drawn centred, so this leaves 8 at the left and right and 3 above and below.
  return {fm.horizontalAdvance(qs(UI::v2ExampleData)) + 16, fm.height() + 6};
}

void ExampleDataBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(KestroveKit::colour(Pal::cardStroke, this), 1);
  // Dash lengths count in pen widths; with a pen 1 wide that is 3 drawn, 3 empty.
  pen.setDashPattern({3, 3});
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.setFont(caption2Font());
  p.setPen(KestroveKit::colour(Pal::paused, this));
  p.drawText(rect(), Qt::AlignCenter, qs(UI::v2ExampleData));
}

DecisionPill::DecisionPill(KestroveProtocol::Outcome outcome, QWidget* parent)
    : QWidget(parent), outcome_(outcome) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text());
}

// Measuring, painting and the accessible name all take the words from here, so they cannot drift
// apart.
QString DecisionPill::text() const { return qs(UI::v2Pill(outcome_)); }

QSize DecisionPill::sizeHint() const {
  const QFontMetrics fm(caption2Font(QFont::DemiBold));
  // Short words share one least width: a text 40 wide would need 56 and gets 62, while one 50 wide
  // gets 66.
  return {std::max(62, fm.horizontalAdvance(text()) + 16), fm.height() + 4};
}

void DecisionPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(KestroveKit::colour(outcomeColour(outcome_), this, 0.18));
  // A radius of half the height turns both ends into half circles at whatever height the font
  // gives.
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setFont(caption2Font(QFont::DemiBold));
  p.setPen(KestroveKit::colour(outcomeColour(outcome_), this));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- The receipt card ----

QString ReceiptCardView::agentsLine(const std::vector<std::string>& agents) {
  // A dash keeps the row from looking blank when there are no agents.
  if (agents.empty()) return QStringLiteral("-");
  QStringList names;
  for (const auto& name : agents) names << qs(name);
  return names.join(QStringLiteral(" · "));
}

ReceiptCardView::ReceiptCardView(const ReceiptData& data, QWidget* parent)
    : QWidget(parent), data_(data) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(26, 26, 26, 26);
  column->setSpacing(16);

  // Header: the mark, the title over the date, and the badge for sample figures.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new FoilKestrove(true, 40, false, this), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  QFont titleFont = KestroveKit::styleFont(TextStyle::caption, QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  titles->addWidget(new KitLabel(qs(UI::v2DailyReceipt), titleFont, Pal::link, 1.0, this));
  // The moment is converted to local time before its date is taken, so it counts for the viewer's
  // day: 23:30 UTC seen two hours further east belongs to the next day.
  const QDate day =
      QDateTime::fromSecsSinceEpoch(KestroveProtocol::unixSeconds(data_.date)).toLocalTime().date();
  date_ = new KitLabel(QLocale::system().toString(day, QStringLiteral("ddd, MMM d")),
                       KestroveKit::systemFont(19, QFont::DemiBold), Pal::text, 1.0, this);
  titles->addWidget(date_);
  header->addLayout(titles);
  header->addStretch(1);
  // showsExampleBadge asks no more than whether this pointer is set, so the badge must not be
  // created for real figures.
  if (data_.example) {
    badge_ = new ExampleDataBadge(this);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
  }
  column->addLayout(header);

  // The figures.
  auto* figures = new QWidget;
  auto* rows = new QVBoxLayout(figures);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(10);
  // Returns the value's label so that a caller can keep it for reading back later; here that is
  // done for the agents row.
  auto addRow = [&](std::string_view label, const QString& value,
                    const KestroveKit::Themed& colour) -> QLabel* {
    auto* row = new QHBoxLayout;
    row->addWidget(new KitLabel(qs(label), KestroveKit::styleFont(TextStyle::callout), Pal::text,
                                1.0, figures));
    row->addStretch(1);
    auto* shown = new KitLabel(value, KestroveKit::styleFont(TextStyle::callout, QFont::DemiBold),
                               colour, 1.0, figures);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(shown);
    rows->addLayout(row);
    return shown;
  };
  addRow(UI::v2Checked, QString::number(data_.checked), Pal::text);
  rows->addWidget(new KestroveKit::Hairline(figures));
  addRow(UI::v2Blocked, QString::number(data_.blocked), Pal::notProtected);
  rows->addWidget(new KestroveKit::Hairline(figures));
  addRow(UI::v2AskedToday, QString::number(data_.asked), Pal::pending);
  rows->addWidget(new KestroveKit::Hairline(figures));
  agents_ = addRow(UI::v2Agents, agentsLine(data_.agents), Pal::text);
  column->addWidget(new V2Card(figures, this));

  column->addWidget(makeSectionHeader(qs(UI::v2TopCatch), this));
  // topCatch is optional, and without one a fixed sentence fills the card. The label has no parent
  // yet because V2Card adopts it.
  topCatch_ = new KitLabel(data_.topCatch ? qs(*data_.topCatch) : qs(UI::v2NoCatch),
                           KestroveKit::styleFont(TextStyle::callout), Pal::text, 0.85);
  // Wrapping makes the card's height depend on its width, which is why layOutAtItsWidth asks for a
  // height at that width.
  topCatch_->setWordWrap(true);
  column->addWidget(new V2Card(topCatch_, this));

  auto* footer = new QHBoxLayout;
  footer->addWidget(new KitLabel(qs(UI::mainTagline), caption2Font(), Pal::paused, 1.0, this), 0,
                    Qt::AlignVCenter);
  footer->addStretch(1);
  footer->addWidget(new MadeInJapanMark(this), 0, Qt::AlignVCenter);
  column->addLayout(footer);
}

// These read the labels, not data_, so they report what is on show, fallbacks included.
QString ReceiptCardView::dateText() const { return date_->text(); }
QString ReceiptCardView::agentsText() const { return agents_->text(); }
QString ReceiptCardView::topCatchText() const { return topCatch_->text(); }
bool ReceiptCardView::showsExampleBadge() const { return badge_ != nullptr; }

void ReceiptCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The corners outside this path are left unpainted, so whatever lies behind the card shows
  // there.
  shape.addRoundedRect(QRectF(rect()), 16, 16);
  QLinearGradient fade(0, 0, 0, height());
  // A warm tint of the look's own backdrop: the card's texts are drawn in the look's ink.
  static const KestroveKit::Themed top{QColor(28, 23, 20), QColor(247, 242, 233)};
  fade.setColorAt(0, KestroveKit::colour(top, this));
  fade.setColorAt(1, KestroveKit::colour(Pal::background, this));
  p.fillPath(shape, fade);
}

void ReceiptCardView::layOutAtItsWidth() {
  // Gives a card that is not on screen its final size, since no window will do it. Fonts and
  // styles must be settled before the layout measures anything.
  ensurePolished();
  layout()->activate();
  // Wrapped texts make the height follow the fixed width.
  QLayout* column = layout();
  const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                                 : column->totalSizeHint().height();
  // The height a wrapped text needs can fall below the layout's minimum, so the larger of the two
  // wins.
  resize(kWidth, std::max(height, minimumSizeHint().height()));
  column->activate();
}

QImage renderReceipt(const ReceiptData& data) {
  // The card lives just for this call and is never shown. Laying it out must come before the
  // render, which would otherwise catch it at an unsettled size.
  ReceiptCardView card(data);
  card.layOutAtItsWidth();
  return KestroveKit::Sharer::render(&card);
}

// ---- The receipt screen ----

ReceiptScreen::ReceiptScreen(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);

  auto* top = new QHBoxLayout;
  // The callbacks hold this pointer instead of a plain reference: it turns null when the store is
  // destroyed, and a late click then does nothing.
  QPointer<KestroveBar::KestroveStore> guard(&store);
  back_ = new KestroveKit::TextLink(QString(QChar(0x2039)) + " " + qs(UI::v2Back), [guard] {
    if (guard) guard->setShowReceipt(false);
  });
  top->addWidget(back_);
  top->addStretch(1);
  column->addLayout(top);

  // Keeps the card's place in the column, so sync can delete and replace the card without
  // disturbing the widgets around it.
  cardHolder_ = new QWidget(content);
  auto* holder = new QVBoxLayout(cardHolder_);
  holder->setContentsMargins(0, 0, 0, 0);
  column->addWidget(cardHolder_, 0, Qt::AlignHCenter);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  KestroveKit::GoldButtonSpec spec;
  spec.title = qs(UI::v2ExportPNG);
  spec.systemName = "square.and.arrow.up";
  spec.prominent = true;
  export_ = new KestroveKit::GoldButton(spec, [guard] {
    if (guard) exportReceiptPNG(*guard, std::nullopt);
  });
  actions->addStretch(1);
  actions->addWidget(export_);
  actions->addStretch(1);
  column->addLayout(actions);

  message_ = new KitLabel(QString(), KestroveKit::styleFont(TextStyle::caption), Pal::paused, 1.0,
                          content);
  message_->setAlignment(Qt::AlignHCenter);
  message_->setWordWrap(true);
  column->addWidget(message_);
  column->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new KestroveKit::FillScroll(content, this));

  // With this screen as the context object, Qt drops the connection when the screen is destroyed.
  // The direct call below does the first fill and has to stay last, as sync uses cardHolder_ and
  // message_.
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

QString ReceiptScreen::messageText() const {
  // isHidden looks at the label's own flag, so this also works while the screen itself is not
  // shown; isVisible would be false then.
  return message_->isHidden() ? QString() : message_->text();
}

namespace {

// The card's thin border, drawn over it.
class CardBorder : public QWidget {
 public:
  // A child of the card, so it is deleted along with it. It sits outside the card's layout and
  // sizes itself: once here, then through the event filter whenever the card is resized.
  explicit CardBorder(QWidget* card) : QWidget(card) {
    // It covers the whole card, so without this it would catch the clicks meant for what lies
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    card->installEventFilter(this);
    setGeometry(card->rect());
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      raise();
    }
    // False lets the card go on to handle its own resize.
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KestroveKit::strokeRoundedInside(p, QRectF(rect()), 16,
                                     KestroveKit::colour(Pal::cardStroke, this), 1);
  }
};

}  // namespace

void ReceiptScreen::sync() {
  const ReceiptData data = receiptData(store_);
  // The store signals changes that leave the receipt as it was; comparing with shown_ avoids
  // rebuilding the card for those.
  if (!card_ || !(data == shown_)) {
    shown_ = data;
    // Deleting the old card also removes it from the holder's layout and takes its border along.
    // On the first run the pointer is null, which delete accepts.
    delete card_;
    card_ = new ReceiptCardView(data, cardHolder_);
    (new CardBorder(card_))->raise();
    cardHolder_->layout()->addWidget(card_);
  }
  const auto& last = store_.lastMessage();
  // The cast relies on the constructor having made a KitLabel. QLabel::setText is not virtual, so
  // the static type decides which setText runs.
  static_cast<KitLabel*>(message_)->setText(last ? qs(*last) : QString());
  message_->setVisible(last.has_value());
}

}  // namespace KestroveViews
