/*
 * Opens the app's windows page by page, tries to scroll them and reports which ones moved. run()
 * seeds the log with sample entries and calls probe() for each step. probe() sets the page in the
 * store, finds the window by its title, picks a scroll area and compares its offset before and
 * after scrolling. The steps share the store's page, onboarding and tick values, so they run one
 * after another, and event processing between them lets the windows catch up. At the end run()
 * restores the log entries and writes the results as JSON.
 */
#include "KestroveViews/ScrollProbe.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <typeinfo>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/private_dir.hpp"

namespace KestroveViews::ScrollProbe {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
using Json = P::Json;

namespace {

// Spent once in each settle(), and a probe settles twice. With the 50 ms after opening a window
// that is at least 950 ms a step, or over ten seconds for the eleven steps.
constexpr int kWaitMs = 450;

// Waits while still handling events, so layouts, paints and timers go on; a plain sleep would
// freeze the windows being tested. The short sleep in the loop keeps it from using a full core.
void pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(5000);
  }
}

QString title(std::string_view text) {
  // The length is passed along because a string_view need not end in a null byte.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The open window with `windowTitle`, if any.
QWidget* windowTitled(const QString& windowTitle) {
  // Hidden windows are skipped, so one that was closed but still exists does not count as open.
  // The title must match exactly.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == windowTitle) return w;
  }
  return nullptr;
}

// The store's probe values reach every page container of the window.
void applyControl(QWidget* window, const KestroveBar::KestroveStore& store) {
  KestroveKit::ScrollControl control;
  control.tick = store.scrollProbeTick();
  control.overflow = store.scrollProbeOverflow();
  control.captureY = store.scrollCaptureY();
  for (auto* scroll : window->findChildren<KestroveKit::FillScroll*>()) scroll->setControl(control);
}

// The control values are applied twice: containers created while events were being handled would
// have missed the first pass. activate() and repaint() do their work at once instead of waiting
// for a later event.
void settle(QWidget* window, const KestroveBar::KestroveStore& store) {
  applyControl(window, store);
  if (window->layout()) window->layout()->activate();
  window->repaint();
  pump(kWaitMs);
  applyControl(window, store);
  if (window->layout()) window->layout()->activate();
  window->repaint();
}

double visibleArea(const QAbstractScrollArea* area) {
  const QSize size = area->viewport()->size();
  return static_cast<double>(size.width()) * size.height();
}

void sendWheel(QWidget* target, QPoint at, int delta) {
  if (!target) return;
  const QPointF global = target->mapToGlobal(QPointF(at));
  // A negative delta scrolls down. A delta of 80 gives -80 in pixels and -240 in angle units,
  // which is two notches of a common mouse wheel.
  QWheelEvent event(QPointF(at), global, QPoint(0, -delta), QPoint(0, -delta * 3), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent() delivers at once and does not take ownership, so the event can live on the stack.
  QApplication::sendEvent(target, &event);
}

void applyScroll(QAbstractScrollArea* area, int delta) {
  QScrollBar* bar = area->verticalScrollBar();
  const int limit = std::max(0, bar->maximum());
  // Keeps the value between 0 and the bar's maximum: from 50 with a maximum of 100, a delta of 120
  // ends at 100.
  bar->setValue(std::min(limit, std::max(bar->value() + delta, 0)));
}

// Returns the present entries followed by samples and does not change the store itself.
std::vector<KestroveProtocol::AuditLogEntry> seedEntries(const KestroveBar::KestroveStore& store) {
  const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
  std::vector<KestroveProtocol::AuditLogEntry> seeded;
  for (int i = 0; i < 24; ++i) {
    KestroveProtocol::AuditLogEntry e;
    e.ts = now;
    e.agent = P::AgentKind::cursor;
    e.session = "ui";
    e.actionSummary = "Read .env probe " + std::to_string(i);
    e.decision = P::Outcome::deny;
    e.ruleId = "secrets.dotenv";
    e.risk = 0;
    e.hash = "probe-" + std::to_string(i);
    seeded.push_back(std::move(e));
  }
  auto entries = store.auditEntries();
  // Fewer samples are needed when the log already has entries: 7 entries grow to 31, while 8 grow
  // to 20.
  const std::size_t count = entries.size() > 7 ? 12 : 24;
  entries.insert(entries.end(), seeded.begin(), seeded.begin() + static_cast<long>(count));
  return entries;
}

Json probe(KestroveBar::KestroveStore& store, const std::string& name, P::KestrovePage page,
           bool onboarding, bool log, Pick pick) {
  store.setShowOnboarding(onboarding);
  store.setPage(page);
  // Each page starts at the top: containers kept from the last probe go back with the tick at
  // 0, and the one raise below moves every container once.
  store.setScrollProbeTick(0);
  if (onboarding) store.setOnboardingStep(1);
  QWidget* window = nullptr;
  if (log) {
    store.openLogWindow();
    pump(50);
    window = windowTitled(title(UI::navActivity));
  } else {
    store.openDashboardWindow();
    pump(50);
    window = windowTitled(title(UI::product));
  }
  // A missing window becomes a failed result without offsets, and the remaining steps still run.
  if (!window) return Json{{"view", name}, {"pass", false}, {"reason", "no window"}};
  // A low window makes it likelier that the page is taller than its view, which it must be to
  // scroll at all.
  window->resize(log ? QSize(760, 360) : QSize(960, 400));
  window->raise();
  window->activateWindow();
  // Has to come before the areas are collected, so that the new page and size are in place when
  // they are measured.
  settle(window, store);

  const auto areas = allScrollAreas(window);
  QAbstractScrollArea* chosen = pickScroll(areas, pick);
  QPoint at;
  if (chosen) {
    // The test point in window coordinates: the middle of the chosen area. Without one it is a
    // guess, 80 right of the centre for content or 80 from the left edge for the sidebar.
    at = chosen->mapTo(window, chosen->rect().center());
  } else {
    const QRect r = window->rect();
    at = QPoint(pick == Pick::content ? r.center().x() + 80 : 80, r.center().y());
  }
  // childAt() gives null where no child lies; the window itself is then named as the hit and gets
  // no wheel event.
  QWidget* hitWidget = window->childAt(at);
  const std::string hit = ancestorName(hitWidget ? hitWidget : window);
  const bool goldDust = hit.find("GoldDust") != std::string::npos;
  const double clipHeight = chosen ? chosen->viewport()->height() : 0;
  double docHeight = 0;
  // A QScrollArea knows the height of its content. For other areas it is the scroll range plus the
  // visible height: a maximum of 300 and a view of 200 give 500.
  if (auto* scroll = qobject_cast<QScrollArea*>(chosen); scroll && scroll->widget()) {
    docHeight = scroll->widget()->height();
  } else if (chosen) {
    docHeight = chosen->verticalScrollBar()->maximum() + clipHeight;
  }
  const double before = offset(chosen);

  // Three attempts in a row: a wheel event to the widget under the point, one to the viewport,
  // then a direct move of the scroll bar. The offset was read before them, so it can show their
  // combined effect.
  if (hitWidget) sendWheel(hitWidget, hitWidget->mapFrom(window, at), 80);
  if (chosen) {
    sendWheel(chosen->viewport(), chosen->viewport()->rect().center(), 80);
    applyScroll(chosen, 120);
  }
  store.setScrollProbeTick(store.scrollProbeTick() + 1);
  settle(window, store);
  const double after = offset(chosen);
  // Offsets are whole scroll bar values, so a move of 1 is enough to pass. A page that fits its
  // window has a maximum of 0, cannot move and fails, as does a point covered by a GoldDust
  // widget.
  const bool pass = chosen && !goldDust && std::abs(after - before) > 0.4;
  return Json{{"view", name},
              {"pass", pass},
              {"scrollViews", areas.size()},
              {"hit", hit},
              {"goldDustHit", goldDust},
              {"offsetBefore", before},
              {"offsetAfter", after},
              {"clipHeight", clipHeight},
              {"docHeight", docHeight}};
}

}  // namespace

// Walks the tree depth first, so an outer area comes before those inside it. The root itself and
// hidden areas are included; a null root gives an empty list.
std::vector<QAbstractScrollArea*> allScrollAreas(QWidget* root) {
  std::vector<QAbstractScrollArea*> out;
  if (!root) return out;
  std::function<void(QWidget*)> walk = [&](QWidget* w) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) out.push_back(area);
    for (QObject* child : w->children()) {
      if (auto* cw = qobject_cast<QWidget*>(child)) walk(cw);
    }
  };
  walk(root);
  return out;
}

// Tells content from sidebar by the left edge within the window. Content is the largest area
// starting at 200 or beyond, or else the largest of all. The sidebar is the first in tree order
// starting before 240, or else the smallest. With areas at 0 and 220, the second being larger,
// content picks the one at 220 and sidebar the one at 0.
QAbstractScrollArea* pickScroll(const std::vector<QAbstractScrollArea*>& areas, Pick pick) {
  if (areas.empty()) return nullptr;
  auto sorted = areas;
  // A stable sort keeps tree order between areas of equal size, so the choice does not vary from
  // run to run.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return visibleArea(a) > visibleArea(b); });
  auto windowX = [](QAbstractScrollArea* a) { return a->mapTo(a->window(), QPoint(0, 0)).x(); };
  if (pick == Pick::content) {
    for (auto* a : sorted) {
      if (windowX(a) >= 200) return a;
    }
    return sorted.front();
  }
  for (auto* a : areas) {
    if (windowX(a) < 240) return a;
  }
  return sorted.back();
}

// Joins the names of the widget and its parents, innermost first and at most six, so the report
// shows what lay under the test point. A null widget gives an empty string.
std::string ancestorName(const QWidget* widget) {
  std::string out;
  int n = 0;
  for (const QWidget* w = widget; w && n < 6; w = w->parentWidget(), ++n) {
    if (!out.empty()) out += " > ";
    // Kit widgets carry no meta-object of their own: their C++ type name is used.
    std::string name = w->metaObject()->className();
    if (name == "QWidget" || name == "QAbstractButton" || name == "QLabel") {
      int status = 0;
      // __cxa_demangle() returns memory from malloc, hence std::free as the deleter. If it fails,
      // the Qt class name is kept.
      std::unique_ptr<char, void (*)(void*)> plain(
          abi::__cxa_demangle(typeid(*w).name(), nullptr, nullptr, &status), std::free);
      if (status == 0 && plain) name = plain.get();
    }
    out += name;
  }
  return out;
}

double offset(const QAbstractScrollArea* area) {
  if (!area) return 0;
  return std::abs(static_cast<double>(area->verticalScrollBar()->value()));
}

// A capture folder from the environment is used as it stands. Otherwise the report goes to a
// folder in the temporary directory whose name ends in the user id, which keeps users apart. An
// empty result means that folder could not be prepared.
std::string reportPath(const KestroveBar::KestroveStore& store) {
  if (auto dir = store.env().value("KESTROVE_CAPTURE_DIR")) return *dir + "/scroll-probe.json";
  const std::string folder =
      QDir::tempPath().toStdString() + "/tessiva-kestrove-probe-" + std::to_string(::geteuid());
  if (!kestrove_platform::ensure_private_dir(folder)) return {};
  return folder + "/scroll-probe.json";
}

std::vector<Json> run(KestroveBar::KestroveStore& store, const std::string& path) {
  // Copied before the samples go in; taken any later, the restore at the end would put the samples
  // back as well.
  const auto savedEntries = store.auditEntries();
  store.setScrollProbeOverflow(true);
  store.setScrollProbeTick(0);
  store.setAdvancedOpen(true);
  store.setAuditEntries(seedEntries(store));
  store.setShowOnboarding(false);

  using Page = P::KestrovePage;
  struct Step {
    const char* name;
    Page page;
    bool onboarding;
    bool log;
    Pick pick;
  };
  // Sidebar and Home visit the same page and differ just in which scroll area is picked. The last
  // step uses the separate log window.
  const Step steps[] = {
      {"sidebar", Page::home, false, false, Pick::sidebar},
      {"Home", Page::home, false, false, Pick::content},
      {"Activity", Page::activity, false, false, Pick::content},
      {"Protection", Page::protection, false, false, Pick::content},
      {"Settings", Page::settings, false, false, Pick::content},
      {"Safety rules", Page::rules, false, false, Pick::content},
      {"Test an action", Page::check, false, false, Pick::content},
      {"Check health", Page::doctor, false, false, Pick::content},
      {"About", Page::about, false, false, Pick::content},
      {"onboarding", Page::home, true, false, Pick::content},
      {"Full activity list", Page::activity, false, true, Pick::content},
  };
  std::vector<Json> results;
  for (const Step& step : steps) {
    results.push_back(probe(store, step.name, step.page, step.onboarding, step.log, step.pick));
  }

  // These go to fixed values, not to what they were before the run: the app ends on the home page
  // with onboarding closed.
  store.setScrollProbeOverflow(false);
  store.setScrollProbeTick(0);
  store.setShowOnboarding(false);
  store.setPage(Page::home);
  if (QWidget* main = windowTitled(title(UI::product))) main->resize(960, 640);
  // The sample entries were only for the run: they must not reach the feed, the receipt or an
  // export afterwards.
  store.setAuditEntries(savedEntries);

  // A result without a pass value counts as failed, so one bad step makes the whole report fail.
  const bool allPass = std::all_of(results.begin(), results.end(),
                                   [](const Json& r) { return r.value("pass", false); });
  // Sorted keys: the plain JSON type keeps its members in key order.
  nlohmann::json report{{"allPass", allPass},
                        {"views", nlohmann::json::parse(Json(results).dump())}};
  // With an empty path from reportPath() no file is written, but the caller still gets the
  // results.
  if (!path.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    (void)kestrove_core::paths::replace_file(
        path, report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return results;
}

}  // namespace KestroveViews::ScrollProbe
