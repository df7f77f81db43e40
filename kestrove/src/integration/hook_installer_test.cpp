/*
 * Runs the installer in process against a private home folder, then compares the returned agent
 * lists with the bytes, modes and names left on disk. The fixture builds a new `Installer` for
 * each call, so an uninstall has to work from the settings file and the copy or marker kept beside
 * it. Most cases therefore follow one path: seed files, install, perhaps edit, uninstall, read
 * back. The positional flags are claude, cursor, codex and, for install alone, all.
 */
#include "integration/hook_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "integration/hook_command.hpp"
#include "integration/testing.hpp"
#include "kestrove_core/json/write.hpp"

namespace kestrove::install {
namespace {

using testing::names;
using testing::read;
using testing::TempHome;
using testing::write;

// Only text to these tests, none of which runs it. The compact JSON expected further down spells
// this path out, so the two change together.
const std::string kProgram = "/opt/tessiva/bin/kestrove";

class HookInstallerTest : public ::testing::Test {
 protected:
  // Returns a new object each time, so nothing held in memory can pass from an install to the
  // uninstall that follows it.
  Installer installer() const { return Installer::make(home_.path(), kProgram); }
  std::string claude() const { return home_ / ".claude/settings.json"; }
  // Tests index into this list and expect `settings.json` ahead of its longer-named companions.
  std::vector<std::string> claude_folder() const { return names(home_ / ".claude"); }

  TempHome home_;
};

using Agents = std::vector<Agent>;

TEST_F(HookInstallerTest, InstallTwiceThenUninstallLeavesNoFile) {
  ASSERT_EQ(installer().install(true, false, false, false), (Agents{Agent::Claude}));
  auto after_first = claude_folder();
  // The settings file and one marker recording that it did not exist before.
  ASSERT_EQ(after_first.size(), 2u);
  EXPECT_TRUE(after_first[1].starts_with("settings.json.kestrove.absent.")) << after_first[1];
  // The suffix is 30 characters: 20 digits, a dash and 9 digits, the same shape as the names
  // written by hand in the backup test.
  EXPECT_EQ(after_first[1].size(), std::string("settings.json.kestrove.absent.").size() + 30);
  Json want = Json::object();
  // Merging into an empty object gives the document the installer should reach from no file, so
  // the next check is about encoding and not about the hook's shape.
  ASSERT_TRUE(merge_pre_tool_use(want, hook_command(kProgram, Agent::Claude), Agent::Claude, "L"));
  EXPECT_EQ(read(claude()), encoded(want));
  struct stat st {};
  ASSERT_EQ(::stat(claude().c_str(), &st), 0);
  // A settings file the installer creates is readable and writable by its owner only; the mask
  // drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(installer().install(true, false, false, false), (Agents{Agent::Claude}));
  EXPECT_EQ(claude_folder(), after_first);  // no second backup, no rewrite

  ASSERT_EQ(installer().uninstall_selected(false, false, false), (Agents{Agent::Claude}));
  // An empty result means the file is gone. Leaving `{}` behind would not return the folder to its
  // earlier state.
  EXPECT_FALSE(read(claude()));
  EXPECT_EQ(claude_folder(), std::vector<std::string>{after_first[1]});  // the marker stays
  // The marker alone is no hook: a repeated uninstall succeeds with an empty list.
  EXPECT_EQ(installer().uninstall_selected(false, false, false), Agents{});
}

TEST_F(HookInstallerTest, AutomaticModeTakesDetectedAgentsOnly) {
  // With every flag false the installer picks agents by detection, and an empty home has none. It
  // must not create an agent's folder in that case.
  EXPECT_EQ(installer().install(false, false, false, false), Agents{});
  EXPECT_FALSE(std::filesystem::exists(home_ / ".claude"));
  std::filesystem::create_directories(home_ / ".cursor");
  std::filesystem::create_directories(home_ / ".codex");
  // An empty folder is enough for an agent to count as detected.
  EXPECT_EQ(installer().install(false, false, false, false), (Agents{Agent::Cursor, Agent::Codex}));
  // Cursor and Codex already carry the hook from the call before and are listed again: install
  // reports the agents it handled, not the files it changed.
  EXPECT_EQ(installer().install(true, false, false, true),
            (Agents{Agent::Claude, Agent::Cursor, Agent::Codex}));
  EXPECT_EQ(installer().uninstall_selected(false, false, true), (Agents{Agent::Codex}));
  // Uninstall reports only agents that had a hook to remove, so Codex, taken out one line earlier,
  // is absent.
  EXPECT_EQ(installer().uninstall_selected(false, false, false),
            (Agents{Agent::Claude, Agent::Cursor}));
}

TEST_F(HookInstallerTest, UninstallRestoresTheExactEarlierBytesAndMode) {
  // Spacing, key order and number spelling that the JSON writer would change.
  const std::string original =
      "{ \"z\": 1.50,\n\t\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": "
      "[{\"type\": \"command\", \"command\": \"lint.sh\"}]}]}, \"a\": \"\\u00e9\" }";
  write(claude(), original);
  // Differs from the 0600 given to new files, so the later mode check would catch a rewrite that
  // fell back to that default.
  ASSERT_EQ(::chmod(claude().c_str(), 0640), 0);
  ASSERT_TRUE(installer().install(true, false, false, false));
  // Compared as parsed content, because layout is free to change here; that is why 1.50 shows up
  // as 1.5 below.
  auto installed = kestrove_core::json::parse_strict(*read(claude()));
  ASSERT_TRUE(installed);
  // The user's entry and keys stay, in their order; ours is appended.
  EXPECT_EQ(
      kestrove_core::json::to_compact(*installed),
      R"({"z":1.5,"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"lint.sh"}]},)"
      R"({"matcher":"","hooks":[{"type":"command","command":"/opt/tessiva/bin/kestrove hook claude"}]}]},"a":"é"})");
  struct stat st {};
  ASSERT_EQ(::stat(claude().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_EQ(installer().uninstall_selected(true, false, false), (Agents{Agent::Claude}));
  // The uneven spacing can only come back from the kept copy. Removing the hook and encoding the
  // document again would lose it.
  EXPECT_EQ(read(claude()), original);
}

TEST_F(HookInstallerTest, EditsAfterInstallSurviveUninstall) {
  write(claude(), R"({"model":"opus"})");
  ASSERT_TRUE(installer().install(true, false, false, false));
  auto doc = *kestrove_core::json::parse_strict(*read(claude()));
  // From here the file no longer equals what install wrote, so putting the kept copy back would
  // throw this key away.
  doc["theme"] = "dark";
  write(claude(), encoded(doc));
  ASSERT_EQ(installer().uninstall_selected(true, false, false), (Agents{Agent::Claude}));
  // Only our entry is taken out, along with the `hooks` containers that install added for it. The
  // result is encoded afresh, hence the two-space indent where the user had a single line.
  EXPECT_EQ(read(claude()), "{\n  \"model\": \"opus\",\n  \"theme\": \"dark\"\n}\n");
}

// The foreign entry lacks `type` and `matcher`, and uninstall has to pass over it without
// rewriting the file or leaving a copy beside it.
TEST_F(HookInstallerTest, UninstallWithoutOurHookTouchesNothing) {
  const std::string mine = R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"x"}]}]}})";
  write(claude(), mine);
  EXPECT_EQ(installer().uninstall_selected(false, false, false), Agents{});
  EXPECT_EQ(read(claude()), mine);
  EXPECT_EQ(claude_folder(), std::vector<std::string>{"settings.json"});
}

// The two kinds of record lead to opposite results: a copy is written back, a marker means the
// file gets deleted. Preferring the newest record of either kind would delete the user's settings
// here.
TEST_F(HookInstallerTest, BackupCopyOutranksANewerAbsentMarker) {
  const std::string original = "{\"k\":   true}";
  write(claude(), original);
  ASSERT_TRUE(installer().install(true, false, false, false));
  // All nines at the usual width, so this name sorts after a suffix with smaller digits.
  write(home_ / ".claude/settings.json.kestrove.absent.99999999999999999999-000000000", "");
  // A stray temporary file with the same style of suffix, which must not be mistaken for a copy or
  // a marker.
  write(home_ / ".claude/.settings.json.kestrove.tmp-1-99999999999999999999-000000000", "");
  ASSERT_EQ(installer().uninstall_selected(true, false, false), (Agents{Agent::Claude}));
  EXPECT_EQ(read(claude()), original);
}

// An empty file is neither a missing file nor an empty object: both operations refuse it and leave
// it as it was.
TEST_F(HookInstallerTest, ZeroByteSettingsAreNotJson) {
  write(claude(), "");
  auto installed = installer().install(true, false, false, false);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), claude() + " is not valid JSON");
  // Two links: the message naming the file, and the parser's reason beneath it.
  EXPECT_EQ(installed.error().chain.size(), 2u);
  auto removed = installer().uninstall_selected(true, false, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), claude() + " is not valid JSON");
  EXPECT_EQ(read(claude()), "");
}

TEST_F(HookInstallerTest, FirstErrorStopsTheRunAfterEarlierAgentsWereWritten) {
  std::filesystem::create_directories(home_ / ".claude");
  // Valid JSON of the wrong top-level type, so the failure comes after parsing.
  write(home_ / ".cursor/hooks.json", "[]");
  auto result = installer().install(false, false, false, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "Cursor hooks must be a JSON object");
  // There is no rollback. Claude is handled before Cursor, and its settings stay written although
  // the call as a whole returns an error.
  EXPECT_TRUE(read(claude()));
}

TEST_F(HookInstallerTest, InspectionMessages) {
  struct Case {
    const char* name;
    std::function<void(const TempHome&)> fixture;
    // Expected messages for Claude only; an empty list means the hook is in place.
    std::vector<std::string> claude;
  };
  std::string ours = hook_command(kProgram, Agent::Claude);
  auto settings = [](std::string text) {
    // Captures `text` by value, since the parameter is gone by the time the loop calls the
    // fixture.
    return [text](const TempHome& home) { write(home / ".claude/settings.json", text); };
  };
  const Case cases[] = {
      {"not detected", [](const TempHome&) {}, {"agent installation was not detected"}},
      {"folder only",
       [](const TempHome& home) { std::filesystem::create_directories(home / ".claude"); },
       {"hook config is missing"}},
      {"installed",
       settings(R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":")" + ours +
                R"("}]}]}})"),
       {}},
      {"unreadable",
       [](const TempHome& home) {
         // A directory where the file belongs exists but cannot be read as one, which has to be
         // told apart from a missing config.
         std::filesystem::create_directories(home / ".claude/settings.json");
       },
       {"cannot read config: Invalid argument"}},
      {"zero bytes",
       settings(""),
       {"config is not valid JSON: syntax error while parsing value - unexpected end of input; "
        "expected '[', '{', or a literal at line 1 column 1"}},
      {"not an object", settings("[]"), {"Claude settings must be a JSON object"}},
      {"no PreToolUse", settings("{}"), {"PreToolUse hook is missing"}},
  };
  for (const Case& c : cases) {
    // A home of its own for each case, or files from one would change the next. The fixture's
    // `home_` is not used here.
    TempHome home;
    c.fixture(home);
    auto inspections = Installer::make(home.path(), kProgram).inspect_hooks();
    // All three agents are reported in a fixed order, whether detected or not.
    ASSERT_EQ(inspections.size(), 3u);
    EXPECT_EQ(inspections[0].agent, Agent::Claude);
    EXPECT_EQ(inspections[0].path, home / ".claude/settings.json");
    EXPECT_EQ(inspections[0].messages, c.claude) << c.name;
    // Just the first case leaves `.claude` uncreated. `name` is a `const char*`, so it is wrapped
    // to compare text rather than pointers.
    EXPECT_EQ(inspections[0].detected, std::string(c.name) != "not detected") << c.name;
    EXPECT_EQ(inspections[1].path, home / ".cursor/hooks.json");
    EXPECT_EQ(inspections[2].path, home / ".codex/hooks.json");
  }
}

// An upgrade moves the program: the second install's backup holds the first install's hook.
// Uninstall takes every hook of ours out, whichever program path it names.
TEST_F(HookInstallerTest, UninstallAfterAMovedProgramLeavesNoHookOfOurs) {
  const std::string user_hook =
      "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": "
      "[{\"type\": \"command\", \"command\": \"lint.sh\"}]}]}}";
  // Without a user file the settings may vanish altogether; with one, the user's own hook has to
  // survive both installs.
  for (bool with_user_file : {false, true}) {
    TempHome home;
    if (with_user_file) write(home / ".claude/settings.json", user_hook);
    const Installer old_place = Installer::make(home.path(), "/opt/old/bin/kestrove");
    const Installer new_place = Installer::make(home.path(), "/Applications/new/bin/kestrove");
    ASSERT_TRUE(old_place.install(true, true, true, false));
    ASSERT_TRUE(new_place.install(true, true, true, false));
    ASSERT_EQ(new_place.uninstall_selected(false, false, false),
              (Agents{Agent::Claude, Agent::Cursor, Agent::Codex}));
    for (const auto& agent : new_place.installers) {
      const std::string path = new_place.config_path(*agent);
      auto bytes = read(path);
      // A missing file holds no hook, so there is nothing more to check for that agent.
      if (!bytes) continue;
      EXPECT_EQ(bytes->find("kestrove"), std::string::npos) << path << ":\n" << *bytes;
      auto document = kestrove_core::json::parse_strict(*bytes);
      ASSERT_TRUE(document) << *bytes;
      Json copy = *document;
      // Asks the agent's own matching as well as the text search above: `Unchanged` means it finds
      // nothing left to remove.
      EXPECT_EQ(agent->remove_hook(copy), Edit::Unchanged) << *bytes;
    }
    if (with_user_file) {
      EXPECT_NE(read(home / ".claude/settings.json").value_or("").find("lint.sh"),
                std::string::npos);
    }
  }
}

// Dotfile managers keep the settings file as a link: install and uninstall write through to
// its target, and numbers we do not touch keep their spelling.
TEST_F(HookInstallerTest, LinkedSettingsFileStaysALinkAndKeepsItsNumbers) {
  // Lies outside `.claude`, so it changes only if the installer follows the link.
  const std::string target = home_ / "dotfiles/claude-settings.json";
  // The first number is beyond 64 bits and 1e-400 underflows to zero in a double, so reading and
  // printing values would damage both. 1E5 and 1.50 would merely be respelled. The string puts
  // digits where no number is.
  const std::string original =
      "{\"big\": 12345678901234567890123, \"tiny\": 1e-400, \"sci\": 1E5, \"half\": 1.50, "
      "\"plain\": 7, \"text\": \"\\u0002 12\"}";
  write(target, original);
  std::filesystem::create_directories(home_ / ".claude");
  std::filesystem::create_symlink(target, claude());
  auto is_link = [&] {
    struct stat st {};
    // `lstat` describes the link itself; `stat` would follow it and report the regular target.
    return ::lstat(claude().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };

  ASSERT_TRUE(installer().install(true, false, false, false));
  // Renaming a new file over the link's path would turn it into a regular file and leave the
  // target stale.
  EXPECT_TRUE(is_link());
  const std::string installed = read(target).value_or("");
  for (const char* kept : {"12345678901234567890123", "1e-400", "1E5", "1.50", "\"plain\": 7"}) {
    // Searches the raw text, since parsing would hide a change of spelling.
    EXPECT_NE(installed.find(kept), std::string::npos) << kept << " in\n" << installed;
  }
  EXPECT_NE(installed.find(hook_command(kProgram, Agent::Claude)), std::string::npos);

  ASSERT_EQ(installer().uninstall_selected(true, false, false), (Agents{Agent::Claude}));
  EXPECT_TRUE(is_link());
  EXPECT_EQ(read(target), original);
}

}  // namespace
}  // namespace kestrove::install
