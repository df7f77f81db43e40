/*
 * Turns a requested picture name into a PNG in the capture folder. captureNamed reads parts of the
 * name, puts the store in a matching state and picks a surface. A window is grabbed live through
 * snapshotWindow where there is one; if that fails, or the surface has no window, renderToPng
 * draws it off-screen. Both routes end in writeCapturePng. The store is shared and its state lasts
 * from one capture to the next, so branches set or clear the flags their picture depends on.
 */
#include "KestroveViews/HarnessCapture.hpp"

#include <QApplication>
#include <QBuffer>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
using KestroveBar::AppWindow;
using KestroveBar::KestroveStore;
using KestroveProtocol::KestrovePage;

namespace {

// Pixels per point for images drawn here: a 220 by 48 point preview becomes 440 by 96 pixels.
constexpr double kRenderScale = 2.0;
constexpr std::chrono::milliseconds kDrawPause{150};
constexpr std::chrono::milliseconds kSettleStep{20};
// With 20 ms steps this allows at most 500 spins; the capture then goes ahead with whatever the
// window shows.
constexpr std::chrono::milliseconds kSettleLimit{10000};
constexpr std::chrono::milliseconds kSettingsPause{350};
// Rounds of queued work delivered before a grab; a change chain ends in a handful.
constexpr int kQueuedRoundsLimit = 200;

MarkDrawings& markDrawings() {
  static MarkDrawings drawings;
  return drawings;
}

// Passes the length along, since a string_view need not end in a null character.
QString qtext(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The colour is worked out once, from the widget's look at this moment. Without the auto-fill flag
// a child widget would not paint it.
void fillWithWindowColour(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window,
                   KestroveKit::KestrovePalette::windowColor(KestroveKit::lookOf(widget)));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// The registered view for `place`, or an empty panel of the window colour.
QWidget* placeView(const char* place, KestroveStore& store, QWidget* parent) {
  QWidget* view = makeView(place, store, parent);
  if (!view) {
    // Callers use the result without a null check, so an unregistered place still yields a widget
    // owned by the parent.
    view = new QWidget(parent);
    fillWithWindowColour(view);
  }
  return view;
}

// Lays a widget out as if shown, without putting it on a screen.
// Counts the events delivered while it is installed on the application.
class DeliveryCounter final : public QObject {
 public:
  int delivered = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The base filter returns false, so the event is counted and still reaches its receiver.
    ++delivered;
    return QObject::eventFilter(watched, event);
  }
};

// Delivers what is queued until a round delivers nothing. A store change reaches the views as
// a queued notice; the views' new texts and shown lines queue layout requests that climb one
// holder per round. A grab before the last of them shows the old state, or a card squeezed
// between its old and new height, however long the loop ran before.
void deliverQueued(QWidget* window) {
  DeliveryCounter counter;
  QCoreApplication::instance()->installEventFilter(&counter);
  // The cap ends the loop even if some widget queues new work each time it is served.
  for (int round = 0; round < kQueuedRoundsLimit; ++round) {
    counter.delivered = 0;
    QCoreApplication::sendPostedEvents();
    // Applies a pending layout now. Events this sends count too, so the loop stops only after a
    // round in which both the queue and the layout were quiet.
    if (window->layout()) window->layout()->activate();
    if (counter.delivered == 0) break;
  }
  QCoreApplication::instance()->removeEventFilter(&counter);
}

// The attribute has to be set before show(), or the widget would appear on the screen. show() is
// still needed, as hidden widgets are not fully laid out.
void layOut(QWidget* widget, QSize size) {
  widget->setAttribute(Qt::WA_DontShowOnScreen, true);
  widget->resize(size);
  widget->show();
  deliverQueued(widget);
}

QImage emptyImage(QSize points) {
  QImage image(points * kRenderScale, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, a painter on this image works in points, so callers never multiply by the
  // scale.
  image.setDevicePixelRatio(kRenderScale);
  // A new QImage holds uninitialised memory, so it must be filled before anything is drawn over
  // it.
  image.fill(Qt::transparent);
  return image;
}

// The stand-in menu-bar preview: the strip and three marks, drawn with the kit's shields.
QImage standInMenuBarPreview(bool slashed, bool dark) {
  QImage image = emptyImage(QSize(220, 48));
  QPainter p(&image);
  // Dark gives 0.11 * 255 = 28, light gives 0.86 * 255 = 219.
  const int grey = static_cast<int>(std::lround((dark ? 0.11 : 0.86) * 255));
  p.fillRect(QRectF(0, 0, 220, 48), QColor(grey, grey, grey));
  const QColor tint = dark ? Qt::white : Qt::black;
  const char* name = slashed ? "xmark.shield.fill" : "shield.lefthalf.filled";
  // The strip's three sizes; it is symmetric, so y-up and y-down origins agree.
  for (auto [x, y, side] :
       {std::tuple{20, 16, 16}, std::tuple{92, 15, 18}, std::tuple{168, 13, 22}}) {
    // Each mark is centred at y 24, half the strip's height: 16 + 8, 15 + 9 and 13 + 11. A null
    // symbol leaves its place blank.
    QPixmap mark = KestroveKit::symbol(name, tint, side, kRenderScale);
    if (!mark.isNull()) p.drawPixmap(QRectF(x, y, side, side), mark, QRectF(mark.rect()));
  }
  return image;
}

QImage standInAppIcon(int size) {
  QImage image = emptyImage(QSize(size, size));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor gold(201, 164, 76);
  const double s = size;
  // Measures are shares of the side, so the icon scales as one. At 512 the outline is about 10
  // points wide, and the mark is 256 points, starting at 128.
  p.setPen(QPen(gold, s * 0.02));
  p.setBrush(QColor(12, 12, 14));
  p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.2, s * 0.2);
  QPixmap mark =
      KestroveKit::symbol("shield.lefthalf.filled", gold, static_cast<int>(s * 0.5), kRenderScale);
  if (!mark.isNull()) p.drawPixmap(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5), mark, mark.rect());
  return image;
}

// A capture window of its own around a registered view: the popover and the approval panel.
struct CaptureWindow {
  std::unique_ptr<QWidget> window;
  // A child of the window and destroyed with it, so it must not be used after the window is gone.
  QWidget* view = nullptr;
};

CaptureWindow hostInWindow(KestroveStore& store, const char* place, std::string_view title) {
  CaptureWindow made;
  made.window = std::make_unique<QWidget>();
  made.window->setWindowTitle(qtext(title));
  fillWithWindowColour(made.window.get());
  auto* layout = new QVBoxLayout(made.window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  made.view = placeView(place, store, made.window.get());
  layout->addWidget(made.view);
  return made;
}

void showAndCapture(KestroveStore& store, CaptureWindow& made, QSize size,
                    const std::string& path) {
  made.window->resize(size);
  made.window->show();
  made.window->raise();
  made.window->activateWindow();
  // The off-screen drawing uses the same size, so the picture keeps its dimensions when the grab
  // fails.
  if (!snapshotWindow(store, made.window.get(), path)) renderToPng(made.window.get(), size, path);
  made.window->hide();
}

void capturePopover(KestroveStore& store, const std::string& path) {
  auto made = hostInWindow(store, "popover", UI::shortName);
  made.view->setMinimumWidth(360);
  // Brings the layout up to date with the new minimum width before the size hint is read.
  made.window->layout()->activate();
  const QSize fitting = made.window->sizeHint();
  // Width is at least 360 and height stays within 240 to 640: content 900 high gives 640, content
  // 100 high gives 240.
  const QSize size(std::max(fitting.width(), 360), std::max(std::min(fitting.height(), 640), 240));
  showAndCapture(store, made, size, path);
}

void captureAskPanel(KestroveStore& store, const std::string& path) {
  auto made = hostInWindow(store, "approval", UI::approvalNeeded);
  showAndCapture(store, made, QSize(460, 520), path);
}

// A registered view drawn off-screen in a frame of `size`, for windows that cannot be grabbed.
void renderPlace(KestroveStore& store, const char* place, QSize size, const std::string& path,
                 const std::function<void(QWidget*)>& prepare = {}) {
  auto frame = std::make_unique<QWidget>();
  fillWithWindowColour(frame.get());
  auto* layout = new QVBoxLayout(frame.get());
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* view = placeView(place, store, frame.get());
  // Runs before the view is shown, so its first layout already sees what was prepared.
  if (prepare) prepare(view);
  layout->addWidget(view);
  renderToPng(frame.get(), size, path);
}

void captureMainWindow(KestroveStore& store, const std::string& path) {
  store.openDashboardWindow();
  auto* window = qobject_cast<QWidget*>(store.windowObject(AppWindow::dashboard));
  // A missing window casts to null and takes the same way out as a failed grab: a fresh view drawn
  // off-screen.
  if (window && snapshotWindow(store, window, path)) return;
  renderPlace(store, "main-window", QSize(960, 640), path);
}

void captureLogWindow(KestroveStore& store, const std::string& path) {
  store.openLogWindow();
  auto* window = qobject_cast<QWidget*>(store.windowObject(AppWindow::log));
  if (window && snapshotWindow(store, window, path)) return;
  renderPlace(store, "log", QSize(760, 500), path,
              [](QWidget* view) { view->setProperty("embedded", false); });
}

void captureBanner(KestroveStore& store, const std::string& path) {
  auto frame = std::make_unique<QWidget>();
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window,
                   KestroveKit::colour(KestroveKit::KestrovePalette::background, frame.get()));
  frame->setPalette(palette);
  frame->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(frame.get());
  // Leaves the banner 400 by 120 points of the 480 by 200 frame.
  layout->setContentsMargins(40, 40, 40, 40);
  QWidget* banner = makeView("now-protecting", store, frame.get());
  if (!banner) banner = new QWidget(frame.get());
  banner->setProperty("name", QStringLiteral("Cursor"));
  layout->addWidget(banner);
  renderToPng(frame.get(), QSize(480, 200), path);
}

}  // namespace

// Accepts a single file name only: "home.png" is joined to the folder, while "a/b.png", ".." and
// an empty name give nullopt. The folder itself is taken as it is.
std::optional<std::string> captureDestination(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return folder + "/" + name;
}

bool writeCapturePng(const QImage& image, const std::string& path, bool atomic) {
  if (image.isNull()) return false;
  QImage stamped = image;
  // Stores the scale as a print density, 72 dots per inch for each step of the ratio. Ratio 2 is
  // 144 per inch, or 5669 per metre.
  const int dotsPerMeter = static_cast<int>(std::lround(image.devicePixelRatio() * 72.0 / 0.0254));
  stamped.setDotsPerMeterX(dotsPerMeter);
  stamped.setDotsPerMeterY(dotsPerMeter);
  // Encoding goes to memory first, so a failed encode leaves a file already at the path untouched.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !stamped.save(&buffer, "PNG")) return false;
  std::error_code ec;
  // The error is not read here; if the folder is missing, the write below fails and reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (atomic) return kestrove_core::paths::replace_file(path, data).has_value();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Flushing brings late write errors into the result; a stream that never opened also gives
  // false.
  return static_cast<bool>(out.flush());
}

bool snapshotWindow(KestroveStore& store, QWidget* window, const std::string& path) {
  if (!window) return false;
  if (window->layout()) window->layout()->activate();
  if (!window->isVisible()) window->show();
  store.spinRunLoop(kDrawPause);
  // The first show of the main window starts protection in the background; its outcome (the
  // switch, or the card's error line) lands a moment later. Waiting for it gives every run the
  // same picture instead of whichever side of the race the grab fell on.
  if (store.startingProtection()) {
    // Counts steps rather than clock time, so the real wait can run past the limit when a spin
    // takes longer than its step.
    for (auto waited = std::chrono::milliseconds(0);
         store.startingProtection() && waited < kSettleLimit; waited += kSettleStep) {
      store.spinRunLoop(kSettleStep);
    }
    store.spinRunLoop(kDrawPause);
  }
  deliverQueued(window);
  // A window this small has not been laid out; false sends the caller to its off-screen drawing.
  if (window->width() <= 1 || window->height() <= 1) return false;
  const QPixmap grabbed = window->grab();
  if (grabbed.isNull()) return false;
  QImage image = grabbed.toImage();
  image.setDevicePixelRatio(grabbed.devicePixelRatio());
  if (!writeCapturePng(image, path, true)) return false;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  // A file of 2000 bytes or fewer counts as a failed grab, and the callers here then overwrite it
  // with the off-screen drawing.
  return !ec && bytes > 2000;
}

void renderToPng(QWidget* view, QSize points, const std::string& path) {
  if (!view || points.isEmpty()) return;
  layOut(view, points);
  QImage image = emptyImage(points);
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&image);
    view->render(&painter, QPoint(), QRegion(),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  view->hide();
  (void)writeCapturePng(image, path, false);
}

void setMarkDrawings(MarkDrawings drawings) { markDrawings() = std::move(drawings); }

// Tests run from top to bottom and the first match wins, so their order matters:
// "menubar-log-window.png" must come before the general "menubar-" test, and the exact health name
// before "ui-". Without a capture folder in the environment, or with a rejected name, nothing is
// written.
void captureNamed(KestroveStore& store, const std::string& name) {
  auto folder = store.env().value("KESTROVE_CAPTURE_DIR");
  if (!folder) return;
  auto destination = captureDestination(*folder, name);
  if (!destination) return;
  const std::string& path = *destination;
  auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  auto startsWith = [&](std::string_view prefix) { return name.rfind(prefix, 0) == 0; };

  // These pictures show the store's own data: the feed is refreshed and no demo state is injected.
  if (has("-real")) {
    store.refreshAuditFeed();
    if (has("popover")) {
      capturePopover(store, path);
    } else {
      store.setShowOnboarding(false);
      captureMainWindow(store, path);
    }
  } else if (name == "menubar-log-window.png") {
    captureLogWindow(store, path);
  } else if (startsWith("menubar-")) {
    // For example, "menubar-paused-dark.png" asks for the slashed mark on the dark strip.
    const bool slashed = has("off") || has("paused");
    const auto& draw = markDrawings().menuBarPreview;
    (void)writeCapturePng(
        draw ? draw(slashed, has("dark")) : standInMenuBarPreview(slashed, has("dark")), path,
        false);
  } else if (has("ask") && !has("home")) {
    captureAskPanel(store, path);
  } else if (has("popover")) {
    if (has("off")) {
      store.injectDemoOff();
    } else if (has("needsfix")) {
      store.injectDemoProtected();
      store.loadDetectedAgentsForCapture(false);
    } else if (has("paused")) {
      store.injectDemoPaused();
    } else {
      store.injectDemoProtected();
    }
    capturePopover(store, path);
  } else if (has("home")) {
    store.injectDemoProtected();
    store.setShowOnboarding(false);
    // A receipt or blocked action left open by an earlier row would stand in for home.
    store.setShowReceipt(false);
    store.setBlockedDetailId(std::nullopt);
    store.setPage(KestrovePage::home);
    captureMainWindow(store, path);
  } else if (has("onboarding")) {
    // The flag stays on after the capture, which is why other branches turn it off first.
    store.setShowOnboarding(true);
    captureMainWindow(store, path);
  } else if (has("app-icon")) {
    const auto& draw = markDrawings().appIcon;
    (void)writeCapturePng(draw ? draw(512) : standInAppIcon(512), path, false);
  } else if (name == "ui-health-after-fix.png") {
    store.injectDemoProtected();
    store.setLastMessage(std::string(UI::repairFinished));
    store.setShowOnboarding(false);
    store.setPage(KestrovePage::doctor);
    captureMainWindow(store, path);
  } else if (has("consent")) {
    store.setShowOnboarding(false);
    store.setShowConnectConsent(true);
    captureMainWindow(store, path);
    // Cleared again so the consent view does not cover later captures.
    store.setShowConnectConsent(false);
  } else if (has("notify-protect") || has("now-protecting")) {
    captureBanner(store, path);
  } else if (has("settings")) {
    store.setShowOnboarding(false);
    store.setShowConnectConsent(false);
    store.showSwitchesForCapture(true, true);
    store.setPage(KestrovePage::settings);
    // Lets the page change and the switches take effect before the window is captured.
    store.spinRunLoop(kSettingsPause);
    captureMainWindow(store, path);
  } else if (has("folders")) {
    store.setShowOnboarding(false);
    store.setPage(KestrovePage::protection);
    if (has("testvault")) store.setScrollCapture(1480.0, true);
    captureMainWindow(store, path);
    // Runs for every folders picture, so the scroll offset of the vault one does not carry over.
    store.setScrollCapture(0.0, false);
  } else if (startsWith("ui-")) {
    // Sets no state, so the picture shows whatever page and data the store holds at that moment.
    captureMainWindow(store, path);
  } else {
    capturePopover(store, path);
  }
}

void registerHarnessViews(KestroveStore& store) {
  // The handler captures nothing and works on the store passed to it with each command.
  store.addHarnessCommand("capture:",
                          [](KestroveStore& s, const std::string& name) { captureNamed(s, name); });
  registerHarnessGeometry(store);
}

}  // namespace KestroveViews
