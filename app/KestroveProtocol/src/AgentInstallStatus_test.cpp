// The connect rows over fixture homes and fixture system folders.

#include "KestroveProtocol/AgentInstallStatus.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "KestroveProtocol/AgentName.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "TestSupport.hpp"

namespace KestroveProtocol {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Builds a report from agent and status pairs. load uses only these two fields of a hook, so the
// path and the message are the same filler for each.
DoctorReport reportWith(std::vector<std::pair<std::string, DoctorStatus>> hooks) {
  DoctorReport report;
  for (auto& [agent, status] : hooks) report.hooks.push_back({agent, "/p", status, "m"});
  return report;
}

// Each case lays out its own files, loads all the rows and checks the one it names. Together the
// cases cover each kind of trace (bundle, home bundle, command, settings folder) and show that a
// hook status of ok gives a connected row only when the agent is present too.
TEST(AgentInstallStatusTest, RowsOverFixtureHomes) {
  TempDir dir;
  // Every case gets a home and a system root of its own; PATH holds only a fixture folder.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the case's folder: "home/...", "root/...", "bin/..."
    // nullopt stands for having no doctor report at all.
    std::optional<DoctorReport> doctor;
    // Picks the row to check, since load returns all of them whatever the case is about.
    std::string id;
    bool detected;
    bool installed;
    // The message and the label are separate texts and may differ for the same row: the hook
    // without Claude gives "Found. Not connected yet." beside the not-on-this-Mac label.
    std::string message;
    std::string label;
  } cases[] = {
      {"no report, Cursor.app present",
       {"root/Applications/Cursor.app/x"},
       std::nullopt,
       "cursor",
       true,
       false,
       "Found. Not connected yet.",
       "Not connected to Cursor"},
      {"hook ok but no Claude anywhere",
       {},
       reportWith({{"claude", DoctorStatus::ok}}),
       "claude",
       false,
       false,
       "Found. Not connected yet.",
       std::string(UIStrings::notOnThisMac)},
      {"hook ok and Claude Code.app in the home folder's Applications",
       {"home/Applications/Claude Code.app/x"},
       reportWith({{"claude", DoctorStatus::ok}}),
       "claude",
       true,
       true,
       "Connected to Claude Code",
       "Connected to Claude Code"},
      {"hook warning for an installed Codex",
       {"root/Applications/ChatGPT.app/x"},
       reportWith({{"codex", DoctorStatus::warning}}),
       "codex",
       true,
       false,
       "Found. Not connected yet.",
       "Not connected to Codex"},
      {"only the .codex folder",
       {"home/.codex/config.toml"},
       std::nullopt,
       "codex",
       true,
       false,
       "Found. Not connected yet.",
       "Not connected to Codex"},
      {"the command on the search path",
       {"bin/cursor"},
       reportWith({{"cursor", DoctorStatus::ok}}),
       "cursor",
       true,
       true,
       "Connected to Cursor",
       "Connected to Cursor"},
      {"nothing at all",
       {},
       std::nullopt,
       "cursor",
       false,
       false,
       std::string(UIStrings::agentMissing),
       std::string(UIStrings::notOnThisMac)},
      {"no MCP configuration",
       {},
       std::nullopt,
       "mcp",
       false,
       false,
       "No AI tools or plugins found.",
       std::string(UIStrings::notOnThisMac)},
      {"MCP configuration without the proxy",
       {"home/.cursor/mcp.json"},
       std::nullopt,
       "mcp",
       true,
       false,
       "AI tools found. Not connected yet.",
       "Not connected to AI tools and plugins"},
  };
  // Numbers the folders, so that files of one case cannot be found by the next.
  int n = 0;
  for (const auto& c : cases) {
    fs::path root = dir.path / std::to_string(n++);
    // The execute bit lets bin/cursor pass as a command. The content "x" does not name the proxy,
    // so the mcp.json case is found but not connected.
    for (const auto& f : c.files) writeFile((root / f).string(), "x", 0755);
    // Cases without files also need a real home and bin folder, so that these are empty and not
    // missing.
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
    Host host;
    host.env = Env::fixed({{"HOME", (root / "home").string()}, {"PATH", (root / "bin").string()}},
                          "/acct");
    // Moves the system's /Applications below the fixture, so that apps installed on the test
    // machine are not seen.
    host.systemRoot = (root / "root").string();
    auto rows = AgentInstallStatus::load(host, c.doctor);
    // Three agents and the MCP row. The test must stop here on another size, because the lines
    // below index up to 3.
    ASSERT_EQ(rows.size(), 4u);
    // The four checks look at different fields, but together they fix the order of the rows.
    EXPECT_EQ(rows[0].id, "cursor");
    EXPECT_EQ(rows[1].title, "Claude Code");
    EXPECT_EQ(rows[2].kind, AgentInstallRow::Kind::codex);
    EXPECT_EQ(rows[3].title, "AI tools and plugins");
    auto row = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.id == c.id; });
    // Stops before an end iterator is dereferenced.
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->detected, c.detected) << c.name;
    EXPECT_EQ(row->installed, c.installed) << c.name;
    EXPECT_EQ(row->message, c.message) << c.name;
    EXPECT_EQ(row->statusLabel(), c.label) << c.name;
  }
}

// A candidate that cannot be read must not end the search, and the proxy's name counts wherever it
// stands in the text, in either spelling: this file has the one with an underscore.
TEST(AgentInstallStatusTest, McpProxyIsFoundAsPlainText) {
  TempDir dir;
  Host host;
  host.env = Env::fixed({{"HOME", dir / "home"}, {"PATH", dir / "bin"}}, "/acct");
  // The first file cannot be read (a folder in its place), the second names the proxy in a
  // comment.
  fs::create_directories(dir / "home/.claude.json");
  writeFile(dir / "home/.codex/config.toml", "# runs through mcp_proxy\n");
  // No doctor report is given, and the MCP row is still connected, as it depends on the files
  // alone.
  auto rows = AgentInstallStatus::load(host, std::nullopt);
  EXPECT_TRUE(rows[3].installed);
  EXPECT_EQ(rows[3].message, "AI tools and plugins are connected.");
  EXPECT_EQ(rows[3].statusLabel(), "Connected to AI tools and plugins");
}

// The folder with the tool comes after a repeated /usr/bin, so skipping a repeat must not end the
// search. The check is on what is found, not on the number of looks.
TEST(AgentInstallStatusTest, CommandSearchTriesEachFolderOnce) {
  TempDir dir;
  // Both files are empty, and only the mode differs: 0755 makes a command and 0644 does not.
  writeFile(dir / "a/tool", "", 0755);
  writeFile(dir / "b/plain", "", 0644);
  Env env = Env::fixed({{"PATH", dir / "b" + ":/usr/bin:/usr/bin:" + dir / "a" + ":/bin"}}, "");
  EXPECT_TRUE(AgentInstallStatus::commandExists(env, "tool"));
  EXPECT_FALSE(AgentInstallStatus::commandExists(env, "plain"));             // not executable
  EXPECT_TRUE(AgentInstallStatus::commandExists(Env::fixed({}, ""), "sh"));  // the default folders
  EXPECT_FALSE(AgentInstallStatus::commandExists(env, "kestrove-no-such-command"));
}

// Known ids match in any case. An unknown id, the empty one included, comes back as it was given.
TEST(AgentNameTest, KnownIdsInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {{"claude", "Claude Code"},
                                                       {"CURSOR", "Cursor"},
                                                       {"Codex", "Codex"},
                                                       {"mcp", "AI tools and plugins"},
                                                       {"shim", "File tools"},
                                                       {"gemini", "gemini"},
                                                       {"", ""}};
  for (auto [id, name] : cases) EXPECT_EQ(agentName(id), name) << id;
}

}  // namespace
}  // namespace KestroveProtocol
