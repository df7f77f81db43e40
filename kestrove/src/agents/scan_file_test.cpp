/*
 * Pins down the stored form of an agent scan from three sides: the exact bytes save_scan writes,
 * the texts parse_scan takes or refuses, and what read_scan answers when the file is absent or
 * broken. The first and last tests go through real files under a temporary home, while the middle
 * one hands text straight to the parser. A refusal by parse_scan carries a reason; read_scan gives
 * only an empty optional.
 */
#include "agents/scan_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "agents/testing.hpp"

namespace kestrove::agents {
namespace {

using namespace testing;

TEST(ScanFile, SavedAsPrettyJsonWithoutFinalNewlineAndReadBack) {
  TempDir dir;
  std::string home = dir / "home";
  Scan scan{1767225600,
            {{"Aider", "aider", "/h/.local/bin/aider", "command", "Aider"}},
            {{"Ollama \xe2\x9c\xa8", "ollama", "/h/.local/bin/ollama", "command", {}}}};
  save_scan(home, scan);
  EXPECT_EQ(read_file(home + "/.local/state/tessiva/kestrove/installed-agents.json"),
            "{\n"
            "  \"unix\": 1767225600,\n"
            "  \"tracked\": [\n"
            "    {\n"
            "      \"name\": \"Aider\",\n"
            "      \"id\": \"aider\",\n"
            "      \"path\": \"/h/.local/bin/aider\",\n"
            "      \"kind\": \"command\",\n"
            "      \"tracked_as\": \"Aider\"\n"
            "    }\n"
            "  ],\n"
            "  \"unknown\": [\n"
            "    {\n"
            "      \"name\": \"Ollama \xe2\x9c\xa8\",\n"
            "      \"id\": \"ollama\",\n"
            "      \"path\": \"/h/.local/bin/ollama\",\n"
            "      \"kind\": \"command\",\n"
            "      \"tracked_as\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_scan(home), scan);
}

TEST(ScanFile, ReadingIsStrictAboutRequiredKeysAndTypes) {
  // The closing brace is left off so that a case can add another key to the entry before closing
  // it itself.
  const std::string entry = R"({"name":"n","id":"i","path":"p","kind":"app")";
  // The largest signed 64-bit number is 9223372036854775807, so the "unix too big" case is over by
  // exactly one. Negative times stay readable, as the -5 case shows.
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"complete", R"({"unix":5,"tracked":[)" + entry + R"(,"tracked_as":"T"}],"unknown":[]})",
       true},
      {"tracked_as missing", R"({"unix":5,"tracked":[],"unknown":[)" + entry + "}]}", true},
      {"other keys ignored",
       R"({"x":1,"unix":-5,"tracked":[],"unknown":[)" + entry + R"(,"extra":[1]}]})", true},
      {"no unknown", R"({"unix":5,"tracked":[]})", false},
      {"entry without kind",
       R"({"unix":5,"tracked":[{"name":"n","id":"i","path":"p"}],"unknown":[]})", false},
      {"key twice", R"({"unix":5,"unix":6,"tracked":[],"unknown":[]})", false},
      {"unix a text", R"({"unix":"5","tracked":[],"unknown":[]})", false},
      {"unix a fraction", R"({"unix":5.5,"tracked":[],"unknown":[]})", false},
      {"unix too big", R"({"unix":9223372036854775808,"tracked":[],"unknown":[]})", false},
      {"tracked_as a number",
       R"({"unix":5,"tracked":[)" + entry + R"(,"tracked_as":1}],"unknown":[]})", false},
      {"name null",
       R"({"unix":5,"tracked":[{"name":null,"id":"i","path":"p","kind":"app"}],"unknown":[]})",
       false},
      {"not an object", "[]", false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    auto scan = parse_scan(c.text);
    EXPECT_EQ(scan.has_value(), c.readable) << c.name;
    // Asking for the error of a result that holds a value is undefined, so a text wrongly accepted
    // fails the check above and skips this one.
    if (!c.readable && !scan) {
      EXPECT_FALSE(scan.error().empty()) << c.name;
    }
  }
  // The table checks only readability; this checks that an explicit null is read as an empty
  // tracked_as.
  auto with_null =
      parse_scan(R"({"unix":5,"tracked":[],"unknown":[)" + entry + R"(,"tracked_as":null}]})");
  ASSERT_TRUE(with_null);
  EXPECT_EQ(with_null->unknown[0].tracked_as, std::nullopt);
  EXPECT_EQ(parse_scan(R"({"unix":5,"tracked":[]})").error(), "missing field `unknown`");
}

TEST(ScanFile, MissingOrDamagedFileIsNoScanAndAFailedSaveIsSilent) {
  TempDir dir;
  std::string home = dir / "home";
  EXPECT_EQ(read_scan(home), std::nullopt);
  write_file(scan_path(home), "{\"unix\":1,");
  EXPECT_EQ(read_scan(home), std::nullopt);

  // The state folder cannot be made: nothing is written and nothing is reported.
  std::string blocked = dir / "blocked";
  // A regular file in the folder's place makes creating folders below it fail whatever the user's
  // rights, which permission bits would not do for root.
  write_file(blocked + "/.local", "a file where a folder should be");
  save_scan(blocked, Scan{});
  EXPECT_EQ(read_scan(blocked), std::nullopt);
}

}  // namespace
}  // namespace kestrove::agents
