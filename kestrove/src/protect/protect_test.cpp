// The protect command through the built program under a temporary HOME.

#include <gtest/gtest.h>

#include <string>

#include "kestrove_core/json/read.hpp"
#include "undo/testing.hpp"

namespace kestrove::protect {
namespace {

using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::TempDir;
using undo::testing::write_file;

using Result = undo::testing::ProgramRun;

// The tests pass nullptr as `home` for a missing HOME and an empty string for an empty one; the
// program must refuse both.
Result kestrove(const TempDir& dir, const char* home, const std::string& args) {
  return undo::testing::run_program(dir, home, args);
}

// The ids whose switch is off in `protect list --json`.
std::string off_ids(const std::string& json_text) {
  auto doc = kestrove_core::json::parse_strict(json_text);
  EXPECT_TRUE(doc);
  // "?" matches none of the expected lists, so unreadable output also fails the caller's
  // comparison instead of passing as "nothing is off".
  if (!doc) return "?";
  // Pins the size of the catalogue: adding or removing an app means changing this number too.
  EXPECT_EQ(doc->size(), 23u);
  std::string off;
  for (const auto& row : *doc) {
    // The key has to be present and null in each row, as no catalogue app carries a team id.
    EXPECT_TRUE(row["team_id"].is_null());
    EXPECT_FALSE(row.contains("team_id_todo"));
    // Each id is followed by a space, so one switched-off app gives "cursor " and none gives an
    // empty string.
    if (!row["protect"].get<bool>()) off += row["id"].get<std::string>() + " ";
  }
  return off;
}

// Walks one HOME through a sequence of separate program runs, so a switch seen by a later run must
// have come from the file. The steps build on each other: each expects the switches left by the
// one before.
TEST(ProtectCommand, ListsAndSwitchesCatalogueApps) {
  TempDir dir;
  std::string home = dir / "home";
  // Nothing of this computer's own is found: every app is not installed.
  undo::testing::ScopedEnv env;
  env.set("KESTROVE_APPS_ROOT", dir / "no-apps");
  const std::string file = home + "/.config/tessiva/kestrove/protected-apps.yaml";

  Result text = kestrove(dir, home.c_str(), "protect list");
  EXPECT_EQ(text.code, 0) << text.err;
  // No note of the makers' own reaches the person.
  EXPECT_TRUE(
      text.out.starts_with("The AI apps Tessiva Kestrove knows and whether it protects each on "
                           "this computer (protected: installed and connected; kestrove connect "
                           "--status shows the same):\n"
                           "  [not installed] github-copilot-vscode  "))
      << text.out;
  EXPECT_EQ(text.out.find("TODO"), std::string::npos);
  // Cursor is the last catalogue entry, and its line ends without the "switched off" note, which
  // also shows that switches start on.
  EXPECT_TRUE(text.out.ends_with("  [not installed] cursor  Cursor\n")) << text.out;
  // No switch has been set yet, so this covers the defaults: with nothing stored, each app counts
  // as on.
  EXPECT_EQ(off_ids(kestrove(dir, home.c_str(), "protect list --json").out), "");

  Result off = kestrove(dir, home.c_str(), "protect set cursor --off");
  EXPECT_EQ(off.code, 0);
  // The switch does not take a hook out, and the text says so.
  EXPECT_EQ(off.out,
            "Cursor is switched off in the list of AI apps Tessiva Kestrove protects. That is all "
            "this switch changes: a hook or MCP proxy already in place keeps checking what it "
            "does (kestrove connect --disconnect cursor takes its hook out). Switch it on again "
            "with: kestrove protect set cursor --on\n");
  EXPECT_EQ(off_ids(kestrove(dir, home.c_str(), "protect list --json").out), "cursor ");
  EXPECT_NE(kestrove(dir, home.c_str(), "protect list")
                .out.find("  [not installed] cursor  Cursor  (switched off in your list)\n"),
            std::string::npos);
  Result on = kestrove(dir, home.c_str(), "protect set cursor --on");
  EXPECT_EQ(on.code, 0);
  EXPECT_EQ(on.out,
            "Cursor is switched on in the list of AI apps Tessiva Kestrove protects. Its actions "
            "are checked where its hook or the MCP proxy is in place (kestrove connect --status "
            "shows which).\n");
  // `aider` has no entry in `hook_of`, so its text must not suggest a disconnect command that
  // would not apply.
  Result aider_off = kestrove(dir, home.c_str(), "protect set aider --off");
  EXPECT_EQ(aider_off.out.find("--disconnect"), std::string::npos) << aider_off.out;
  EXPECT_EQ(kestrove(dir, home.c_str(), "protect set aider --on").code, 0);
  EXPECT_EQ(off_ids(kestrove(dir, home.c_str(), "protect list --json").out), "");

  // Unknown ids (letter case counts) change nothing.
  const std::string before = read_file(file);
  // "Cursor" differs from a real id only in its first letter, while "my-own-agent" resembles none;
  // both must get status 2 and the list of valid ids.
  for (const char* id : {"Cursor", "my-own-agent"}) {
    Result run = kestrove(dir, home.c_str(), std::string("protect set ") + id + " --off");
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.starts_with(std::string("error: unknown app id `") + id +
                                    "`; the ids are: github-copilot-vscode, "))
        << run.err;
  }
  // Compares the whole file, so even a rewrite with other formatting would fail here.
  EXPECT_EQ(read_file(file), before);

  // A damaged file lists every app as protected and is replaced by the next switch.
  write_file(file, "apps: [not, a, map\n");
  EXPECT_EQ(off_ids(kestrove(dir, home.c_str(), "protect list --json").out), "");
  EXPECT_EQ(kestrove(dir, home.c_str(), "protect set zed --off").code, 0);
  // Only `zed` is off, which shows that the new file started from all switches on and took nothing
  // from the damaged text.
  EXPECT_EQ(off_ids(kestrove(dir, home.c_str(), "protect list --json").out), "zed ");
}

// Covers the refusals: no HOME gives status 1 for both subcommands, and a `set` without a switch
// gives status 2.
TEST(ProtectCommand, RefusesWithoutHomeOrSwitch) {
  TempDir dir;
  for (const char* args : {"protect list", "protect set cursor --on"}) {
    Result run = kestrove(dir, nullptr, args);
    EXPECT_EQ(run.code, 1) << args;
    EXPECT_EQ(run.err, "error: HOME is not set\n") << args;
  }
  // An empty HOME must be refused like a missing one, or paths would start at the root folder.
  Result run = kestrove(dir, "", "protect list");
  EXPECT_EQ(run.err, "error: HOME is not set\n");

  std::string home = dir / "home";
  Result no_switch = kestrove(dir, home.c_str(), "protect set cursor");
  EXPECT_EQ(no_switch.code, 2);
  EXPECT_EQ(no_switch.err, "error: specify --on or --off\n");
  // The refused `set` must stop before the config folder is made, so even the home folder does not
  // appear.
  EXPECT_FALSE(exists(home));
}

}  // namespace
}  // namespace kestrove::protect
