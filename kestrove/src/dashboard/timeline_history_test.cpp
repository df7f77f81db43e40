// The timeline over an audit log with rotated history: only the newest entries are read, and
// what the views show is what a build over every file showed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "dashboard/routes.hpp"
#include "hooks/shell_action.hpp"
#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "recorder/folders.hpp"
#include "timeline/timeline.hpp"
#include "undo/store.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

namespace fs = std::filesystem;
namespace model = kestrove_core::model;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

constexpr std::int64_t kT = 1790000000;

// The text of audit lines one after another in one chain, written to the files named.
class History {
 public:
  std::string line(std::int64_t unix, int n) {
    model::action::Action action;
    action.context.agent =
        n % 3 == 0 ? model::context::AgentKind::Cursor : model::context::AgentKind::Claude;
    action.context.session_id = "s" + std::to_string(n / 4);
    action.context.cwd = "/";
    action.kind = kestrove::hook::shell_action("make step" + std::to_string(n), "/");
    model::decision::Decision decision;
    decision.outcome = n % 5 == 0   ? model::decision::Outcome::Deny
                       : n % 7 == 0 ? model::decision::Outcome::Ask
                                    : model::decision::Outcome::Allow;
    if (decision.outcome != model::decision::Outcome::Allow)
      decision.rule_id = "r" + std::to_string(n);
    auto entry = kestrove_audit::entry::AuditEntry::at(
        kestrove_core::time::TimePoint(std::chrono::seconds(unix)), action, decision,
        n % 11 == 0 ? std::optional<std::string_view>("user") : std::nullopt, prev_);
    prev_ = entry->hash;
    return *kestrove_audit::entry::to_line(*entry) + "\n";
  }

 private:
  std::string prev_;
};

struct Home {
  TempDir dir;
  std::string home = dir / "home";
  fs::path audit;
  ScopedEnv env;
  Home() {
    fs::create_directories(home);
    env.set("HOME", home);
    env.set("KESTROVE_STATE_DIR", std::nullopt);
    env.set("XDG_STATE_HOME", std::nullopt);
    env.set("KESTROVE_UNDO_DIR", std::nullopt);
    audit = *kestrove_audit::paths::PlatformPaths::from_env().directory();
    fs::create_directories(audit);
  }
  std::string normal(std::string text) const {
    text =
        std::regex_replace(text, std::regex(R"("generated_unix": ?\d+)"), R"("generated_unix": 0)");
    std::string::size_type at;
    while ((at = text.find(home)) != std::string::npos) text.replace(at, home.size(), "$HOME");
    return text;
  }
};

// Three rotated files and the current log, 40 entries in all, with damaged lines (an empty
// line, a torn line) among the newest three, CR line ends and no line end at the close, and an
// undo copy attached to one of the newest actions. `old_damage` adds a line of garbage at the
// end of the newest rotated file.
void write_history(const Home& h, bool old_damage = false) {
  History chain;
  std::string files[4];
  for (int n = 0; n < 40; ++n) {
    std::string text = chain.line(kT + 10 * n, n);
    if (n >= 30 && n % 2 == 0) text.insert(text.size() - 1, "\r");
    if (n == 38) text += "\n{\"ts\":\"2026-\n";
    files[n / 10] += text;
  }
  if (old_damage) files[2] += "not json\n";
  files[3].pop_back();
  write_file((h.audit / "audit.1.jsonl").string(), files[0]);
  write_file((h.audit / "audit.2.jsonl").string(), files[1]);
  write_file((h.audit / "audit.3.jsonl").string(), files[2]);
  write_file((h.audit / kestrove_audit::writer::kLogName).string(), files[3]);

  std::string store = *undo::store_dir();
  undo::Entry u;
  u.id = "u38";
  u.unix = kT + 381;
  u.agent = "claude";
  u.session = "s9";
  u.cwd = "/";
  u.summary = "make step38";
  u.items = {{h.home + "/w/f.txt", undo::State::File, undo::Change::Modified, ""}};
  fs::create_directories(store + "/" + u.id);
  ASSERT_TRUE(undo::write_entry(store + "/" + u.id, u));
}

// Produced by the build that read every file and kept the newest entries: the printed
// timeline for limits inside the current log, across rotated files and beyond the whole log,
// and the data of a share link.
TEST(TimelineHistory, NewestEntriesMatchGolden) {
  Home h;
  write_history(h);
  std::string got;
  for (std::size_t limit : {3u, 17u, 1000u}) {
    auto built = timeline(limit);
    ASSERT_TRUE(built) << built.error();
    got += "== timeline(" + std::to_string(limit) + ")\n" + h.normal(pretty(*built)) + "\n";
  }
  auto shared = timeline_text(h.home, 2000, false);
  ASSERT_TRUE(shared);
  got += "== share link\n" + h.normal(*shared) + "\n";

  std::string golden_path = std::string(KESTROVE_SOURCE_DIR) +
                            "/kestrove/src/dashboard/testdata/timeline_history.golden.txt";
  if (std::getenv("KESTROVE_UPDATE_GOLDEN") != nullptr) write_file(golden_path, got);
  EXPECT_EQ(got, undo::testing::read_file(golden_path));
}

// Damaged lines are counted where the read from the end meets them: those older than the
// newest entries asked for are never read.
TEST(TimelineHistory, DamagedLinesCountedWhereMet) {
  Home h;
  write_history(h, true);
  struct Case {
    std::size_t limit;
    std::uint64_t skipped;
  } cases[] = {{0, 0}, {2, 2}, {10, 2}, {11, 3}, {1000, 3}};
  for (const auto& c : cases) {
    auto built = timeline(c.limit);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->skipped, c.skipped) << c.limit;
  }
}

// An older file that cannot be read leaves the newest entries shown and is named.
TEST(TimelineHistory, UnreadableFiles) {
  Home h;
  write_history(h, true);
  fs::remove(h.audit / "audit.2.jsonl");
  ASSERT_EQ(::mkfifo((h.audit / "audit.2.jsonl").c_str(), 0600), 0);
  auto built = timeline(1000);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->unread_files, std::vector<std::string>{(h.audit / "audit.2.jsonl").string()});
  std::size_t actions = 0;
  for (const auto& session : built->sessions)
    for (const auto& event : session.events) actions += event.kind == "action";
  EXPECT_EQ(actions, 30u) << "the other three files' entries are all there";
  const std::string text = pretty(*built);
  EXPECT_NE(text.find("\"skipped\": 3,\n  \"unread_files\": [\n    \"" +
                      (h.audit / "audit.2.jsonl").string() + "\"\n  ],\n  \"sessions\""),
            std::string::npos)
      << text;
  // Enough entries in the newer files: the damaged file is never reached.
  auto newest = timeline(5);
  ASSERT_TRUE(newest);
  EXPECT_TRUE(newest->unread_files.empty());
}

}  // namespace
}  // namespace kestrove::dashboard
