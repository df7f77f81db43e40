// CPU share of the app's moving decoration: an offscreen window with the privacy ticker and the
// gold sparkle running, measured over the whole process (every thread) against wall time.
// KESTROVE_BENCH_SECONDS shortens the 30-second run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QApplication& app() {
  static int argc = 1;
  static char name[] = "bar_kit_motion_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own globals may be gone by the time static objects are.
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

void BM_TickerAndSparkleCpuShare(benchmark::State& state) {
  app();
  KestroveKit::setReduceMotionForTesting(false);
  int seconds = 30;
  if (const char* env = std::getenv("KESTROVE_BENCH_SECONDS"))
    seconds = std::max(1, std::atoi(env));

  KestroveKit::PremiumBackdrop window;
  window.resize(960, 640);
  // KESTROVE_BENCH_ONLY=ticker or =sparkle runs one of the two alone, =none neither, to see
  // which costs what.
  QByteArray only = qgetenv("KESTROVE_BENCH_ONLY");
  auto* dust = new KestroveKit::GoldDustLayer(only != "ticker" && only != "none", &window);
  dust->setGeometry(window.rect());
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->addStretch(1);
  auto* ticker = new KestroveKit::PrivacyTicker(only != "sparkle" && only != "none");
  column->addWidget(ticker);
  window.show();
  QApplication::processEvents();

  double share = 0;
  for (auto _ : state) {
    QElapsedTimer wall;
    double cpuBefore = cpuSeconds();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    double cpu = cpuSeconds() - cpuBefore;
    share = 100.0 * cpu / (wall.nsecsElapsed() / 1e9);
  }
  state.counters["cpu_percent"] = share;
  state.counters["ticker_moving"] = ticker->strip()->moving() ? 1 : 0;
  state.counters["sparkle_moving"] = dust->motion() ? 1 : 0;
  state.counters["particles"] = dust->particleCount();
}
BENCHMARK(BM_TickerAndSparkleCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
