/*
 * Builds the main window and keeps it in step with the store: a change signal leads to sync, which
 * rebuilds the whole content when the mode changes and just the page when the page changes. The
 * modes are onboarding, consent and normal; the normal one has a sidebar, a page slot and a ticker
 * under the page. Page views come from the view registry by name, with a bare title as the last
 * resort. Sizes are set by hand from the window's size, so each rebuild must end in layoutColumns.
 * The home page runs a similar sync of its own to switch between its plain view, a blocked action
 * and the receipt.
 */
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include "KestroveBar/UserDefaults.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/Flags.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "blocks/BlockSymbols.hpp"
#include "surfaces/Bridge.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews {

namespace K = KestroveKit;
namespace KP = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;
using surfaces::qs;

namespace {
constexpr int kSidebarWidth = 220;
constexpr int kTopMargin = 10;
// Height held back from the page so the ticker below it stays in view; layoutColumns subtracts it.
constexpr int kTickerHeight = 35;
}  // namespace

QString navTitle(KestrovePage page) {
  switch (page) {
    case KestrovePage::home:
      return qs(S::v3Home);
    case KestrovePage::activity:
    case KestrovePage::log:
      return qs(S::v3Activity);
    case KestrovePage::timeline:
      return qs(S::v3Timeline);
    case KestrovePage::settings:
      return qs(S::v3Settings);
    case KestrovePage::rules:
      return qs(S::v2NavRules);
    case KestrovePage::doctor:
      return qs(S::v2NavAgents);
    case KestrovePage::phone:
      return qs(S::v3Phone);
    case KestrovePage::week:
      return qs(S::v4Week);
    default:
      return qs(S::pageTitle(page));
  }
}

std::string navSymbol(KestrovePage page) {
  switch (page) {
    case KestrovePage::home:
      return "house";
    case KestrovePage::activity:
    case KestrovePage::log:
    case KestrovePage::timeline:
      return "square.grid.2x2";
    case KestrovePage::settings:
      return "gearshape";
    case KestrovePage::phone:
      return "iphone";
    case KestrovePage::week:
      return "chart.bar";
    default:
      return std::string(P::symbolName(page));
  }
}

// Registry names for a page, in order of preference: buildPage takes the first one that yields a
// view. Order therefore matters. The log page, for instance, falls back to "simple-activity" only
// when "log" gives nothing.
std::vector<std::string> pagePlaces(KestrovePage page) {
  switch (page) {
    case KestrovePage::home:
    case KestrovePage::onboarding:
    case KestrovePage::install:
      return {"home"};
    case KestrovePage::activity:
    case KestrovePage::timeline:
      return {"activity", "timeline"};
    case KestrovePage::protection:
    case KestrovePage::folders:
      return {"folders", "protection"};
    case KestrovePage::log:
      return {"log", "simple-activity"};
    default:
      return {std::string(P::rawValue(page))};
  }
}

// ---- Navigation button ----

NavButton::NavButton(KestroveStore& store, KestrovePage page, QWidget* parent)
    : QAbstractButton(parent), store_(store), page_(page) {
  setText(navTitle(page));
  setAccessibleName(text());
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Closing comes before the page switch and also happens when this button's page is already
    // shown. That way a click on Home with the receipt open leads back to the plain home view,
    // which the page number alone would not bring about.
    surfaces::closeDetailAndReceipt(store_);
    store_.setPage(page_);
  });
}

// Read from the store each time and not cached, so a button needs a repaint, not a state change,
// when the page moves; sync does this.
bool NavButton::selected() const { return store_.page() == page_; }

QSize NavButton::sizeHint() const {
  // Measured in the heaviest weight paintEvent uses, so the title still fits when the button
  // becomes selected. The width is margin 10, symbol box 20, gap 11, text, margin 10: a text of 80
  // gives 131. The height is at least 40.
  QFontMetrics fm(K::systemFont(15, QFont::Black, true));
  return {10 + 20 + 11 + fm.horizontalAdvance(text()) + 10, std::max(40, fm.height() + 18)};
}

void NavButton::paintEvent(QPaintEvent*) {
  bool on = selected();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF frame = rect();
  if (on) {
    K::fillRounded(p, frame, 9, K::colour(KP::goldGlass, this));
    K::strokeRoundedInside(p, frame, 9, K::colour(KP::goldEdge, this), 1.5);
  }
  QColor symbolColour = on ? K::colour(KP::accent, this) : K::colour(KP::text, this, 0.6);
  QPixmap pm = surfaces::surfaceSymbol(navSymbol(page_), symbolColour, 14, devicePixelRatioF());
  int x = 10;
  // The symbol is centred in a box 20 wide, so titles line up at x = 41 whatever the symbol's
  // width, and also when there is no symbol at all.
  if (!pm.isNull()) {
    QSizeF size = pm.deviceIndependentSize();
    p.drawPixmap(QPointF(x + (20 - size.width()) / 2, (height() - size.height()) / 2), pm);
  }
  x += 20 + 11;
  p.setFont(K::systemFont(15, on ? QFont::Black : QFont::DemiBold, true));
  p.setPen(K::colour(KP::text, this, on ? 1.0 : 0.82));
  p.drawText(QRect(x, 0, width() - x - 10, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- Main window ----

namespace {
// The title shown for a page nobody has built yet.
QWidget* titleOnly(KestrovePage page, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(28, 28, 28, 28);
  column->addWidget(new K::GoldText(qs(S::pageTitle(page)), 28, QFont::Bold, box));
  column->addStretch(1);
  return box;
}
}  // namespace

MainWindowView::MainWindowView(KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("MainWindowView");
  backdrop_ = new K::PremiumBackdrop(this);
  auto* dust = new K::GoldDustLayer(false, this);
  dust->setAttribute(Qt::WA_TransparentForMouseEvents);
  dust_ = dust;
  attachQuickSheets(this, InsightsModel::shared());
  // Passing this as the context ends the connection when the view is destroyed. The signal reports
  // only later changes, so the direct call after it builds the first content.
  connect(&store_, &KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// Asks the top-level window, because being minimised is a state of the window and not of this
// child widget.
bool MainWindowView::sceneActive() const {
  QWidget* top = window();
  return top->isVisible() && !top->isMinimized();
}

// The pages' scroll containers follow the store's scroll self-check and capture offset; the
// sidebar follows the self-check only.
void MainWindowView::syncScroll() {
  K::ScrollControl control{store_.scrollProbeTick(), store_.scrollProbeOverflow(),
                           store_.scrollCaptureY()};
  auto apply = [](QWidget* root, const K::ScrollControl& c) {
    if (!root) return;
    for (QScrollArea* area : root->findChildren<QScrollArea*>()) {
      auto* fill = dynamic_cast<K::FillScroll*>(area);
      if (!fill) continue;
      const auto& now = fill->control();
      // sync runs on every store change, so a container is touched only when one of its three
      // values really differs.
      if (now.tick != c.tick || now.overflow != c.overflow || now.captureY != c.captureY) {
        fill->setControl(c);
      }
    }
  };
  apply(page_, control);
  if (auto* side = dynamic_cast<K::FillScroll*>(sidebarColumn_)) {
    // setControl replaces all three values together, so the sidebar's own capture offset is
    // carried over instead of the page's.
    K::ScrollControl sideControl{control.tick, control.overflow, side->control().captureY};
    const auto& now = side->control();
    if (now.tick != sideControl.tick || now.overflow != sideControl.overflow) {
      side->setControl(sideControl);
    }
  }
}

void MainWindowView::sync() {
  // Done before any early return, since the scroll values can change while mode and page stay the
  // same. A page built further down gets them from buildPage.
  syncScroll();
  // Onboarding wins when both flags are set; consent shows once onboarding is over.
  Mode mode = store_.showOnboarding()       ? Mode::onboarding
              : store_.showConnectConsent() ? Mode::consent
                                            : Mode::normal;
  if (mode != mode_) {
    mode_ = mode;
    buildContent();
    // buildContent has already built the current page in normal mode, so going on to the page
    // check would add nothing.
    return;
  }
  if (mode == Mode::normal && shownPage_ != store_.page()) {
    buildPage();
    // The highlight is worked out while painting, so both the old and the new button must be
    // repainted.
    for (auto* b : nav_) b->update();
  }
}

void MainWindowView::buildContent() {
  if (content_) {
    content_->hide();
    // The change may come from a click on a widget inside this content, whose handler is still
    // running. deleteLater keeps that widget alive until control is back in the event loop, and
    // hide takes the old content off the screen meanwhile.
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  // These refer to widgets inside the content just retired. Null also tells syncScroll,
  // layoutColumns and changeEvent that the current mode has no such part, so the onboarding and
  // consent branch relies on this reset.
  nav_.clear();
  page_ = nullptr;
  pageContent_ = nullptr;
  pageColumn_ = nullptr;
  sidebarColumn_ = nullptr;
  ticker_ = nullptr;
  shownPage_.reset();
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (*mode_ == Mode::onboarding || *mode_ == Mode::consent) {
    const char* place = *mode_ == Mode::onboarding ? "onboarding" : "consent";
    QWidget* view = makeView(place, store_, content_);
    if (!view)
      view = titleOnly(*mode_ == Mode::onboarding ? KestrovePage::onboarding : KestrovePage::home,
                       content_);
    row->addWidget(view);
  } else {
    auto* sidebar = buildSidebar();
    auto* scroll = new K::FillScroll(sidebar, content_);
    sidebarColumn_ = scroll;
    scroll->setFixedWidth(kSidebarWidth);
    row->addWidget(scroll, 0, Qt::AlignTop);
    row->addWidget(new K::Hairline(content_, true));
    pageColumn_ = new QWidget(content_);
    auto* column = new QVBoxLayout(pageColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The page has a layout of its own inside the column, so buildPage can empty and refill it
    // while the ticker below stays in place.
    pageSlot_ = new QVBoxLayout();
    pageSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(pageSlot_);
    auto* ticker = new K::PrivacyTicker(true, pageColumn_);
    ticker_ = ticker;
    auto* tickerRow = new QHBoxLayout();
    tickerRow->setContentsMargins(28, 0, 28, 0);
    tickerRow->addWidget(ticker);
    column->addLayout(tickerRow);
    column->addStretch(1);
    row->addWidget(pageColumn_, 1, Qt::AlignTop);
    buildPage();
  }
  layoutColumns();
  content_->show();
  surfaces::showAdded(content_);
  // Both layers go behind the new content, and the order counts: the backdrop is lowered last and
  // so ends up at the very bottom, with the dust drawn over it.
  dust_->lower();
  backdrop_->lower();
}

QWidget* MainWindowView::buildSidebar() {
  auto* sidebar = new QWidget();
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(4);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(6, 14, 6, 22);
  header->setSpacing(9);
  header->addWidget(surfaces::productMark(28, false, KP::accent, sidebar));
  auto* name = new K::GoldText(qs(S::product), 15, QFont::Bold, sidebar);
  // The name is never cut; the tag gives way first when the column is narrow.
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  name->setMinimumWidth(name->sizeHint().width());
  header->addWidget(name);
  auto* tag = surfaces::betaTag(sidebar);
  tag->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  tag->setMinimumWidth(0);
  header->addWidget(tag, 1);
  column->addLayout(header);

  // Buttons are also remembered in nav_ so that sync can repaint them; the list is cleared before
  // each rebuild, as the buttons go with the old sidebar.
  for (KestrovePage page : P::KestrovePages::v3SidebarPages()) {
    auto* button = new NavButton(store_, page, sidebar);
    nav_.push_back(button);
    column->addWidget(button);
  }

  // The flag is read while the sidebar is built, so a later change shows only after the next
  // rebuild of the content.
  KestroveBar::UserDefaults defaults(store_.env());
  if (P::SimpleFlags::talkPreview(defaults)) {
    auto* talk = new QWidget(sidebar);
    talk->setObjectName("talkPreview");
    auto* line = new QHBoxLayout(talk);
    line->setContentsMargins(10, 10, 10, 10);
    line->setSpacing(8);
    line->addWidget(new blocks::BlockSymbol("bubble.left.and.bubble.right", KP::paused,
                                            K::pointSize(K::TextStyle::title3), 1.0, talk));
    line->addWidget(new K::KitLabel(qs(S::v3Talk) + QStringLiteral(" · ") + qs(S::v3ComingSoon),
                                    K::styleFont(K::TextStyle::title3), KP::paused, 1.0, talk));
    line->addStretch(1);
    talk->setAccessibleDescription(qs(S::v3ComingSoon));
    column->addWidget(talk);
  }

  column->addSpacing(24);
  // Takes up the spare height and pushes the version and brand lines to the foot; the fixed
  // spacing before it keeps a gap of at least 24 above them.
  column->addStretch(1);
  QFont digits = K::styleFont(K::TextStyle::caption2);
  digits.setStyleHint(QFont::Monospace);
  auto* version = new K::KitLabel(QStringLiteral("v") + qs(P::KestrovePaths::fullVersion()) +
                                      QStringLiteral(" · ") + qs(S::v4Beta).toLower(),
                                  digits, KP::paused, 1.0, sidebar);
  version->setContentsMargins(8, 0, 8, 0);
  column->addWidget(version);
  auto* maker = new K::KitLabel(qs(S::v2Brand), K::styleFont(K::TextStyle::caption), KP::paused,
                                1.0, sidebar);
  maker->setContentsMargins(8, 0, 8, 8);
  column->addWidget(maker);
  return sidebar;
}

void MainWindowView::buildPage() {
  if (!pageSlot_) return;
  surfaces::clearLayout(pageSlot_);
  KestrovePage page = store_.page();
  // Recorded before the view is made. If building it changes the store, sync then finds this page
  // already shown and does not start a second build inside the first.
  shownPage_ = page;
  QWidget* view = nullptr;
  if (page == KestrovePage::home || page == KestrovePage::onboarding ||
      page == KestrovePage::install) {
    // A page built before the window is first shown counts as active; only one built while the
    // window is visible but minimised starts inactive.
    view = new HomeView(store_, sceneActive() || !isVisible(), pageColumn_);
  } else {
    for (const auto& place : pagePlaces(page)) {
      // The assignment inside the condition is intended: the loop stops at the first place that
      // yields a view, and view stays null when none does.
      if ((view = makeView(place, store_, pageColumn_))) break;
    }
    if (!view) view = titleOnly(page, pageColumn_);
  }
  // A name set by the view itself is kept; "page" is given only to a view without one.
  view->setObjectName(view->objectName().isEmpty() ? QStringLiteral("page") : view->objectName());
  // The page gets exactly its share of the window, whatever sizes the page asks for itself.
  auto* frame = new QWidget(pageColumn_);
  frame->setObjectName("pageFrame");
  auto* fill = new QVBoxLayout(frame);
  fill->setContentsMargins(0, 0, 0, 0);
  view->setParent(frame);
  fill->addWidget(view);
  page_ = frame;
  pageContent_ = view;
  pageSlot_->addWidget(frame, 0, Qt::AlignLeft | Qt::AlignTop);
  surfaces::showAdded(pageColumn_);
  // New scroll containers don't have the store's scroll values yet. This must follow the
  // assignment of page_, because syncScroll searches for them below that widget.
  syncScroll();
  layoutColumns();
}

// Sizes come from the window's: the sidebar is the full height, the page the rest of the
// width and all but the ticker's height, never below one point.
void MainWindowView::layoutColumns() {
  // The two background layers cover the whole widget, including the strip above the content that
  // the top margin leaves free.
  backdrop_->setGeometry(rect());
  dust_->setGeometry(rect());
  if (!content_) return;
  int top = mode_ == Mode::onboarding ? 0 : kTopMargin;
  content_->setGeometry(0, top, width(), std::max(1, height() - top));
  int w = content_->width();
  int h = content_->height();
  if (sidebarColumn_) sidebarColumn_->setFixedHeight(h);
  // The extra 1 is the hairline between the columns. A window of 1000 by 700 in normal mode gives
  // content 690 high, a column of 779 by 690 and a page of 779 by 655. At a width of 200 the sum
  // is -21, and max turns it into 1.
  if (pageColumn_) pageColumn_->setFixedSize(std::max(1, w - kSidebarWidth - 1), h);
  if (page_)
    page_->setFixedSize(std::max(1, w - kSidebarWidth - 1), std::max(1, h - kTickerHeight));
  // Everything takes its place now rather than at the next turn of the event loop: a capture
  // right after a page switch would otherwise find the ticker where a new widget first
  // appears, over the page's header.
  if (content_->layout()) content_->layout()->activate();
  // The outer layout runs first because it places this column; only then can the inner one place
  // the page and the ticker within it.
  if (pageColumn_ && pageColumn_->layout()) pageColumn_->layout()->activate();
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutColumns();
}

void MainWindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window can be shown more than once, and both calls run each time. The refresh hook is tested
  // first because it may be unset.
  store_.start();
  if (store_.refreshDashboard) store_.refreshDashboard(store_);
}

void MainWindowView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // There is no ticker during onboarding and consent. The static_cast holds because buildContent
  // assigns ticker_ nothing but a PrivacyTicker or null.
  if (event->type() == QEvent::WindowStateChange && ticker_) {
    static_cast<K::PrivacyTicker*>(ticker_)->setActive(sceneActive());
  }
}

// ---- Home ----

HomeView::HomeView(KestroveStore& store, bool isActive, QWidget* parent)
    : QWidget(parent), store_(store), isActive_(isActive) {
  setObjectName("HomeView");
  slot_ = new QVBoxLayout(this);
  slot_->setContentsMargins(0, 0, 0, 0);
  attachQuickSheets(this, InsightsModel::shared());
  connect(&store_, &KestroveStore::changed, this, [this] { sync(); });
  sync();
}

void HomeView::sync() {
  // A blocked entry takes precedence over the receipt, and the receipt over the plain home view.
  auto entry = surfaces::blockedDetailEntry(store_);
  std::string want = entry ? "blocked" : store_.showReceipt() ? "receipt" : "home";
  std::optional<std::string> id = entry ? std::optional(entry->id()) : std::nullopt;
  // The id is compared as well, since one blocked entry can replace another while the kind of view
  // stays "blocked". Without this test, every store change would rebuild the view and lose its
  // state.
  if (want == shown_ && id == detailId_) return;
  shown_ = want;
  detailId_ = id;
  surfaces::clearLayout(slot_);
  QWidget* view =
      want == "receipt" ? new ReceiptScreen(store_, this) : makeView(want, store_, this);
  if (!view) view = titleOnly(KestrovePage::home, this);
  // Set after construction, so the view can't read it in its constructor. The value was fixed when
  // this HomeView was made and is passed on to each view it builds.
  view->setProperty("isActive", isActive_);
  slot_->addWidget(view);
  surfaces::showAdded(this);
}

}  // namespace KestroveViews
