// A share link's /data answer: the compact timeline of 2,000 events sealed for the visitor.
// Timed apart from building the timeline, which the local page pays as well.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/json/write.hpp"
#include "share/share_links.hpp"
#include "timeline/timeline.hpp"

namespace {

namespace model = kestrove_core::model;

// The compact JSON of timeline(2000) over a home whose audit log holds 2,000 decisions.
std::string timeline_text() {
  // mkdtemp writes the generated name over the X's, so the pattern must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/kestrove-share-bench-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  std::string home = root + "/home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("KESTROVE_STATE_DIR");
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("KESTROVE_UNDO_DIR");
  // Resolved from the environment, so this must come after HOME is set and the overrides are
  // removed.
  auto dir = *kestrove_audit::paths::PlatformPaths::from_env().directory();
  std::filesystem::create_directories(dir);
  std::ofstream audit(dir / kestrove_audit::writer::kLogName);
  // Carries the hash chain: each entry is built with the hash of the one before it, and the first
  // with an empty string.
  std::string prev;
  for (int i = 0; i < 2000; ++i) {
    model::action::Action a;
    a.context.agent = model::context::AgentKind::Claude;
    // A hundred events share a session, so 0 to 99 fall in s0 and 1999 in s19.
    a.context.session_id = "s" + std::to_string(i / 100);
    // Even events are shell commands and odd ones file writes: 0 runs "npm test 0", 1 writes
    // f1.js.
    a.kind = i % 2 ? model::action::ActionKind(
                         model::action::FileWrite{home + "/w/f" + std::to_string(i) + ".js"})
                   : model::action::ActionKind(
                         model::action::Shell{{}, "npm test " + std::to_string(i), home, {}});
    model::decision::Decision d;
    d.outcome = model::decision::Outcome::Allow;
    auto e = kestrove_audit::entry::AuditEntry::at(
        kestrove_core::time::TimePoint(std::chrono::seconds(1790000000 + i)), a, d, std::nullopt,
        prev);
    prev = e->hash;
    audit << *kestrove_audit::entry::to_line(*e) << "\n";
  }
  // Flushes the buffered tail of the log; without it the timeline could miss the last entries.
  audit.close();
  auto built = kestrove::dashboard::timeline(2000);
  std::string text =
      built ? kestrove_core::json::to_compact(kestrove::dashboard::to_json(*built)) : "";
  // The files can go now, since the text is already in memory.
  std::filesystem::remove_all(root);
  return text;
}

void BM_EncryptTimeline2000(benchmark::State& state) {
  // Static, so the fixture is built once even when the library calls this function again to settle
  // the iteration count, and outside the timed loop.
  static const std::string text = timeline_text();
  const std::string key_hex(64, '7');
  for (auto _ : state) {
    auto envelope = kestrove::dashboard::encrypt_for(key_hex, text);
    if (!envelope) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(kestrove_core::json::to_compact(*envelope));
  }
  // Throughput counts the plaintext, not the larger sealed text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["plaintext_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EncryptTimeline2000)->Unit(benchmark::kMillisecond);

}  // namespace
