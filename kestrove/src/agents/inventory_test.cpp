// The scan over fixture folders, with the stand-in property-list tool.

#include "agents/inventory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agents/scan_file.hpp"
#include "agents/testing.hpp"
#include "kestrove_core/json/write.hpp"

namespace kestrove::agents {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fs = std::filesystem;

// A home with two application folders (`apps1` searched before `apps2`) and two command
// folders (`bin1` before `bin2`).
class InventoryScan : public ::testing::Test {
 protected:
  TempDir dir;
  StandInTools tools;
  std::string home = dir / "home";
  std::string apps1 = dir / "apps1";
  std::string apps2 = home + "/Applications";
  std::string bin1 = dir / "bin1";
  std::string bin2 = home + "/.local/bin";
  Folders folders{{apps1, apps2}, {bin1, bin2}};

  void SetUp() override {
    for (const auto& d : {home, apps1, apps2, bin1, bin2}) fs::create_directories(d);
  }
};

// Finds the entry with this id in either list.
const Found* by_id(const Scan& scan, const std::string& id) {
  for (const auto* list : {&scan.tracked, &scan.unknown}) {
    for (const Found& f : *list) {
      if (f.id == id) return &f;
    }
  }
  return nullptr;
}

TEST_F(InventoryScan, AppNamesIdsAndWhatIsLeftOut) {
  // Names: an empty display name wins over the bundle name; the bundle name, then the
  // folder's stem stand in.
  bundle(apps1, "Blank.app",
         plist({{"CFBundleIdentifier", "com.example.agent-blank"},
                {"CFBundleDisplayName", ""},
                {"CFBundleName", "Not This"}}));
  bundle(apps1, "Named.app",
         plist({{"CFBundleIdentifier", "com.example.agent-named"}, {"CFBundleName", "Helper"}}));
  bundle(apps1, "Stemmy Agent.app", plist({{"CFBundleIdentifier", "com.example.stem"}}));
  // Left out: no id, an empty id, a list the tool cannot convert, a broken one, no Info.plist.
  bundle(apps1, "NoId Agent.app", plist({{"CFBundleName", "NoId Agent"}}));
  bundle(apps1, "EmptyId Agent.app", plist({{"CFBundleIdentifier", ""}}));
  bundle(apps1, "Binary Agent.app", "bplist00\xd1\x01\x02");
  bundle(apps1, "Broken Agent.app", "<plist><dict><key>CFBundleIdentifier</key></plist>");
  fs::create_directories(apps1 + "/Empty Agent.app");
  bundle(apps1, "Not UTF-8 \xff Agent.app", plist({{"CFBundleIdentifier", "com.example.bytes"}}));
  // Only the exact lower-case extension marks a bundle; deeper folders are not searched.
  bundle(apps1, "Upper.APP", plist({{"CFBundleIdentifier", "com.example.agent-upper"}}));
  bundle(apps1, "Sub/Deep.app", plist({{"CFBundleIdentifier", "com.example.agent-deep"}}));
  // The menu-bar app itself, whatever its name says.
  bundle(apps1, "Tessiva Kestrove.app",
         plist({{"CFBundleIdentifier", "com.tessiva.kestrove"}, {"CFBundleName", "AI Agent"}}));
  // The same id in both folders: the first folder's bundle wins.
  bundle(apps2, "Twin.app",
         plist({{"CFBundleIdentifier", "com.example.twin"}, {"CFBundleName", "Second Bot"}}));
  bundle(apps1, "Twin.app",
         plist({{"CFBundleIdentifier", "com.example.twin"}, {"CFBundleName", "First Bot"}}));
  // Not AI-like, and Apple's own: dropped.
  bundle(apps1, "Calculator.app", plist({{"CFBundleIdentifier", "com.example.calc"}}));
  bundle(apps2, "Assistant.app", plist({{"CFBundleIdentifier", "com.apple.assistant"}}));

  Scan scan = agents::scan(home, folders);
  ASSERT_TRUE(scan.tracked.empty());
  std::vector<std::string> names;
  for (const Found& f : scan.unknown) names.push_back(f.name + "|" + f.id);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "|com.example.agent-blank", "First Bot|com.example.twin",
                       "Helper|com.example.agent-named", "Stemmy Agent|com.example.stem"}));
  const Found* twin = by_id(scan, "com.example.twin");
  ASSERT_TRUE(twin);
  EXPECT_EQ(*twin, (Found{"First Bot", "com.example.twin", apps1 + "/Twin.app", "app", {}}));
  EXPECT_GT(scan.unix, 1700000000);
}

TEST_F(InventoryScan, CatalogAppsAreTrackedUnderTheirFirstMatchingRow) {
  // An editor that hosts catalog extensions: the first catalog row naming it as host.
  bundle(apps1, "Visual Studio Code.app",
         plist({{"CFBundleIdentifier", "com.microsoft.VSCode"}, {"CFBundleName", "Code"}}));
  bundle(apps2, "Claude.app",
         plist({{"CFBundleIdentifier", "com.anthropic.claudefordesktop"},
                {"CFBundleExecutable", "Claude"}}));
  // Matched by the executable's file name, not by the bundle id.
  bundle(apps2, "Renamed.app",
         plist({{"CFBundleIdentifier", "org.example.renamed"}, {"CFBundleExecutable", "zed"}}));

  Scan scan = agents::scan(home, folders);
  EXPECT_TRUE(scan.unknown.empty());
  ASSERT_EQ(scan.tracked.size(), 3u);
  EXPECT_EQ(scan.tracked[0], (Found{"Claude", "com.anthropic.claudefordesktop",
                                    apps2 + "/Claude.app", "app", "Claude Desktop"}));
  EXPECT_EQ(scan.tracked[1],
            (Found{"Code", "com.microsoft.VSCode", apps1 + "/Visual Studio Code.app", "app",
                   "GitHub Copilot (VS Code)"}));
  EXPECT_EQ(scan.tracked[2].tracked_as, "Zed");
}

TEST_F(InventoryScan, CommandsInTheEarliestFolderTrackedOrUnknown) {
  command(bin2, "aider");
  command(bin2, "ollama");
  command(bin1, "codex");
  command(bin2, "codex");  // listed once, from the earlier folder
  command(bin2, "not-an-ai-tool");
  fs::create_directories(bin1 + "/gemini");               // a folder is no command
  fs::create_symlink(bin1 + "/missing", bin1 + "/llm");   // nor is a broken link
  fs::create_symlink(bin2 + "/ollama", bin1 + "/goose");  // a link to a file is one

  Scan scan = agents::scan(home, folders);
  EXPECT_EQ(scan.tracked,
            (std::vector<Found>{{"aider", "aider", bin2 + "/aider", "command", "Aider"},
                                {"codex", "codex", bin1 + "/codex", "command", "Codex CLI"}}));
  EXPECT_EQ(scan.unknown,
            (std::vector<Found>{{"goose", "goose", bin1 + "/goose", "command", {}},
                                {"ollama", "ollama", bin2 + "/ollama", "command", {}}}));
  // Keys in field order, tracked_as written as null.
  EXPECT_EQ(kestrove_core::json::to_compact(to_json(scan.unknown[1])),
            "{\"name\":\"ollama\",\"id\":\"ollama\",\"path\":\"" + bin2 +
                "/ollama\",\"kind\":\"command\",\"tracked_as\":null}");
}

TEST_F(InventoryScan, AStuckOrMissingToolOnlyLosesTheBundles) {
  bundle(apps1, "Agent One.app", plist({{"CFBundleIdentifier", "com.example.one"}}));
  command(bin2, "ollama");
  tools.env().set("KESTROVE_STUB_PLUTIL_SLEEP", "30");
  auto start = std::chrono::steady_clock::now();
  Scan stuck = agents::scan(home, folders, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(stuck.unknown.size(), 1u);
  EXPECT_EQ(stuck.unknown[0].id, "ollama");

  tools.env().set("KESTROVE_STUB_PLUTIL_SLEEP", std::nullopt);
  tools.env().set("PATH", dir.path());  // no plutil at all
  Scan missing = agents::scan(home, folders);
  EXPECT_EQ(missing.unknown.size(), 1u);

  tools.env().set("PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin");
  EXPECT_EQ(agents::scan(home, folders).unknown.size(), 2u);
}

TEST_F(InventoryScan, NoFoldersNoEntries) {
  Folders none{{dir / "nope"}, {dir / "nope/bin"}};
  Scan scan = agents::scan(home, none);
  EXPECT_TRUE(scan.tracked.empty());
  EXPECT_TRUE(scan.unknown.empty());
}

TEST(InventorySort, FullyLowerCasedNamesInByteOrderStable) {
  auto entry = [](const char* name, const char* id) { return Found{name, id, "", "app", {}}; };
  std::vector<Found> list = {entry("beta", "1"),         entry("alpha", "2"),
                             entry("\xc3\x84rger", "3"),  // Ärger: "ä" sorts after "z"
                             entry("Zeta", "4"),         entry("Alpha", "5"),
                             entry("alpha", "6"),        entry("", "7")};
  sort_by_name(list);
  std::string ids;
  for (const Found& f : list) ids += f.id;
  EXPECT_EQ(ids, "7256143");
}

TEST(InventoryFolders, FixedTablesWithRelativeEntriesInTheHome) {
  EXPECT_EQ(bin_dirs("/Users/me"),
            (std::vector<std::string>{"/usr/local/bin", "/opt/homebrew/bin", "/Users/me/.local/bin",
                                      "/Users/me/.npm-global/bin", "/Users/me/.bun/bin",
                                      "/Users/me/.cargo/bin", "/Users/me/.volta/bin",
                                      "/Users/me/.deno/bin"}));
  EXPECT_EQ(fixed_folders("/Users/me/").apps,
            (std::vector<std::string>{"/Applications", "/Applications/Utilities",
                                      "/Users/me/Applications"}));
}

}  // namespace
}  // namespace kestrove::agents
