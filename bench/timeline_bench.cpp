// The dashboard page rebuilds timeline(5000) every 5 seconds while it is open: a home with
// full logs (5,000 audit entries, recorder and tracker records each) and 3,000 undo entries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "recorder/folders.hpp"
#include "timeline/timeline.hpp"
#include "tracker/status.hpp"
#include "undo/store.hpp"

namespace {

namespace model = kestrove_core::model;

// Builds the fixture and leaves it on disk, with HOME pointing at it, because the timed passes run
// after this returns.
std::string make_home() {
  char pattern[] = "/tmp/kestrove-timeline-bench-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  std::string home = root + "/home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("KESTROVE_STATE_DIR");
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("KESTROVE_UNDO_DIR");
  const std::int64_t t = 1790000000;

  // Looked up only after the environment changes above, so that the log lands in the temporary
  // home.
  auto dir = *kestrove_audit::paths::PlatformPaths::from_env().directory();
  std::filesystem::create_directories(dir);
  std::ofstream audit(dir / kestrove_audit::writer::kLogName);
  std::string prev;
  for (int i = 0; i < 5000; ++i) {
    model::action::Action a;
    a.context.agent = model::context::AgentKind::Claude;
    a.context.session_id = "s" + std::to_string(i / 100);
    a.kind = i % 2 ? model::action::ActionKind(
                         model::action::FileWrite{home + "/w/f" + std::to_string(i) + ".js"})
                   : model::action::ActionKind(
                         model::action::Shell{{}, "npm test " + std::to_string(i), home, {}});
    model::decision::Decision d;
    // Every tenth entry is an Ask, 500 in all; these indexes are even, so each one is a shell
    // command.
    d.outcome = i % 10 == 0 ? model::decision::Outcome::Ask : model::decision::Outcome::Allow;
    auto e = kestrove_audit::entry::AuditEntry::at(
        kestrove_core::time::TimePoint(std::chrono::seconds(t + i)), a, d, std::nullopt, prev);
    prev = e->hash;
    audit << *kestrove_audit::entry::to_line(*e) << "\n";
  }
  std::string store = *kestrove::undo::store_dir();
  for (int i = 0; i < 3000; ++i) {
    kestrove::undo::Entry e;
    // The index makes each id, and so each entry folder, distinct.
    e.id = std::to_string(t + i) + "-000000";
    // Undo entry i pairs with audit entry 2i+1, the write of the same file, and is dated one
    // second earlier: entry 10 holds f21.js at t+20, the audit has it at t+21. From i = 2500 on,
    // the files (f5001.js and up) have no audit entry.
    e.unix = t + 2 * i;
    e.agent = "claude";
    // Matches the audit's session numbers, since (2i+1)/100 equals i/50 in whole numbers: entry 50
    // and audit entry 101 are both in s1.
    e.session = "s" + std::to_string(i / 50);
    e.summary = "write " + home + "/w/f" + std::to_string(2 * i + 1) + ".js";
    e.items.push_back({home + "/w/f" + std::to_string(2 * i + 1) + ".js",
                       kestrove::undo::State::File, kestrove::undo::Change::Modified, ""});
    std::filesystem::create_directories(store + "/" + e.id);
    (void)kestrove::undo::write_entry(store + "/" + e.id, e);
  }
  std::string state = kestrove::recorder::state_folder(home);
  // Both streams are flushed when they are destroyed on return, before the first timed pass.
  std::ofstream rec(state + "/recorder.jsonl"), act(state + "/activity.jsonl");
  for (int i = 0; i < 5000; ++i) {
    kestrove::recorder::Observed o;
    o.unix = t + i;
    o.app = i % 3 ? "Cursor" : "Unknown app";
    // Every fourth record is a command and the rest are file changes; the summary below depends on
    // this choice.
    o.kind = i % 4 ? "changed" : "ran";
    o.summary = o.kind == "ran" ? "git status" : "1 file";
    o.folder = home + "/p" + std::to_string(i % 20);
    o.items = {{*o.folder + "/file" + std::to_string(i) + ".txt", "modified"}};
    o.modified = 1;
    o.exact = i % 2;
    rec << *kestrove::recorder::to_json_line(o) << "\n";
    // The activity log gets the same event again, now with an id and seven seconds later: record 0
    // is at t in the recorder log and at t+7 as a0 here.
    o.id = "a" + std::to_string(i);
    o.unix += 7;
    act << *kestrove::recorder::to_json_line(o) << "\n";
  }
  kestrove::tracker::write_status(home, ::getuid(), "running", "");
  return home;
}

void BM_Timeline5000(benchmark::State& state) {
  // Needed for its side effect on HOME as well as the files; static, so repeated calls reuse one
  // home.
  static const std::string home = make_home();
  for (auto _ : state) {
    auto t = kestrove::dashboard::timeline(5000);
    benchmark::DoNotOptimize(t);
  }
}
// A fixed count of five passes replaces the library's own search for an iteration count.
BENCHMARK(BM_Timeline5000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
