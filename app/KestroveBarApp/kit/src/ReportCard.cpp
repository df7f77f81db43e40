/*
 * Builds the card that sums up a report: a grade in a ring beside a column with the name, the
 * verdict, a line of counts and, where something can be undone, a rewind link. ReportCardView
 * reads the InsightCard in its constructor and hands the pieces to child widgets. The seal and the
 * link paint themselves and look up their colours during each paint.
 */
#include "KestroveKit/ReportCard.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveKit {

namespace P = KestrovePalette;
namespace S = KestroveProtocol::UIStrings;

// The match is exact, so "A+" or "a" gets the plain colours.
bool goldGrade(const QString& grade) {
  return grade == QLatin1String("A") || grade == QLatin1String("B");
}

QString cardCountLine(const InsightCard& card) {
  // A given risky count wins, even when it is zero; otherwise it is the sum, so 2 stopped, 1 asked
  // and 3 flagged make 6.
  std::int64_t risky = card.risky ? *card.risky : card.stopped + card.asked + card.flagged;
  return QString::fromStdString(S::v4CardLine(card.actions, risky, card.files));
}

GradeSeal::GradeSeal(const QString& grade, double size, QWidget* parent)
    : QWidget(parent), grade_(plainCut(grade)), size_(size) {
  // The widget rounds up to whole pixels while painting uses the exact size, so a seal of 54.5
  // gets 55 pixels and its ring is not cut off.
  setFixedSize(QSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size))));
  setAccessibleName(QStringLiteral("Grade ") + grade_);
}

QSize GradeSeal::sizeHint() const { return size(); }

void GradeSeal::paintEvent(QPaintEvent*) {
  bool gold = goldGrade(grade_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF frame(0, 0, size_, size_);
  p.setFont(systemFont(size_ * 0.5, QFont::Black, true));
  p.setPen(colour(gold ? P::accent : P::text, this));
  p.drawText(frame, Qt::AlignCenter | Qt::TextSingleLine, grade_);
  // A ring stroked inside the frame: its outer edge touches the frame.
  QPen pen(colour(gold ? P::goldEdge : P::cardStroke, this), 1.2, Qt::SolidLine, Qt::FlatCap,
           Qt::MiterJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Half of the 1.2 pen falls on either side of the path, hence the inset of 0.6.
  p.drawEllipse(frame.adjusted(0.6, 0.6, -0.6, -0.6));
}

namespace {
// A link-coloured button with an icon before its title. It calls the action without testing it, so
// the action must not be empty; ReportCardView checks that before creating one.
class RewindButton : public QAbstractButton {
 public:
  RewindButton(Action action, QWidget* parent) : QAbstractButton(parent) {
    setText(QString::fromUtf8(S::v4QuickRewind.data(), S::v4QuickRewind.size()));
    setFont(styleFont(TextStyle::callout, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action] { action(); });
  }
  QSize sizeHint() const override {
    // These sums must agree with paintEvent. At a font height of 16 the icon is 14 wide and the
    // title starts at 18, while the hint allows 20 plus the title's width, leaving 2 spare.
    QFontMetrics fm(font());
    return {fm.height() + 4 + fm.horizontalAdvance(text()), fm.height() + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = colour(P::link, this);
    QFontMetrics fm(font());
    int icon = fm.height() - 2;
    QPixmap pm = symbol("clock.arrow.circlepath", c, icon, devicePixelRatioF());
    // Without a pixmap the title keeps its place, as its offset comes from the font height.
    if (!pm.isNull()) p.drawPixmap(QPointF(0, 2 + (fm.height() - icon) / 2.0), pm);
    p.setPen(c);
    p.drawText(QRect(icon + 4, 2, width() - icon - 4, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};
}  // namespace

ReportCardView::ReportCardView(const InsightCard& card, Action onRewind, QWidget* parent)
    : Glass(16, false, parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(14);
  row->setAlignment(Qt::AlignTop);
  row->addWidget(new GradeSeal(QString::fromStdString(card.grade), 54, this), 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addWidget(new KitLabel(QString::fromStdString(card.name),
                                 styleFont(TextStyle::title3, QFont::DemiBold), P::text, 1.0,
                                 this));
  auto* verdict = new KitLabel(QString::fromStdString(card.verdict), styleFont(TextStyle::callout),
                               P::text, 0.85, this);
  verdict->setWordWrap(true);
  column->addWidget(verdict);
  // The sans face's digits all have one width, so counts line up from card to card.
  column->addWidget(new KitLabel(cardCountLine(card),
                                 systemFont(pointSize(TextStyle::caption), QFont::Normal, true),
                                 P::paused, 1.0, this));
  // The link needs both something to undo and an action to run. The action is tested before it is
  // moved away.
  if (card.canUndo > 0 && onRewind) {
    rewind_ = new RewindButton(std::move(onRewind), this);
    column->addWidget(rewind_);
  }
  row->addLayout(column, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace KestroveKit
