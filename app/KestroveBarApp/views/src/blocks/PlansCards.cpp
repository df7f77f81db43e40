/*
 * Builds the cards that compare the plans, list features that are not available and fold extra
 * content away. Small helpers make the rows, painted buttons and glass columns, and three public
 * widgets assemble them in their constructors. Links are opened through open(), which goes by way
 * of the store's desktop and does nothing once the store is gone. After construction only
 * AdvancedBlock changes its own state, through setExpanded().
 */
#include "KestroveViews/PlansCards.hpp"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "BlockSymbols.hpp"
#include "BlockText.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/Flags.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::KitLabel;
using KestroveKit::TextStyle;

namespace PlansTexts {
const std::vector<std::string_view>& freeLines() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const std::vector<std::string_view> lines{
      "Stops risky actions", "Phone alerts and ask-me-first", "Undo and Rewind up to 7 days",
      "Report cards and Your week", UI::forDesktop("Every Mac you own")};
  return lines;
}
}  // namespace PlansTexts

namespace {

// A symbol followed by a text, as one row.
QWidget* labelRow(std::string_view symbol, const QString& text, QFont font,
                  const KestroveKit::Themed& colour, double opacity, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  // The symbol's side is the font height less 2, so it grows with the text beside it.
  line->addWidget(
      new blocks::BlockSymbol(symbol, colour, QFontMetrics(font).height() - 2, opacity, row), 0,
      Qt::AlignVCenter);
  auto* label = new KitLabel(text, font, colour, opacity, row);
  label->setWordWrap(true);
  line->addWidget(label, 1, Qt::AlignVCenter);
  return row;
}

// A button whose face is a symbol and a text in one colour.
class LabelButton : public QAbstractButton {
 public:
  LabelButton(std::string_view symbol, const QString& text, QFont font,
              const KestroveKit::Themed& colour, std::function<void()> action, QWidget* parent)
      : QAbstractButton(parent), symbol_(symbol), colour_(colour) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, std::move(action));
  }
  QSize sizeHint() const override {
    // The 6 is the gap that paintEvent() leaves between symbol and text, so the two change
    // together. A font height of 16 and a text 100 wide give 122 x 20; the symbol takes 14, the
    // text starts at 20 and 2 are left over.
    const QFontMetrics fm(font());
    return {fm.height() + 6 + fm.horizontalAdvance(text()), fm.height() + 4};
  }
  void setSymbol(std::string_view symbol) {
    // Copied into a string of its own, because the caller's view need not outlive this call while
    // painting happens later.
    symbol_ = std::string(symbol);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor ink = KestroveKit::colour(colour_, this);
    const double side = QFontMetrics(font()).height() - 2;
    blocks::drawSymbol(p, symbol_, QRectF(0, (height() - side) / 2, side, side), ink);
    p.setFont(font());
    p.setPen(ink);
    p.drawText(QRect(static_cast<int>(side) + 6, 0, width(), height()), Qt::AlignVCenter, text());
  }

 private:
  std::string symbol_;
  KestroveKit::Themed colour_;
};

// The crown, painted with a top-to-bottom accent gradient.
class Crown : public QWidget {
 public:
  explicit Crown(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Sized in physical pixels and tagged with the ratio, so the crown stays sharp: at ratio 2 it
    // is 44 x 44 pixels, while drawing still uses 22 x 22 coordinates.
    QImage shape(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(devicePixelRatioF());
    shape.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image is drawn onto the widget below.
      QPainter sp(&shape);
      blocks::drawSymbol(sp, "crown.fill", QRectF(rect()), Qt::black);
      // From here on only the coverage of the symbol counts: SourceIn replaces its black with the
      // fill and leaves the pixels around it transparent.
      sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
      QLinearGradient fade(0, 0, 0, height());
      fade.setColorAt(0, KestroveKit::colour(Pal::accent, this));
      fade.setColorAt(1, KestroveKit::colour(Pal::accent, this));
      sp.fillRect(rect(), fade);
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), shape);
  }
};

// A capsule filled with the card-stroke colour.
class Capsule : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KestroveKit::colour(Pal::cardStroke, this));
    // Half the height as radius gives fully round ends at any size.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

// The business contact address: the mail link's address without its query.
QString contactAddress(const QUrl& mail) { return mail.isValid() ? mail.path() : QString(); }

// The QPointer turns null when the store is destroyed, so a click on a card that outlives it has
// no effect. A store without a desktop and an invalid link are ignored in the same way.
void open(const QPointer<KestroveBar::KestroveStore>& store, const QUrl& url) {
  if (!store || !store->desktop() || !url.isValid()) return;
  store->desktop()->openUrl(url.toString().toStdString());
}

// Returns the glass for the caller to place and passes its inner layout out through the last
// argument for the rows. The top-left alignment keeps the rows together at the top when a
// neighbouring column is taller.
QWidget* column(bool glow, QWidget* parent, QVBoxLayout** layout) {
  auto* glass = new KestroveKit::Glass(14, glow, parent);
  auto* inner = new QVBoxLayout(glass);
  inner->setContentsMargins(14, 14, 14, 14);
  inner->setSpacing(8);
  inner->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  glass->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  *layout = inner;
  return glass;
}

}  // namespace

// ---- PlansCard ----

PlansCard::PlansCard(KestroveBar::KestroveStore& store, QWidget* parent)
    : PlansCard(store, TessivaLinks::businessMail(), parent) {}

// The other constructor passes the configured link. Taking it as an argument here lets a caller
// build the card with or without the business column.
PlansCard::PlansCard(KestroveBar::KestroveStore& store, const QUrl& businessMail, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new KestroveKit::Glass(16, false, this);
  outer->addWidget(card);
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(14);
  stack->addWidget(new KitLabel(qs(PlansTexts::title),
                                KestroveKit::styleFont(TextStyle::title2, QFont::DemiBold),
                                Pal::text, 1.0, card));

  auto* columns = new QHBoxLayout;
  columns->setSpacing(12);
  QVBoxLayout* freeList = nullptr;
  freeColumn_ = column(true, card, &freeList);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->addWidget(new KestroveKit::GoldText(qs(PlansTexts::free), 22, QFont::Bold, freeColumn_));
  heading->addWidget(new Crown(freeColumn_));
  heading->addStretch(1);
  freeList->addLayout(heading);
  for (auto line : PlansTexts::freeLines()) {
    // Records each line as it is added, so freeLinesShown() reports what the card holds.
    freeLines_ << qs(line);
    freeList->addWidget(labelRow("checkmark", qs(line), KestroveKit::styleFont(TextStyle::callout),
                                 Pal::text, 0.85, freeColumn_));
  }
  // The click handlers capture this guard by value and not the store reference, since they live as
  // long as their buttons and the store may not.
  QPointer<KestroveBar::KestroveStore> guard(&store);
  // Both columns get the same stretch, so they share the width equally, and the free column takes
  // all of it when it stands alone.
  columns->addWidget(freeColumn_, 1);
  // The business column offers to write to the maker: without a configured address it would
  // promise a contact it cannot give, so it is left out.
  if (!businessMail.isEmpty()) {
    QVBoxLayout* businessList = nullptr;
    businessColumn_ = column(false, card, &businessList);
    businessList->addWidget(new KitLabel(qs(PlansTexts::business),
                                         KestroveKit::systemFont(22, QFont::Bold, true), Pal::text,
                                         1.0, businessColumn_));
    auto* body =
        new KitLabel(qs(PlansTexts::businessBody), KestroveKit::styleFont(TextStyle::callout),
                     Pal::text, 0.9, businessColumn_);
    body->setWordWrap(true);
    businessList->addWidget(body);
    // The face shows the bare address, while a click opens the whole link with its query.
    contact_ = new LabelButton(
        "envelope.fill", contactAddress(businessMail),
        KestroveKit::styleFont(TextStyle::callout, QFont::DemiBold), Pal::link,
        [guard, businessMail] { open(guard, businessMail); }, businessColumn_);
    businessList->addWidget(contact_, 0, Qt::AlignLeft);
    columns->addWidget(businessColumn_, 1);
  }
  stack->addLayout(columns);

  auto* footer = new QHBoxLayout;
  auto* note = new KitLabel(qs(PlansTexts::note), KestroveKit::styleFont(TextStyle::callout),
                            Pal::paused, 1.0, card);
  note->setWordWrap(true);
  footer->addWidget(note, 1, Qt::AlignVCenter);
  // The website link is read at the moment of the click, unlike the mail link, which is fixed when
  // the card is built.
  learnMore_ = new KestroveKit::TextButton(
      qs(PlansTexts::learnMore), KestroveKit::styleFont(TextStyle::callout, QFont::DemiBold),
      Pal::link, 1.0, false, [guard] { open(guard, TessivaLinks::website()); }, card);
  footer->addWidget(learnMore_, 0, Qt::AlignVCenter);
  stack->addLayout(footer);
}

QStringList PlansCard::freeLinesShown() const { return freeLines_; }

// ---- AdvancedProtectionCard ----

AdvancedProtectionCard::AdvancedProtectionCard(QWidget* parent) : QWidget(parent) {
  // Filled first, without a parent, and handed to the GoldCard at the end.
  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->addWidget(new KitLabel(qs(UI::comingSoonApple),
                                KestroveKit::styleFont(TextStyle::subheadline, QFont::DemiBold),
                                Pal::text, 1.0, content));
  // One row per gated feature, with title and reason on the left and badge and switch on the
  // right. An empty list leaves just the heading and the closing line.
  for (const auto& feature : KestroveProtocol::FeatureFlags::gatedFeatures()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KitLabel(qs(feature.title),
                                  KestroveKit::styleFont(TextStyle::body, QFont::Medium), Pal::text,
                                  1.0, content));
    texts->addWidget(new KestroveKit::WhyLine(qs(feature.why), content));
    row->addLayout(texts, 1);
    auto* badge = new Capsule(content);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(8, 2, 8, 2);
    badgeLayout->addWidget(new KitLabel(qs(UI::flagUnavailable),
                                        KestroveKit::styleFont(TextStyle::caption, QFont::DemiBold),
                                        Pal::paused, 1.0, badge));
    row->addWidget(badge, 0, Qt::AlignVCenter);
    // Bound to off, whatever the person does: never enabled.
    auto* toggle = new KestroveKit::Switch({}, content);
    toggle->setChecked(false);
    toggle->setEnabled(false);
    toggle->setFocusPolicy(Qt::NoFocus);
    toggle->setAccessibleName(qs(feature.title));
    // Disabling blocks the mouse and keyboard but not setChecked() from code, so a switch turned
    // on is put back at once. The nested call emits toggled(false), which the handler ignores, so
    // it does not loop.
    connect(toggle, &QAbstractButton::toggled, toggle, [toggle](bool on) {
      if (on) toggle->setChecked(false);
    });
    switches_.push_back(toggle);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    stack->addLayout(row);
  }
  stack->addWidget(new KestroveKit::WhyLine(qs(UI::flagsBody), content));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new KestroveKit::GoldCard(false, content, this));
}

// ---- AdvancedBlock ----

AdvancedBlock::AdvancedBlock(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  // The lambda reads expanded_ at the time of the click, so each click flips the current state,
  // including one set from outside.
  toggle_ = new LabelButton(
      "chevron.right", qs(UI::advanced), KestroveKit::styleFont(TextStyle::caption), Pal::paused,
      [this] { setExpanded(!expanded_); }, this);
  stack->addWidget(toggle_, 0, Qt::AlignLeft);
  // The content arrives ready-made; becoming its parent makes this block its owner.
  content_->setParent(this);
  // Child widgets without a font of their own inherit this one.
  content_->setFont(KestroveKit::styleFont(TextStyle::caption));
  stack->addWidget(content_);
  // An explicit hide, so showing the block does not bring the content up with it. It matches the
  // closed chevron the button starts with.
  content_->setVisible(false);
}

// Flag, visibility and chevron change together here. Hiding the content elsewhere would leave
// expanded_ behind, and the next click would seem to do nothing.
void AdvancedBlock::setExpanded(bool on) {
  expanded_ = on;
  content_->setVisible(on);
  // The cast holds because the constructor stores a LabelButton in toggle_.
  static_cast<LabelButton*>(toggle_)->setSymbol(on ? "chevron.down" : "chevron.right");
}

}  // namespace KestroveViews
