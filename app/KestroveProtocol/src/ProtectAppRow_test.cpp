// The protected-app rows: reading the program's list and finding the row of a process.

#include "KestroveProtocol/ProtectAppRow.hpp"

#include <gtest/gtest.h>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {
namespace {

TEST(ProtectAppRowTest, ReadsRowsStrictly) {
  const std::string row =
      R"("id":"zed","display_name":"Zed","bundle_ids":["dev.zed.Zed"],"cli_names":["zed"],"protect":false)";
  // A missing team_id and a null one both read as no team, and the unknown key "team_id_todo" does
  // not get the row refused.
  for (const std::string extra :
       {R"(,"script_markers":[])", R"(,"script_markers":[],"team_id":null,"team_id_todo":"x")"}) {
    auto r = ProtocolJSON::decode<ProtectAppRow>("{" + row + extra + "}");
    ASSERT_TRUE(r) << extra;
    EXPECT_FALSE(r->teamId);
    EXPECT_FALSE(r->protect);
  }
  // An empty marker list is accepted above, but leaving the key out is not.
  EXPECT_FALSE(ProtocolJSON::decode<ProtectAppRow>("{" + row + "}"));  // no script_markers
  auto list = ProtectAppRow::decodeList("[{" + row + R"(,"script_markers":[],"team_id":"T1"}])");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].teamId, "T1");
  // The keys come out sorted, not in the order toJson sets them.
  EXPECT_EQ(
      ProtocolJSON::encode((*list)[0].toJson()).value(),
      R"({"bundle_ids":["dev.zed.Zed"],"cli_names":["zed"],"display_name":"Zed","id":"zed","protect":false,"script_markers":[],"team_id":"T1"})");
  // The first row is valid, yet the numeric id in the second fails the list as a whole.
  EXPECT_FALSE(ProtectAppRow::decodeList("[{" + row + R"(,"script_markers":[]},{"id":1}])"));
}

TEST(ProtectAppRowTest, CatalogueUsesTheProgramsIds) {
  const auto& rows = ProtectAppRow::catalog();
  // The size is asserted first because indexes 18 and 19 are read below.
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[18].id, "muse");
  EXPECT_EQ(rows[18].displayName, "Meta Muse Code");
  EXPECT_EQ(rows[19].id, "grok-bot");
  for (const auto& r : rows) {
    EXPECT_TRUE(r.protect);
    EXPECT_FALSE(r.teamId);
  }
  EXPECT_EQ(ProtectAppRow::teamIdTodo,
            "TODO after 23 Oct 2026: record TeamIdentifier with codesign -dv; do not guess.");
}

TEST(ProtectAppRowTest, Match) {
  // A null id means that no row is expected, and an empty bundle means the process has none.
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> bundle;
    std::vector<std::string> argv;
    const char* id;
  };
  // In "bundle beats later name", the chatgpt-codex-app row holds the bundle and is reached before
  // the zed row that holds the command. "q" is found because it is a full entry of kiro-cli, not a
  // part of one. In the last case an unknown bundle id is no error; the search just ends without a
  // row.
  const Case cases[] = {
      {"command name", "/usr/local/bin/claude", {}, {}, "claude-code"},
      {"script marker",
       "/usr/local/bin/node",
       {},
       {"node", "/opt/lib/node_modules/@openai/codex/bin/codex.js"},
       "codex-cli"},
      {"backslash marker",
       "C:\\node.exe",
       {},
       {"C:\\x\\@google\\gemini-cli\\bundle\\gemini.js"},
       "gemini-cli"},
      {"bundle beats later name", "/usr/local/bin/zed", "com.openai.chat", {}, "chatgpt-codex-app"},
      {"short command", "/usr/bin/q", {}, {}, "kiro-cli"},
      {"muse", "/bin/muse", {}, {}, "muse"},
      {"bundle only with empty path", "", "dev.kiro.desktop", {}, "kiro-ide"},
      {"case sensitive", "/usr/bin/Claude", {}, {}, nullptr},
      {"nothing", "/usr/bin/vim", "com.apple.Terminal", {"vim", "notes.txt"}, nullptr},
  };
  for (const auto& c : cases) {
    const auto* row = ProtectAppRow::match(c.path, c.bundle, c.argv);
    if (c.id) {
      // A null row has to end the test here, since the next line reads through the pointer.
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->id, c.id) << c.name;
    } else {
      EXPECT_EQ(row, nullptr) << c.name;
    }
  }
}

}  // namespace
}  // namespace KestroveProtocol
