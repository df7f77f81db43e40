// The activity page's work on each refresh and keystroke, at 10,000 and 50,000 events: parsing
// the dashboard document, flattening it into rows, filtering and searching them, the three chip
// counts with the hidden-background count, the page's whole update for one keystroke, and an
// offscreen redraw of the 60 cards the page shows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>

#include "KestroveBar/RecorderModel.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"
#include "KestroveViews/TimelineViews.hpp"

namespace {

namespace P = KestroveProtocol;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bar_timeline_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own globals may be gone by the time static objects are.
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// A document in the program's form: sessions of 100 events with a mix of kinds, marks, files
// and background rows.
std::string document(int events) {
  P::Json sessions = P::Json::array();
  for (int s = 0; s * 100 < events; ++s) {
    P::Json list = P::Json::array();
    for (int i = 0; i < 100 && s * 100 + i < events; ++i) {
      const int n = s * 100 + i;
      const char* kinds[] = {"action", "ran", "changed"};
      const char* decisions[] = {"allow", "ask", "deny"};
      P::Json items = P::Json::array();
      if (n % 3 == 2) {
        items.push_back({{"path", "/Users/dev/src/app/file" + std::to_string(n) + ".ts"},
                         {"change", n % 2 ? "modified" : "added"}});
      }
      P::Json e = {{"ts", "2026-12-15T10:00:00Z"},
                   {"unix", 1'797'292'800 - n * 7},
                   {"kind", kinds[n % 3]},
                   {"decision", decisions[n % 3]},
                   {"summary", "git commit -m 'wip " + std::to_string(n) + "'"},
                   {"undone", false},
                   {"added", n % 3 == 2 ? 1 : 0},
                   {"modified", 0},
                   {"deleted", 0},
                   {"uncertain", false},
                   {"plain", "Claude Code changed file" + std::to_string(n) + ".ts in app"},
                   {"target", "file" + std::to_string(n) + ".ts"},
                   {"place", "app"},
                   {"background", n % 7 == 0},
                   {"watched", n % 11 == 0},
                   {"can_undo", n % 4 == 0},
                   {"can_lock", true},
                   {"can_block", true},
                   {"items", items}};
      if (n % 4 == 0) e["undo_id"] = "u-" + std::to_string(n);
      if (n % 17 == 0) e["suspicious"] = "odd";
      if (n % 3 == 2)
        e["path"] = "/Users/dev/src/app/file" + std::to_string(n) + ".ts";
      else
        e["command"] = "git commit -m 'wip " + std::to_string(n) + "'";
      list.push_back(e);
    }
    sessions.push_back({{"session", "s" + std::to_string(s)},
                        {"agent", "claude"},
                        {"app", s % 2 ? "Cursor" : "Claude Code"},
                        {"first_unix", 1},
                        {"last_unix", 2},
                        {"events", list}});
  }
  P::Json doc = {{"generated_unix", 1'797'292'800},
                 {"allowed", 1},
                 {"asked", 1},
                 {"blocked", 1},
                 {"suspicious", 1},
                 {"added", 1},
                 {"modified", 1},
                 {"deleted", 1},
                 {"sessions", sessions}};
  return doc.dump() + "\n";
}

// The runner travels by copy with the page's seams into every card: it holds the document
// through a pointer, as the real runner holds only small things.
KestroveBar::CliRunner answering(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return [shared](const std::vector<std::string>&) {
    KestroveBar::CliOutcome o;
    o.finished = KestroveBar::CliOutcome::Finished{0, *shared, ""};
    return o;
  };
}

// A model holding the document, loaded through its own load().
std::unique_ptr<KestroveBar::RecorderModel> loadedModel(int events) {
  app();
  KestroveBar::RecorderSeams seams;
  seams.runner = answering(document(events));
  auto model = std::make_unique<KestroveBar::RecorderModel>(std::move(seams));
  model->load();
  QElapsedTimer t;
  t.start();
  while ((model->loading() || !model->updated()) && t.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  if (model->timeline().rows().size() != static_cast<std::size_t>(events)) std::abort();
  return model;
}

// The page, shown offscreen at the main window's size, with its first load and layout done.
std::unique_ptr<KestroveViews::TimelineView> shownPage(int events) {
  app();
  KestroveViews::TimelineSeams seams;
  seams.runner = answering(document(events));
  seams.env = P::Env::fixed({{"HOME", "/nonexistent-bench-home"}}, "/nonexistent-bench-home");
  auto view = std::make_unique<KestroveViews::TimelineView>(seams, nullptr);
  view->resize(960, 640);
  view->show();
  while (view->model().loading() || view->cells().size() != 60) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  return view;
}

void BM_Parse(benchmark::State& state) {
  const std::string text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto timeline = P::RecorderTimeline::parse(text);
    if (!timeline) std::abort();
    benchmark::DoNotOptimize(timeline);
  }
}
BENCHMARK(BM_Parse)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_Rows(benchmark::State& state) {
  auto timeline = P::RecorderTimeline::parse(document(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto rows = timeline->rows();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Rows)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// What the grid asks for on each redraw: the rows of the chip, the switch and a search.
void BM_FilterAndSearch(benchmark::State& state) {
  auto model = loadedModel(static_cast<int>(state.range(0)));
  model->setFilter(P::SimpleFilter::attention);
  model->setSearch("  File49 ");
  for (auto _ : state) {
    auto rows = model->rows();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_FilterAndSearch)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_Counts(benchmark::State& state) {
  auto model = loadedModel(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t total = model->count(P::SimpleFilter::important) +
                        model->count(P::SimpleFilter::attention) +
                        model->count(P::SimpleFilter::undo) + model->hiddenBackground();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Counts)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// One keystroke in the search field, to the next drawn frame: the page's whole update (rows,
// chips, the grid's diff by row id, the switches), then the event loop's layout, deletions and
// painting of the shown window. The two searches alternate and keep different cards, so every
// keystroke builds 60 new cards: the worst case.
void BM_PageKeystroke(benchmark::State& state) {
  auto page = shownPage(static_cast<int>(state.range(0)));
  auto& view = *page;
  bool odd = false;
  for (auto _ : state) {
    view.model().setSearch(odd ? "claude" : "cursor");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    odd = !odd;
  }
  if (view.cells().size() != 60) std::abort();
  view.hide();
}

BENCHMARK(BM_PageKeystroke)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// A keystroke that keeps the same cards: the grid keeps every card and only the rows, counts
// and switches are worked out again.
void BM_PageSearchKeepsCards(benchmark::State& state) {
  auto page = shownPage(static_cast<int>(state.range(0)));
  auto& view = *page;
  bool odd = false;
  for (auto _ : state) {
    // " claude" and "claude" keep the same rows.
    view.model().setSearch(odd ? " claude" : "claude");
    QApplication::processEvents();
    odd = !odd;
  }
  view.hide();
}
BENCHMARK(BM_PageSearchKeepsCards)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// What one frame of the shown page costs to paint: the visible part of the page, 960 x 640.
void BM_RedrawVisiblePage(benchmark::State& state) {
  auto page = shownPage(10'000);
  auto& view = *page;
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    view.render(&p);
  }
  view.hide();
}
BENCHMARK(BM_RedrawVisiblePage)->Unit(benchmark::kMillisecond);

// Painting the 60 cards offscreen, as after a change of look.
void BM_Redraw60Cards(benchmark::State& state) {
  auto page = shownPage(10'000);
  auto& view = *page;
  QWidget* grid = view.cells().front()->parentWidget();
  QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    grid->render(&p);
  }
  state.counters["grid_height_pt"] = grid->height();
  view.hide();
}
BENCHMARK(BM_Redraw60Cards)->Unit(benchmark::kMillisecond);

}  // namespace
