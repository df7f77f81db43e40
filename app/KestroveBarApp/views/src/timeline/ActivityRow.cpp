#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "KestroveBar/ScreenFiles.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "timeline/TimelineWidgets.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Kit = KestroveKit;
namespace Pal = KestroveKit::KestrovePalette;

namespace {

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont monoFont(int pixels) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(pixels);
  return f;
}

Kit::KitLabel* wrapping(const QString& text, QFont font, const Kit::Themed& colour,
                        bool selectable = false) {
  auto* label = new Kit::KitLabel(text, std::move(font), colour);
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The details box: label column 90 pt wide, values selectable and wrapping.
QWidget* detailsBox(const P::RecorderRow& row) {
  class Box : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      Kit::fillRounded(p, rect(), 8, Kit::colour(Pal::background, this));
      Kit::strokeRoundedInside(p, rect(), 8, Kit::colour(Pal::cardStroke, this), 1);
    }
  };
  auto* box = new Box;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(4);
  const QFont callout = Kit::styleFont(Kit::TextStyle::callout);
  for (const auto& line : TimelineText::details(row)) {
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    auto* label = new Kit::KitLabel(QString::fromStdString(line.label), callout, Pal::paused);
    label->setFixedWidth(90);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h->addWidget(label, 0, Qt::AlignTop);
    auto* value = wrapping(QString::fromStdString(line.value),
                           line.mono ? monoFont(Kit::pointSize(Kit::TextStyle::callout)) : callout,
                           Pal::text, true);
    h->addWidget(value, 1, Qt::AlignTop);
    column->addLayout(h);
  }
  return box;
}

}  // namespace

// ---- Headline ----

HighlightText::HighlightText(TimelineText::Headline headline, QFont font, QWidget* parent)
    : QWidget(parent), headline_(std::move(headline)), document_(new QTextDocument(this)) {
  document_->setDefaultFont(font);
  document_->setDocumentMargin(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::ClickFocus);
  QString all = QString::fromStdString(headline_.before);
  if (headline_.target) {
    all += QChar(0x2009) + QString::fromStdString(*headline_.target) + QChar(0x2009);
    all += QString::fromStdString(headline_.after);
  }
  setAccessibleName(all);
}

QString HighlightText::plainText() const {
  build();
  return document_->toPlainText();
}

void HighlightText::build() const {
  const Kit::Look look = Kit::lookOf(this);
  if (builtLook_ == look) return;
  builtLook_ = look;
  document_->clear();
  QTextCursor cursor(document_);
  QTextCharFormat plain;
  plain.setForeground(Kit::colour(Pal::text, this));
  cursor.insertText(QString::fromStdString(headline_.before), plain);
  if (headline_.target) {
    // The target is set apart by a text format, never by markup, whatever it holds.
    QTextCharFormat marked = plain;
    marked.setBackground(Kit::colour(Pal::accent, this, 0.18));
    cursor.insertText(QChar(0x2009) + QString::fromStdString(*headline_.target) + QChar(0x2009),
                      marked);
    cursor.insertText(QString::fromStdString(headline_.after), plain);
  }
}

int HighlightText::heightForWidth(int width) const {
  build();
  document_->setTextWidth(width);
  return static_cast<int>(std::ceil(document_->size().height()));
}

QSize HighlightText::sizeHint() const {
  build();
  document_->setTextWidth(std::max(width(), 200));
  return {static_cast<int>(std::ceil(document_->idealWidth())),
          static_cast<int>(std::ceil(document_->size().height()))};
}

QSize HighlightText::minimumSizeHint() const { return {60, heightForWidth(std::max(width(), 60))}; }

void HighlightText::paintEvent(QPaintEvent*) {
  build();
  document_->setTextWidth(width());
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, Kit::colour(Pal::text, this));
  if (anchor_ != position_) {
    QTextCursor selection(document_);
    selection.setPosition(anchor_);
    selection.setPosition(position_, QTextCursor::KeepAnchor);
    QAbstractTextDocumentLayout::Selection s;
    s.cursor = selection;
    s.format.setBackground(palette().highlight());
    s.format.setForeground(palette().highlightedText());
    context.selections.append(s);
  }
  document_->documentLayout()->draw(&p, context);
}

int HighlightText::hit(const QPointF& point) const {
  int at = document_->documentLayout()->hitTest(point, Qt::FuzzyHit);
  return std::max(0, at);
}

void HighlightText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  document_->setTextWidth(width());
  anchor_ = position_ = hit(event->position());
  update();
}

void HighlightText::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  position_ = hit(event->position());
  update();
}

void HighlightText::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) && anchor_ != position_) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(selectedText());
    return;
  }
  QWidget::keyPressEvent(event);
}

QString HighlightText::selectedText() const {
  QTextCursor selection(document_);
  selection.setPosition(anchor_);
  selection.setPosition(position_, QTextCursor::KeepAnchor);
  return selection.selectedText();
}

// ---- Pill ----

PillButton::PillButton(const QString& title, bool gold, QFont font, const Kit::Themed& colour,
                       QWidget* parent)
    : QAbstractButton(parent), gold_(gold), colour_(colour) {
  setText(Kit::plainCut(title));
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
  QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 2, fm.height() + 4};
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double base = gold_ ? 1.0 : 0.85;
  p.setPen(Kit::colour(colour_, this, base * (isEnabled() ? 1.0 : 0.5)));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- Card ----

ActivityRow::ActivityRow(P::RecorderRow row, KestroveBar::RecorderModel& model, TimelineSeams seams,
                         bool details, QWidget* parent)
    : Kit::Glass(14, TimelineText::highlighted(row.event), parent),
      row_(std::move(row)),
      model_(model),
      seams_(std::move(seams)),
      id_(row_.id()),
      highlighted_(TimelineText::highlighted(row_.event)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  const auto& e = row_.event;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(18, 18, 18, 18);
  column_->setSpacing(0);

  // The strip carries its own gap below it, so a card without a screenshot has none.
  strip_ = new ScreenshotStrip(e, seams_, this);
  column_->addWidget(strip_);

  auto* body = new QVBoxLayout;
  body->setSpacing(9);
  body->setContentsMargins(0, 0, 0, 0);
  column_->addLayout(body);

  auto* tagLine = new QHBoxLayout;
  tagLine->setSpacing(6);
  QFont tagFont = Kit::systemFont(12, QFont::DemiBold);
  tagFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
  auto* tag = new Kit::KitLabel(QString::fromStdString(TimelineText::tag(row_)), tagFont,
                                highlighted_ ? Pal::accent : Pal::paused);
  tag->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  tag->setMinimumWidth(0);
  tagLine->addWidget(tag, 1, Qt::AlignBaseline);
  tagLine->addSpacing(8);
  age_ = new Kit::KitLabel("", Kit::systemFont(13), Pal::paused);
  age_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tagLine->addWidget(age_, 0, Qt::AlignBaseline);
  body->addLayout(tagLine);

  body->addWidget(
      new HighlightText(TimelineText::headline(e), Kit::systemFont(17, QFont::Bold, true)));

  if (e.place) {
    body->addWidget(wrapping(QString::fromStdString(UI::v3InPlace(*e.place)), Kit::systemFont(14),
                             Pal::paused));
  }
  if (auto why = TimelineText::reason(e)) {
    body->addWidget(
        wrapping(QString::fromStdString(*why), Kit::systemFont(14, QFont::DemiBold), Pal::accent));
  }
  outcome_ = wrapping("", Kit::systemFont(14), Pal::text);
  outcome_->hide();
  body->addWidget(outcome_);

  auto* actionHolder = new QWidget;
  actions_ = new QHBoxLayout(actionHolder);
  actions_->setContentsMargins(0, 2, 0, 0);
  actions_->setSpacing(16);
  body->addWidget(actionHolder);

  details_ = nullptr;
  buildPills();
  if (details) setDetailsOpen(true);
  refresh();
}

QLabel* ActivityRow::outcome() const { return outcome_->isHidden() ? nullptr : outcome_; }

void ActivityRow::buildPills() {
  const bool busy = model_.busy().contains(id_);
  if (builtBusy_ == busy) return;
  builtBusy_ = busy;
  while (auto* item = actions_->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  pillButtons_.clear();
  seeScreenshot_ = nullptr;
  const QFont pillFont = Kit::systemFont(13, QFont::Bold);
  for (const auto& pill : TimelineText::buttons(row_.event)) {
    if (pill.isText) {
      actions_->addWidget(
          new Kit::KitLabel(QString::fromStdString(pill.title), pillFont, Pal::paused));
      continue;
    }
    auto* button =
        new PillButton(QString::fromStdString(pill.title), pill.gold, pillFont, Pal::text);
    button->setToolTip(QString::fromStdString(pill.help.empty() ? pill.title : pill.help));
    button->setEnabled(!busy);
    QObject::connect(button, &QAbstractButton::clicked, this, [this, pill] {
      if (model_.busy().contains(id_)) return;
      model_.act(row_, pill.verb, pill.value, pill.kind, pill.done);
    });
    actions_->addWidget(button);
    pillButtons_.push_back(button);
  }
  if (KestroveBar::ScreenFiles::url(seams_.screensFolder(), row_.event, false)) {
    auto event = row_.event;
    auto seams = seams_;
    seeScreenshot_ = new Kit::WordButton(qs(UI::v5SeeScreenshot), true,
                                         [event, seams] { ScreenshotStrip::open(event, seams); });
    actions_->addWidget(seeScreenshot_);
  }
  auto* detailsButton = new PillButton(qs(UI::v3Details), true, pillFont, Pal::paused);
  QObject::connect(detailsButton, &QAbstractButton::clicked, this,
                   [this] { setDetailsOpen(!detailsOpen()); });
  actions_->addWidget(detailsButton);
  actions_->addStretch(1);
}

void ActivityRow::setDetailsOpen(bool open) {
  detailsOpenFlag_ = open;
  if (open && !details_) {
    details_ = detailsBox(row_);
    auto* spacer = new QWidget;
    spacer->setFixedHeight(9);
    details_->setProperty("gap", QVariant::fromValue<QObject*>(spacer));
    column_->addWidget(spacer);
    column_->addWidget(details_);
  }
  if (details_) {
    details_->setVisible(open);
    if (auto* gap = qobject_cast<QWidget*>(details_->property("gap").value<QObject*>())) {
      gap->setVisible(open);
    }
  }
}

void ActivityRow::refresh() {
  age_->setText(QString::fromStdString(P::RecorderText::ago(row_.event.unix, seams_.clock->now())));
  buildPills();
  const auto& messages = model_.rowMessage();
  if (auto found = messages.find(id_); found != messages.end()) {
    outcome_->setFont(Kit::systemFont(14, QFont::DemiBold));
    outcome_->setColour(model_.failed().contains(id_) ? Pal::notProtected : Pal::text);
    outcome_->setText(QString::fromStdString(found->second));
    outcome_->show();
  } else if (row_.event.undoNote && !row_.canUndo()) {
    outcome_->setFont(Kit::systemFont(14));
    outcome_->setColour(Pal::paused);
    outcome_->setText(QString::fromStdString(*row_.event.undoNote));
    outcome_->show();
  } else {
    outcome_->hide();
  }
}

}  // namespace KestroveViews
