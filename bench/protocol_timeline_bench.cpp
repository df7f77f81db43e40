// The app's timeline on every refresh: parsing the dashboard document of 5,000 events and
// comparing it with the one held, then flattening, filtering and searching its 5,000 rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"

namespace {

namespace kp = KestroveProtocol;

// A document in the program's form: 50 sessions of 100 events, every key written, pretty
// printed, with a mix of kinds, marks and files.
std::string document() {
  kp::Json sessions = kp::Json::array();
  for (int s = 0; s < 50; ++s) {
    kp::Json events = kp::Json::array();
    for (int i = 0; i < 100; ++i) {
      const int n = s * 100 + i;
      const char* kinds[] = {"action", "ran", "changed"};
      const char* decisions[] = {"allow", "ask", "deny"};
      kp::Json items = kp::Json::array();
      if (n % 3 == 2) {
        items.push_back({{"path", "/Users/dev/src/app/file" + std::to_string(n) + ".ts"},
                         {"change", n % 2 ? "modified" : "added"}});
      }
      events.push_back({
          {"ts", "2026-12-15T10:00:00Z"},
          {"unix", 1'797'292'800 - n * 7},
          {"kind", kinds[n % 3]},
          {"decision", decisions[n % 3]},
          {"rule", n % 5 ? kp::Json(nullptr) : kp::Json("secrets.dotenv")},
          {"summary", "git commit -m 'wip " + std::to_string(n) + "'"},
          {"approver", nullptr},
          {"undo_id", n % 4 ? kp::Json(nullptr) : kp::Json("u-" + std::to_string(n))},
          {"undone", false},
          {"added", n % 3 == 2 ? 1 : 0},
          {"modified", 0},
          {"deleted", 0},
          {"suspicious", n % 17 ? kp::Json(nullptr) : kp::Json("odd")},
          {"uncertain", false},
          {"plain", "Claude Code changed file" + std::to_string(n) + ".ts in app"},
          {"plain_why", nullptr},
          {"exact", true},
          {"probability", nullptr},
          {"candidates", kp::Json::array()},
          {"id", "e-" + std::to_string(n)},
          {"target", "file" + std::to_string(n) + ".ts"},
          {"place", "app"},
          {"path", nullptr},
          {"command", nullptr},
          {"background", n % 7 == 0},
          {"watched", false},
          {"locked", false},
          {"blocked", false},
          {"can_undo", n % 4 == 0},
          {"undo_note", nullptr},
          {"can_lock", true},
          {"can_block", true},
          {"items", items},
          {"evidence", nullptr},
      });
    }
    sessions.push_back({{"session", "s" + std::to_string(s)},
                        {"agent", "claude"},
                        {"app", "Claude Code"},
                        {"first_unix", 1},
                        {"last_unix", 2},
                        {"allowed", 0},
                        {"asked", 0},
                        {"blocked", 0},
                        {"events", events}});
  }
  kp::Json doc = {{"generated_unix", 1'797'292'800},
                  {"allowed", 1},
                  {"asked", 1},
                  {"blocked", 1},
                  {"suspicious", 1},
                  {"added", 1},
                  {"modified", 1},
                  {"deleted", 1},
                  {"sessions", sessions}};
  return doc.dump(2) + "\n";
}

void BM_ParseAndCompare5000Events(benchmark::State& state) {
  const std::string text = document();
  const auto held = kp::RecorderTimeline::parse(text);
  if (!held || held->rows().size() != 5000) std::abort();
  for (auto _ : state) {
    auto fresh = kp::RecorderTimeline::parse(text);
    bool same = fresh && *fresh == *held;
    if (!same) std::abort();
    benchmark::DoNotOptimize(same);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndCompare5000Events)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_FilterAndSearch5000Rows(benchmark::State& state) {
  const auto timeline = kp::RecorderTimeline::parse(document());
  if (!timeline) std::abort();
  for (auto _ : state) {
    auto rows = timeline->rows();
    auto attention = kp::apply(kp::SimpleFilter::attention, rows, false, "");
    auto found = kp::apply(kp::SimpleFilter::important, rows, true, "  File49 ");
    if (found.empty()) std::abort();
    benchmark::DoNotOptimize(attention);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FilterAndSearch5000Rows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace
