/*
 * Builds the weekly report page, plus the small brand marks and the tile icon used in its header.
 * The page keeps one scrolled column and fills it from the insights model. Showing the page asks
 * the model to load, and the model's change signal leads to a rebuild when the data differs. The
 * copy and share buttons render a separate card, keep the outcome in the view's fields and
 * rebuild, so the new widgets can show it.
 */
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveKit/Sharer.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "surfaces/Bridge.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews {

namespace K = KestroveKit;
namespace KP = KestroveKit::KestrovePalette;
namespace S = KestroveProtocol::UIStrings;
using surfaces::qs;

// ---- Week page ----

WeekView::WeekView(KestroveStore& store, InsightsModel& model, QWidget* parent)
    : QWidget(parent), store_(store), model_(model) {
  setObjectName("WeekView");
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget();
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(28, 28, 28, 28);
  column_->setSpacing(20);
  frame->addWidget(new K::FillScroll(content, this));
  attachQuickSheets(this, model_);
  // A change signal that brings equal data leaves the widgets alone. The built flag tells a page
  // built for empty data from one not built yet, as both would compare equal to an empty model.
  connect(&model_, &InsightsModel::changed, this, [this] {
    if (!built_ || builtFor_ != model_.data()) rebuild();
  });
  rebuild();
}

void WeekView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.load(true);
}

// Clears the column and fills it again from the model's present data. It also runs from the click
// handlers of buttons that sit in this column, so those handlers touch only the view's fields and
// call it last. Whatever must outlive a rebuild, such as the copied state and the share note, has
// to be a field and not widget state.
void WeekView::rebuild() {
  built_ = true;
  builtFor_ = model_.data();
  surfaces::clearLayout(column_);
  QWidget* host = column_->parentWidget();
  const auto& data = model_.data();

  // The row has no parent until it is added to the column below; its widgets are given the host as
  // parent from the start.
  auto* header = new QHBoxLayout();
  header->setSpacing(14);
  header->addWidget(new TileIcon("week", "chart.bar", 40, host));
  auto* title = new K::GoldText(qs(S::v4WeekTitle), 40, QFont::Bold, host);
  // Beside the copy and share buttons the title may need two lines; it is never cut.
  title->setWordWrap(true);
  header->addWidget(title, 1);
  if (data) {
    auto* copy = new K::TextButton(qs(copied_ ? S::v4Copied : S::v4CopyImage),
                                   K::styleFont(K::TextStyle::callout, QFont::DemiBold), KP::link,
                                   1.0, false, nullptr, host);
    copy->setObjectName("copyImage");
    connect(copy, &QAbstractButton::clicked, this, [this] {
      bool ok = false;
      // The card is made without a parent, so this handler must dispose of it. If no card can be
      // made, the result stays false and the label goes back to the copy wording.
      if (QWidget* card = makeView("week-share-card", store_, nullptr)) {
        ok = K::Sharer::copy(card);
        card->deleteLater();
      }
      copied_ = ok;
      rebuild();
    });
    header->addWidget(copy);
    auto* share = new BigButton(qs(S::v4Share), "square.and.arrow.up", BigButton::Style::gold,
                                false, nullptr, host);
    share->setObjectName("share");
    share->setFixedWidth(150);
    connect(static_cast<QAbstractButton*>(share), &QAbstractButton::clicked, this, [this] {
      auto* desktop = surfacesDesktop();
      QWidget* card = makeView("week-share-card", store_, nullptr);
      // Stays at its default when the card or the desktop is missing, and the note is then made
      // from that default.
      K::ShareResult shared;
      if (card && desktop) shared = K::Sharer::share(card, "My week with AI", *desktop);
      if (card) card->deleteLater();
      shareNote_ = K::Sharer::note(shared);
      rebuild();
    });
    header->addWidget(share);
  }
  column_->addLayout(header);
  if (data && shareNote_) {
    auto* note = new K::KitLabel(qs(*shareNote_), K::styleFont(K::TextStyle::callout), KP::paused,
                                 1.0, host);
    note->setObjectName("shareNote");
    note->setWordWrap(true);
    column_->addWidget(note);
  }

  auto* headline = new K::KitLabel(qs(data ? data->headline : std::string(S::v4NoAgentsYet)),
                                   K::systemFont(16), KP::text, 0.8, host);
  headline->setObjectName("headline");
  headline->setWordWrap(true);
  column_->addWidget(headline);
  // An undo cut short is said until it is finished, as the command line says it.
  if (data && data->cutShort) {
    for (const std::string& said : *data->cutShort) {
      auto* line = new K::KitLabel(qs(said), K::systemFont(13), KP::text, 0.8, host);
      line->setObjectName("cutShort");
      line->setWordWrap(true);
      column_->addWidget(line);
    }
  }

  for (const char* place : {"week-figures", "week-save"}) {
    // A view that cannot be made is left out, and the rest of the page still builds.
    if (QWidget* piece = makeView(place, store_, host)) column_->addWidget(piece);
  }

  column_->addWidget(new K::SectionLabel(qs(S::v4ReportCards).toUpper(), false, host));
  // Three outcomes: agents and a view give the cards; agents without a view leave the heading
  // alone; no data or an empty agent list gives the note. With no data at all, the same sentence
  // therefore stands both as headline and here.
  QWidget* cards = nullptr;
  if (data && !data->agents.empty()) cards = makeView("week-cards", store_, host);
  if (!data || data->agents.empty()) {
    auto* none = new K::KitLabel(qs(S::v4NoAgentsYet), K::styleFont(K::TextStyle::callout),
                                 KP::paused, 1.0, host);
    none->setObjectName("noAgents");
    none->setWordWrap(true);
    column_->addWidget(none);
  } else if (cards) {
    column_->addWidget(cards);
  }
  column_->addWidget(new SimpleFooter(host));
  column_->addStretch(1);
  // Must follow the last addition: a child created under a parent that is already visible starts
  // hidden, which is the case when the page rebuilds while open.
  surfaces::showAdded(host);
}

// ---- Marks ----

MadeInJapanMark::MadeInJapanMark(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  // Looks up its colour at each paint instead of storing it. The square 5 by 5 size set below
  // makes the ellipse a circle.
  class Dot : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(K::colour(KP::accent, this));
      p.drawEllipse(rect());
    }
  };
  auto* dot = new Dot(this);
  dot->setFixedSize(5, 5);
  row->addWidget(dot, 0, Qt::AlignVCenter);
  auto* line = new K::KitLabel(qs(S::madeInJapan), K::styleFont(K::TextStyle::caption2), KP::paused,
                               1.0, this);
  row->addWidget(line);
  // One element for assistive tools: the children are not reached.
  setAccessibleName(qs(S::madeInJapan));
  dot->setAccessibleName(QString());
  line->setAccessibleName(QString());
  // Keeps the mark at its content's size: a text 60 wide gives 5 + 5 + 60 = 70.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

BrandLockup::BrandLockup(double size, bool showWordmark, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  QFont name = K::systemFont(size, QFont::Bold, true);
  // Absolute spacing is in pixels, so the gap stays 0.8 whether the size is 20 or 40.
  name.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  auto* product = new K::KitLabel(qs(S::product), name, KP::text, 1.0, this);
  product->setObjectName("product");
  column->addWidget(product, 0, Qt::AlignLeft);
  if (showWordmark) {
    auto* tagline = new K::KitLabel(qs(S::wordmark), K::styleFont(K::TextStyle::caption),
                                    KP::paused, 1.0, this);
    tagline->setObjectName("wordmark");
    column->addWidget(tagline, 0, Qt::AlignLeft);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

TileIcon::TileIcon(const std::string& name, const std::string& fallback, double size,
                   QWidget* parent)
    : QWidget(parent) {
  // Rounds up so that a fractional size is not clipped: 22.5 gives a side of 23, while 40 stays
  // 40.
  int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(surfaces::mediaView("icon-" + name, QString(), fallback, 1.0, this));
  // Decoration only: assistive tools skip it.
  setAccessibleName(QString());
  // Clicks on the icon, its child view included, go to the widget beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace KestroveViews
