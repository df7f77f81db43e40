/*
 * Tests that a damaged chain stops appends, that setting it aside lets a new chain begin, and that
 * other failures are not taken for damage. Each damage case gets its own folder and runs the whole
 * cycle: append, damage, refused append, repair, append, verify, and then a second repair under
 * the same stamp.
 */
#include "kestrove_audit/repair.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kestrove_audit/verify.hpp"
#include "testing.hpp"

namespace kestrove_audit::repair {
namespace {

namespace fs = std::filesystem;
using testing::decision;
using testing::read_file;
using testing::shell_action;
using testing::TempDir;
using testing::write_file;
using writer::AuditWriter;

// Every way a chain on disk can stop appends: each names the log and the repair command, and
// after the repair the damaged files are kept whole and a new chain verifies.
TEST(AuditRepair, DamagedChainsStopAppendsUntilSetAside) {
  struct Case {
    const char* name;
    // Changes a folder that holds a sound chain of two entries; it runs again later on the new
    // chain of one, so it must work on both.
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"log emptied", [](const fs::path& d) { write_file(d / "audit.jsonl", ""); }},
      {"last line cut", [](const fs::path& d) { write_file(d / "audit.jsonl", "{\"ts\":\n"); }},
      {"last line not UTF-8",
       [](const fs::path& d) {
         write_file(d / "audit.jsonl", read_file(d / "audit.jsonl") + "\xff\n");
       }},
      {"head not JSON", [](const fs::path& d) { write_file(d / "audit.head", "{"); }},
      {"head removed", [](const fs::path& d) { fs::remove(d / "audit.head"); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // One writer serves the whole cycle, so it has to notice the damage and the repair from the
    // files and not from anything it remembers.
    const AuditWriter w(dir.path());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.append(shell_action("ls"), decision(), "policy"));
    c.damage(dir.path());
    // Read after the damage, since the kept copy must match the damaged bytes and not the sound
    // log.
    const std::string log_before = read_file(dir / "audit.jsonl");

    auto refused = w.append(shell_action("ls"), decision(), "policy");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_TRUE(is_damage(refused.error())) << c.name << ": " << refused.error().message();
    const std::string message = stop_message(dir.path(), refused.error());
    EXPECT_NE(message.find((dir / "audit.jsonl").string() + " is damaged"), std::string::npos)
        << c.name << ": " << message;
    // The command is spelled out here instead of taken from the constant, so changing what users
    // are told to run breaks this test.
    EXPECT_NE(message.find("run `kestrove log repair`"), std::string::npos) << message;

    auto kept = set_aside(dir.path(), "20260101T000000Z");
    ASSERT_TRUE(kept) << c.name << ": " << kept.error().message();
    EXPECT_EQ(kept->kept, dir / "damaged-20260101T000000Z");
    EXPECT_EQ(read_file(kept->kept / "audit.jsonl"), log_before) << c.name;
    // The log and head must be gone from the folder, or the next append would go on from the old
    // chain.
    EXPECT_FALSE(fs::exists(dir / "audit.jsonl")) << c.name;
    EXPECT_FALSE(fs::exists(dir / "audit.head")) << c.name;

    ASSERT_TRUE(w.append(shell_action("repaired"), decision(), "you")) << c.name;
    auto summary = verify::verify_directory(dir.path());
    ASSERT_TRUE(summary) << c.name << ": " << summary.error().message();
    // One entry: the two in the damaged log are not counted, though their folder lies inside the
    // one being verified.
    EXPECT_EQ(summary->entries, 1u) << c.name;

    // A second repair of the same second keeps its files beside the first.
    c.damage(dir.path());
    auto again = set_aside(dir.path(), "20260101T000000Z");
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->kept, dir / "damaged-20260101T000000Z-1");
  }
}

// The writer's folder is a regular file here, so the append fails for a reason no repair would
// cure, and stop_message must pass the error text through unchanged.
TEST(AuditRepair, OtherFailuresAreNotCalledDamage) {
  TempDir dir;
  write_file(dir / "file", "");
  const AuditWriter w(dir / "file");
  auto refused = w.append(shell_action("ls"), decision(), "policy");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(is_damage(refused.error()));
  EXPECT_EQ(stop_message(dir / "file", refused.error()), refused.error().message());
  // A missing folder is an error, not an empty repair.
  EXPECT_FALSE(set_aside(dir / "missing", "x"));
}

}  // namespace
}  // namespace kestrove_audit::repair
