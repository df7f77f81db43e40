// The "geometry:" harness command: where the app's shown windows, their buttons and texts sit
// on the screen, so a test on a real display can check that nothing is cut, hidden or off
// screen instead of only taking pictures.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/HarnessCapture.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "blocks/ActionText.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveViews {

namespace {

using GeometryJson = nlohmann::ordered_json;

GeometryJson rectJson(const QRect& r) {
  return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

// A shown button or text of `window`: where it is on the screen, whether all of it is in sight
// (nothing of it clipped by a scrolling area or the window's edge) and, for a button, whether
// it has the room its label needs.
GeometryJson partJson(QWidget* part, QWidget* window) {
  GeometryJson out;
  out["name"] = part->objectName().toStdString();
  out["kind"] = part->metaObject()->className();
  QString text;
  if (auto* button = qobject_cast<QAbstractButton*>(part)) text = button->text();
  if (auto* label = qobject_cast<QLabel*>(part)) text = label->text();
  if (auto* action = dynamic_cast<blocks::ActionText*>(part)) text = action->text();
  if (auto* sentence = dynamic_cast<HighlightText*>(part)) {
    // A drawn sentence (an activity row's headline) has no class name of its own to report.
    out["kind"] = "sentence";
    text = sentence->text();
  }
  out["text"] = text.toStdString();
  out["rect"] = rectJson(QRect(part->mapToGlobal(QPoint(0, 0)), part->size()));
  out["whole"] = wholeInSight(part, window);
  if (qobject_cast<QAbstractButton*>(part)) {
    const QSize least = part->minimumSizeHint();
    out["fits"] = part->width() >= least.width() && part->height() >= least.height();
  }
  return out;
}

}  // namespace

bool wholeInSight(QWidget* part, QWidget* window) {
  if (!part->isVisible()) return false;
  QRect inWindow(part->mapTo(window, QPoint(0, 0)), part->size());
  QRect seen = inWindow;
  for (QWidget* w = part->parentWidget(); w; w = w->parentWidget()) {
    seen &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    if (w == window) break;
  }
  return seen == inWindow;
}

std::string geometryReport(KestroveBar::KestroveStore& /*store*/) {
  GeometryJson out;
  GeometryJson screens = GeometryJson::array();
  for (QScreen* screen : QGuiApplication::screens()) {
    screens.push_back({{"geometry", rectJson(screen->geometry())},
                       {"available", rectJson(screen->availableGeometry())}});
  }
  out["screens"] = screens;
  GeometryJson windows = GeometryJson::array();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->isMinimized()) continue;
    GeometryJson w;
    w["title"] = window->windowTitle().toStdString();
    w["frame"] = rectJson(window->frameGeometry());
    w["client"] = rectJson(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    GeometryJson parts = GeometryJson::array();
    for (QWidget* part : window->findChildren<QWidget*>()) {
      if (!part->isVisible()) continue;
      const bool named = part->objectName().startsWith(QLatin1String("ask")) ||
                         dynamic_cast<HighlightText*>(part) != nullptr;
      const bool button = qobject_cast<QAbstractButton*>(part) != nullptr;
      auto* label = qobject_cast<QLabel*>(part);
      if (!named && !button && !(label && !label->text().isEmpty())) continue;
      parts.push_back(partJson(part, window));
    }
    w["parts"] = parts;
    windows.push_back(w);
  }
  out["windows"] = windows;
  return out.dump(1);
}

void registerHarnessGeometry(KestroveBar::KestroveStore& store) {
  store.addHarnessCommand("geometry:", [](KestroveBar::KestroveStore& s, const std::string& name) {
    auto folder = s.env().value("KESTROVE_CAPTURE_DIR");
    if (!folder) return;
    auto path = captureDestination(*folder, name);
    if (!path) return;
    // Laid out and drawn as the person sees it before anything is measured.
    s.spinRunLoop(std::chrono::milliseconds(150));
    (void)kestrove_core::paths::replace_file(*path, geometryReport(s));
  });
}

}  // namespace KestroveViews
