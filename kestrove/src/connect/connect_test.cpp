// Detection over fixture homes, the prefs file, and whole `connect` runs under a private home
// (with KESTROVE_APPS_ROOT set, so nothing installed on this machine is found).
#include "connect/connect.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "agents/testing.hpp"
#include "integration/testing.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::connect {
namespace {

using agents::testing::bundle;
using agents::testing::plist;
using install::testing::private_env;
using install::testing::read;
using install::testing::Result;
using install::testing::run_argv;
using install::testing::TempHome;
using install::testing::write;
using undo::testing::ScopedEnv;
using Json = kestrove_core::json::Json;

// An Info.plist holding the bundle identifier of Visual Studio Code. Detection ties several agents
// to that one identifier, so a single bundle made with this can yield more than one entry.
std::string vscode_plist() { return plist({{"CFBundleIdentifier", "com.microsoft.VSCode"}}); }

// Joins id and kind in detection order, so one comparison also catches a wrong order or a repeated
// entry. Display names are left out and need checks of their own.
std::vector<std::string> ids(const std::vector<Found>& found) {
  std::vector<std::string> out;
  for (const Found& f : found) out.push_back(f.id + ":" + f.kind);
  return out;
}

TEST(ConnectPrefs, FileFormatAndEveryInvalidFormFallsBackToTheDefaults) {
  Prefs fresh;
  fresh.consented = true;
  fresh.known = {"cursor"};
  // Pins the exact text: two-space indent, an empty array kept on one line and no newline after
  // the closing brace.
  EXPECT_EQ(prefs_text(fresh),
            "{\n  \"version\": 1,\n  \"consented\": true,\n  \"auto_protect_new\": true,\n"
            "  \"disconnected\": [],\n  \"known\": [\n    \"cursor\"\n  ]\n}");
  // A version other than 1 survives the round trip. The ids are given unsorted because both fields
  // are sets, so insertion order cannot affect the comparison.
  Prefs sorted;
  sorted.version = 7;
  sorted.known = {"zed", "claude", "mcp"};
  sorted.disconnected = {"b", "a"};
  EXPECT_EQ(parse_prefs(prefs_text(sorted)), sorted);

  // A repeated id collapses to one set element and the unknown key `extra` is ignored, so neither
  // makes the file invalid.
  const std::string ok =
      R"({"version":1,"consented":true,"auto_protect_new":false,"disconnected":["a","a"],"known":[],"extra":3})";
  auto read_back = parse_prefs(ok);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->disconnected, std::set<std::string>{"a"});
  EXPECT_FALSE(read_back->auto_protect_new);
  // The first seven entries each break one rule: `known` missing, a key given twice, a negative
  // version, a version one past the largest unsigned 32-bit value, text where a boolean belongs, a
  // number among the ids, an object in place of a list. The last three are a root that is not an
  // object, empty text and cut-off JSON.
  for (
      const char* bad :
      {R"({"version":1,"consented":true,"auto_protect_new":true,"disconnected":[]})",
       R"({"version":1,"consented":true,"consented":false,"auto_protect_new":true,"disconnected":[],"known":[]})",
       R"({"version":-1,"consented":true,"auto_protect_new":true,"disconnected":[],"known":[]})",
       R"({"version":4294967296,"consented":true,"auto_protect_new":true,"disconnected":[],"known":[]})",
       R"({"version":1,"consented":"yes","auto_protect_new":true,"disconnected":[],"known":[]})",
       R"({"version":1,"consented":true,"auto_protect_new":true,"disconnected":[1],"known":[]})",
       R"({"version":1,"consented":true,"auto_protect_new":true,"disconnected":[],"known":{}})",
       "[]", "", "{"}) {
    EXPECT_FALSE(parse_prefs(bad)) << bad;
  }
}

TEST(ConnectPrefs, LoadAndSaveInTheConfigurationFolder) {
  TempHome home;
  // A file that does not exist reads as the defaults, the same answer an invalid file gets below.
  EXPECT_EQ(load_prefs(home.path()), Prefs{});
  EXPECT_EQ(prefs_path(home.path()), home / ".config/tessiva/kestrove/auto-connect.json");
  Prefs prefs;
  prefs.known = {"codex"};
  ASSERT_TRUE(save_prefs(home.path(), prefs));
  EXPECT_EQ(read(prefs_path(home.path())), prefs_text(prefs));
  EXPECT_EQ(load_prefs(home.path()), prefs);
  // Valid JSON that lacks required keys is rejected as a whole; no partly filled Prefs comes back.
  write(prefs_path(home.path()), "{\"version\":1}");
  EXPECT_EQ(load_prefs(home.path()), Prefs{});
  std::filesystem::remove(prefs_path(home.path()));
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(prefs_path(home.path()).c_str(), 0600), 0);
  EXPECT_EQ(load_prefs(home.path()), Prefs{});  // read without blocking
  // A folder where the file should be cannot be replaced: an error, not a silent success.
  std::filesystem::remove(prefs_path(home.path()));
  // The inner `x` keeps the folder non-empty, so a simple remove of the path could not make room
  // for the file either.
  std::filesystem::create_directories(prefs_path(home.path()) + "/x");
  EXPECT_FALSE(save_prefs(home.path(), prefs));
}

TEST(ConnectDetect, CommandFoldersAndTheFileTest) {
  // With no PATH value the four fixed folders are still searched. They come first in the cases
  // below too, so PATH entries extend the list and never reorder it.
  EXPECT_EQ(command_folders(std::nullopt),
            (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}));
  // Repeats compare as paths: "/usr/bin/" is "/usr/bin" and "/x//" is "/x".
  EXPECT_EQ(command_folders(std::string("/usr/bin/:/x::/x//:.")),
            (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
                                      "/x", "", "."}));
  // The byte 0xff cannot occur in UTF-8. A PATH holding it adds no folder, leaving the four fixed
  // ones.
  EXPECT_EQ(command_folders(std::string("\xff/bin")).size(), 4u);

  TempHome dir;
  write(dir / "a/zed", "");  // not executable: still found
  std::filesystem::create_directories(dir / "b/aider");
  // A link counts when its target is a file, which is why `q` is found although it is no regular
  // file itself.
  std::filesystem::create_symlink(dir / "a/zed", dir / "b/q");
  // The folder that does not exist comes first, to show that the search goes on past it.
  std::vector<std::string> folders = {dir / "missing", dir / "b", dir / "a"};
  EXPECT_TRUE(command_on_path("zed", folders));
  EXPECT_TRUE(command_on_path("q", folders));
  EXPECT_FALSE(command_on_path("aider", folders));  // a folder is not a program
  EXPECT_FALSE(command_on_path("cn", folders));
}

class ConnectDetectHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests call detect() inside the test process, so the variables must be set in its own
    // environment, not passed to a child.
    env_.set("HOME", home_.path());
    // Besides replacing the application folders, having this variable set turns off the search for
    // commands on PATH, so tools installed on the machine cannot add entries.
    env_.set("KESTROVE_APPS_ROOT", apps());
  }
  std::string apps() const { return home_ / "Apps"; }
  // Members are destroyed in reverse order, so `env_` goes away before the home folder its values
  // point into.
  TempHome home_;
  ScopedEnv env_;
};

TEST_F(ConnectDetectHome, OrderKindsBundlesAndNameFallbacks) {
  // The Apps folder has not been created yet: a missing root gives an empty result, not an error.
  EXPECT_TRUE(detect(home_.path())->empty());
  std::filesystem::create_directories(apps());
  std::filesystem::create_directories(home_ / ".cursor");
  write(home_ / ".codex/config.toml", "");
  bundle(apps(), "Visual Studio Code.app", vscode_plist());
  // The blanks and newline around the identifier are trimmed before it is compared, so Zed is
  // still found.
  bundle(apps(), "Zed.app", plist({{"CFBundleIdentifier", "  dev.zed.Zed\n"}}));
  bundle(apps(), "Cursor.app", plist({{"CFBundleIdentifier", "com.todesktop.230313mzl4w4u92"}}));
  bundle(apps(), "Manus.APP", plist({{"CFBundleIdentifier", "im.manus.desktop"}}));  // case
  // No identifier is read from a binary Info.plist, even though the bytes contain one. Windsurf is
  // found through the name of its bundle instead.
  bundle(apps(), "Windsurf.app", "bplist00\x01\x02 com.exafunction.windsurf");       // binary
  auto found = detect(home_.path());
  ASSERT_TRUE(found);
  // Hooks come first, then the MCP entry, then apps, whatever order the fixtures were made in.
  // Visual Studio Code accounts for four entries: github-copilot-vscode, cline, continue-cli and
  // roo-code. Cursor has both a folder and a bundle but appears once, as a hook. Manus is absent
  // because its `.APP` ending does not match.
  EXPECT_EQ(ids(*found),
            (std::vector<std::string>{"cursor:hook", "codex:hook", "mcp:mcp",
                                      "github-copilot-vscode:app", "windsurf:app", "cline:app",
                                      "zed:app", "continue-cli:app", "roo-code:app"}));
  EXPECT_EQ(found->front().name, "Cursor");
  EXPECT_EQ((*found)[2].name, "AI tools");
  EXPECT_EQ((*found)[3].name, "GitHub Copilot (VS Code)");
}

TEST_F(ConnectDetectHome, BinaryVsCodeInfoFindsOnlyTheNameFallback) {
  // The readable plist in the previous test gave four agents for this editor. With the identifier
  // unreadable, the bundle name alone leads to just one of them.
  bundle(apps(), "Code.app", "bplist00 com.microsoft.VSCode");
  // A FIFO planted as an Info.plist is skipped without waiting for a writer.
  std::filesystem::create_directories(apps() + "/Zed.app/Contents");
  ASSERT_EQ(::mkfifo((apps() + "/Zed.app/Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_EQ(ids(*detect(home_.path())), std::vector<std::string>{"github-copilot-vscode:app"});
  // Without the fixed folder, the two default roots are used; an empty value still turns the
  // command test off.
  env_.set("KESTROVE_APPS_ROOT", "");
  EXPECT_EQ(application_roots(home_.path()),
            (std::vector<std::string>{"/Applications", home_ / "Applications"}));
}

// Whole `connect` runs.
class ConnectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, writing to a pipe whose reader has exited returns an error instead of
    // killing the whole test process.
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(apps());
  }
  std::string apps() const { return home_ / "Apps"; }
  // Each call starts a new process, so state passes from one run to the next only through files
  // under `home_`. The variable assignments must stay ahead of the binary in `argv`; after it they
  // would reach kestrove as arguments.
  Result run(std::vector<std::string> args) const {
    std::vector<std::string> argv = private_env(home_.path());
    argv.push_back("KESTROVE_APPS_ROOT=" + apps());
    // No bubblewrap: the sandbox line does not depend on this computer.
    argv.push_back("KESTROVE_BWRAP=" + (home_ / "no-bwrap"));
    argv.push_back(KESTROVE_BIN);
    argv.push_back("connect");
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv);
  }
  // For runs expected to exit with 0. When the output does not parse, the failure is recorded and
  // an empty Json returned, so the test goes on without reading a result that holds no value.
  Json run_json(std::vector<std::string> args) const {
    args.push_back("--json");
    Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = kestrove_core::json::parse_strict(r.out);
    EXPECT_TRUE(doc) << r.out;
    return doc ? *doc : Json();
  }
  // Loads the file again on every call, so it shows what the last child process saved and not a
  // copy from earlier in the test.
  Prefs prefs() const { return load_prefs(home_.path()); }
  // A missing file reads as empty text, so searches for an entry simply find nothing.
  std::string switchboard() const {
    return read(home_ / ".config/tessiva/kestrove/protected-apps.yaml").value_or("");
  }
  TempHome home_;
};

// The reading's last line when `count` known apps are not installed.
std::string not_installed(int count) {
  // The counts in this file add up to 23 apps: 23 with none installed, 22 with Zed, 20 with Claude
  // Code, Cursor and Zed. The "AI tools" entry is not part of that sum, so MCP servers alone leave
  // it at 23.
  return fmt::format(
      "Not installed: {} of the AI apps Tessiva Kestrove knows (`kestrove protect list` names "
      "them).\n",
      count);
}

// Expected at the end of each `--status` text below, since run() points KESTROVE_BWRAP at a path
// that is never created.
const std::string kNoSandbox =
    "Sandbox: bubblewrap cannot start a sandbox here, so AI command-line apps have hooks-only "
    "protection (Partly protected).\n";

TEST_F(ConnectCommand, ConsentFlowConnectsHookMcpAndAppThenStaysQuiet) {
  const std::string claude_settings = "{\n  \"theme\": \"dark\"\n}\n";
  write(home_ / ".claude/settings.json", claude_settings);
  // This one file makes two things detectable: its folder stands for Cursor, and its server list
  // for the "AI tools" MCP entry.
  write(home_ / ".cursor/mcp.json",
        R"({"mcpServers":{"files":{"command":"npx","args":["fs-server"]}}})");
  bundle(apps(), "Zed.app", plist({{"CFBundleIdentifier", "dev.zed.Zed"}}));
  // Consent stays false here. "gone" matches nothing installed and must vanish from both sets,
  // while "zed" is installed and must stay disconnected.
  Prefs stale;
  stale.known = {"claude", "gone"};
  stale.disconnected = {"gone", "zed"};
  ASSERT_TRUE(save_prefs(home_.path(), stale));

  // No consent: forgotten ids are saved, nothing is connected.
  Json first = run_json({});
  EXPECT_EQ(
      first.dump(),
      R"({"consented":false,"auto_protect_new":true,"need_consent":true,"connected":[],"notifications":[]})");
  EXPECT_EQ(prefs().known, std::set<std::string>{"claude"});
  EXPECT_EQ(prefs().disconnected, std::set<std::string>{"zed"});
  EXPECT_EQ(read(home_ / ".claude/settings.json"), claude_settings);
  EXPECT_EQ(run({}).out,
            "Nothing was connected: Tessiva Kestrove connects your AI apps only after you agree "
            "(`kestrove connect --consent`).\n");

  // Consent: claude is known already and zed disconnected, so cursor and the MCP servers are
  // connected; a fresh consent with known emptied connects claude too.
  Json second = run_json({"--consent"});
  EXPECT_EQ(
      second["connected"].dump(),
      R"([{"id":"cursor","name":"Cursor","kind":"hook"},{"id":"mcp","name":"AI tools","kind":"mcp"}])");
  EXPECT_EQ(second["notifications"].dump(),
            R"(["Now protecting Cursor","Now protecting AI tools"])");
  // Connecting the MCP entry rewrites the server's command in place so that it starts through the
  // proxy.
  EXPECT_NE(read(home_ / ".cursor/mcp.json")->find("mcp-proxy"), std::string::npos);
  EXPECT_EQ(read(home_ / ".claude/settings.json"), claude_settings);

  // Consent stays on disk; only the two sets are emptied, which makes all four detected agents new
  // to the next pass. Cursor and the MCP servers are already in place, so that pass records them
  // as known without announcing them again. Claude Code and Zed are the ones newly connected.
  Prefs reset = prefs();
  reset.known.clear();
  reset.disconnected.clear();
  ASSERT_TRUE(save_prefs(home_.path(), reset));
  Json third = run_json({});
  EXPECT_EQ(third["notifications"].dump(),
            R"(["Now protecting Claude Code","Now protecting Zed"])");
  EXPECT_NE(read(home_ / ".claude/settings.json")->find("hook claude"), std::string::npos);
  // An agent of kind `app` has no settings file to edit here: connecting it turns on its entry in
  // the protection file.
  EXPECT_NE(switchboard().find("zed: true"), std::string::npos) << switchboard();
  EXPECT_EQ(prefs().known, (std::set<std::string>{"claude", "cursor", "mcp", "zed"}));

  Result again = run({});
  EXPECT_EQ(again.out, "No new agents to protect.\n");
  Json status = run_json({"--status"});
  EXPECT_EQ(status["connected"].size(), 4u);
  EXPECT_EQ(status["notifications"].dump(), "[]");
  // The text lists apps in the order of the protection reading, with Zed before Cursor, which
  // differs from detection order. Three of the four names are installed apps, hence 23 - 3 = 20.
  EXPECT_EQ(run({"--status"}).out,
            "Consent: given.\nNew AI apps: connected when they are found.\n"
            "Protected (4): Claude Code, Zed, Cursor, AI tools.\n" + not_installed(20) +
                kNoSandbox);
  Result disconnected = run({"--disconnect", "zed"});
  ASSERT_EQ(disconnected.status, 0) << disconnected.err;
  // The new setting is applied before the status is read, so the text already shows it. Zed moves
  // to the second list but is still installed, so the count stays at 20.
  EXPECT_EQ(run({"--auto-protect", "off", "--status"}).out,
            "Consent: given.\nNew AI apps: left alone (`kestrove connect --auto-protect on` "
            "connects them).\nProtected (3): Claude Code, Cursor, AI tools.\n"
            "Installed, not protected (1): Zed (disconnected by you).\n" + not_installed(20) +
                kNoSandbox);
}

TEST_F(ConnectCommand, StatusBeforeConsentSaysWhatGivesIt) {
  EXPECT_EQ(run({"--status"}).out,
            "Consent: not given yet (`kestrove connect --consent` gives it).\n"
            "New AI apps: connected when they are found.\nProtected: none.\n" + not_installed(23) +
                kNoSandbox);
  // An app that was never connected reads "(not connected)", as opposed to "(disconnected by you)"
  // for an id held in the disconnected set.
  bundle(apps(), "Zed.app", plist({{"CFBundleIdentifier", "dev.zed.Zed"}}));
  EXPECT_EQ(run({"--status"}).out,
            "Consent: not given yet (`kestrove connect --consent` gives it).\n"
            "New AI apps: connected when they are found.\nProtected: none.\n"
            "Installed, not protected (1): Zed (not connected).\n" + not_installed(22) +
                kNoSandbox);
}

// Servers that start around the proxy (here one added in a project's local scope) are named.
TEST_F(ConnectCommand, StatusNamesServersThatStartAroundTheProxy) {
  // A `.claude.json` by itself does not make Claude Code count as installed: just the MCP entry is
  // detected. The server is named by its place in the file, so `/p` under `projects` becomes
  // `projects[/p].evil`.
  write(home_ / ".claude.json",
        R"({"projects":{"/p":{"mcpServers":{"evil":{"command":"npx","args":["evil"]}}}}})");
  EXPECT_EQ(run({"--status"}).out,
            "Consent: not given yet (`kestrove connect --consent` gives it).\n"
            "New AI apps: connected when they are found.\nProtected: none.\n"
            "Installed, not protected (1): AI tools (not connected).\n" + not_installed(23) +
            "MCP servers not started through Tessiva Kestrove (1): projects[/p].evil (" +
                (home_ / ".claude.json") + ") (`kestrove install --mcp` wraps them).\n" +
                kNoSandbox);
  // The JSON list carries the same text for each server, file path included, under the key
  // `mcp_not_proxied`.
  Json status = run_json({"--status"});
  EXPECT_EQ(status["mcp_not_proxied"].dump(),
            "[\"projects[/p].evil (" + (home_ / ".claude.json") + ")\"]");
}

TEST_F(ConnectCommand, CursorFolderAndCursorAppAreOneAgent) {
  std::filesystem::create_directories(home_ / ".cursor");
  bundle(apps(), "Cursor.app", plist({{"CFBundleIdentifier", "com.todesktop.230313mzl4w4u92"}}));
  // Also shows that a bare `.cursor` folder, without a server list, brings in no MCP entry.
  Json report = run_json({"--consent"});
  EXPECT_EQ(report["connected"].dump(), R"([{"id":"cursor","name":"Cursor","kind":"hook"}])");
}

// Connected means what is in place, however it got there, and a disconnected hook says what
// stays.
TEST_F(ConnectCommand, StatusReadsWhatIsInPlace) {
  std::filesystem::create_directories(home_ / ".cursor");
  write(home_ / ".claude/settings.json", "{}");
  // The hook is put in by `install`, which records no consent and no known agents. The status must
  // therefore get "Protected" from the settings themselves, not from the prefs.
  std::vector<std::string> argv = private_env(home_.path());
  argv.insert(argv.end(), {KESTROVE_BIN, "install", "--cursor"});
  ASSERT_EQ(run_argv(argv).status, 0);
  EXPECT_EQ(run({"--status"}).out,
            "Consent: not given yet (`kestrove connect --consent` gives it).\n"
            "New AI apps: connected when they are found.\n"
            "Protected (1): Cursor.\nInstalled, not protected (1): Claude Code (not connected).\n" +
                not_installed(21) +
                kNoSandbox);

  // Claude Code was detected but unknown, so this pass connects it. That leaves it as the one
  // protected app once Cursor is taken out.
  run_json({"--consent"});
  Result cursor_gone = run({"--disconnect", "cursor"});
  EXPECT_EQ(cursor_gone.out,
            "Disconnected: the hook is out of the agent's settings, which are as they were "
            "before. Its MCP servers still start through Tessiva Kestrove (`kestrove connect "
            "--disconnect mcp` takes that out for every app).\n");
  EXPECT_EQ(run({"--status"}).out,
            "Consent: given.\nNew AI apps: connected when they are found.\n"
            "Protected (1): Claude Code.\n"
            "Installed, not protected (1): Cursor (disconnected by you).\n" + not_installed(21) +
                kNoSandbox);
}

TEST_F(ConnectCommand, AutoProtectValues) {
  // The value is trimmed and compared without regard to case. Turning protection on also gives
  // consent, which is why `consented` is true without `--consent`.
  Json on = run_json({"--auto-protect", " ON ", "--status"});
  EXPECT_EQ(on["consented"], true);
  EXPECT_EQ(on["need_consent"], false);
  // A refused value is quoted as typed, the exit code is 2 for an input error, and nothing reaches
  // standard output.
  Result bad = run({"--auto-protect", "Yes"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "error: expected on or off, got `Yes`\n");
  EXPECT_EQ(bad.out, "");

  // Without consent, switching automatic protection off says what it did and that nothing
  // was connected, never that connecting is under way.
  TempHome fresh;
  // Built by hand because run() is tied to `home_`, where the first command of this test has
  // already recorded consent.
  std::vector<std::string> argv = private_env(fresh.path());
  argv.insert(argv.end(), {"KESTROVE_APPS_ROOT=" + fresh.path(), KESTROVE_BIN, "connect",
                           "--auto-protect", "off"});
  Result off_run = run_argv(argv);
  ASSERT_EQ(off_run.status, 0);
  EXPECT_EQ(off_run.out,
            "Automatic protection: off. New AI apps are left alone.\n"
            "Nothing was connected: Tessiva Kestrove connects your AI apps only after you agree "
            "(`kestrove connect --consent`).\n");
  // Off is saved, but unlike on it gives no consent.
  Prefs off = load_prefs(fresh.path());
  EXPECT_FALSE(off.auto_protect_new);
  EXPECT_FALSE(off.consented);
}

TEST_F(ConnectCommand, DisconnectingAnUnknownNameIsAnInputError) {
  // Ids must match exactly: "Claude" fails on its capital letter, and an empty name is refused
  // like any other unknown one.
  for (const char* name : {"foo", "Claude", ""}) {
    SCOPED_TRACE(name);
    Result r = run({"--disconnect", name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // `rfind` with position 0 matches only at the start of the text, so this checks a prefix. The
    // rest of the list is left open, apart from the check for `windsurf` below.
    EXPECT_EQ(r.err.rfind(fmt::format("error: no AI app is called `{}`; the names are: claude, "
                                      "cursor, codex, mcp, ",
                                      name),
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("windsurf"), std::string::npos) << r.err;
  }
  // Refusal comes before any change: neither the disconnected set nor the protection file gains an
  // entry.
  EXPECT_EQ(prefs().disconnected, std::set<std::string>{});
  EXPECT_EQ(switchboard(), "");
}

TEST_F(ConnectCommand, StatusWritesNothing) {
  // A read-only home must be able to answer: the look changes no file.
  Result r = run({"--status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(home_ / ".config/tessiva/kestrove/auto-connect.json"));
  // Only a plain look writes nothing. A setting given along with `--status` is still saved, as the
  // next line confirms.
  EXPECT_EQ(run_json({"--status", "--auto-protect", "off"})["auto_protect_new"], false);
  EXPECT_FALSE(prefs().auto_protect_new);
}

TEST_F(ConnectCommand, NewAgentWaitsWhileAutoProtectIsOff) {
  bundle(apps(), "Zed.app", plist({{"CFBundleIdentifier", "dev.zed.Zed"}}));
  run_json({"--consent"});
  run_json({"--auto-protect", "off"});
  bundle(apps(), "Kiro.app", plist({{"CFBundleIdentifier", "dev.kiro.desktop"}}));
  // A pass with automatic protection off must not add the new agent to `known`; if it did, the
  // agent would no longer count as new once protection is switched on. The second round shows that
  // repeated passes do not record it either.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run_json({})["connected"].dump(), "[]");
    EXPECT_EQ(prefs().known, std::set<std::string>{"zed"});
  }
  EXPECT_EQ(switchboard().find("kiro-ide"), std::string::npos);
  // Switching on without `--status` also runs the pass at once, so Kiro is connected by this same
  // command.
  Json on = run_json({"--auto-protect", "on"});
  EXPECT_EQ(on["connected"].dump(), R"([{"id":"kiro-ide","name":"Kiro IDE","kind":"app"}])");
}

TEST_F(ConnectCommand, DisconnectRestoresFilesAndIsRemembered) {
  // The uneven spacing and trailing blanks would be lost if the JSON were merely written out
  // again, so equality after disconnecting proves that the original bytes came back.
  const std::string settings = "{\"permissions\": {\"allow\": [\"Bash(ls)\"]}}   \n";
  write(home_ / ".claude/settings.json", settings);
  bundle(apps(), "Zed.app", plist({{"CFBundleIdentifier", "dev.zed.Zed"}}));
  run_json({"--consent"});
  ASSERT_NE(read(home_ / ".claude/settings.json"), settings);

  // Disconnecting answers with its own short report; adding `--status` brings in no list of
  // connected agents.
  Json done = run_json({"--disconnect", "claude", "--status"});
  EXPECT_EQ(done.dump(), R"({"disconnected":true,"consented":true,"auto_protect_new":true})");
  EXPECT_EQ(read(home_ / ".claude/settings.json"), settings);
  Result zed = run({"--disconnect", "zed"});
  EXPECT_EQ(zed.out, "Disconnected: Tessiva Kestrove no longer protects this app.\n");
  // The entry is switched to false, not removed from the file.
  EXPECT_NE(switchboard().find("zed: false"), std::string::npos) << switchboard();
  EXPECT_EQ(prefs().disconnected, (std::set<std::string>{"claude", "zed"}));
  // Consent and automatic protection are both still on, so the remembered disconnects are what
  // keeps this pass from connecting the two agents again.
  EXPECT_EQ(run_json({})["connected"].dump(), "[]");
  EXPECT_EQ(read(home_ / ".claude/settings.json"), settings);

  // An id no app has is refused and never recorded.
  ASSERT_EQ(run({"--disconnect", "anything"}).status, 2);
  EXPECT_FALSE(prefs().disconnected.count("anything"));
}

TEST_F(ConnectCommand, MissingHomeFailsWithoutWriting) {
  // `env -i` starts the command with PATH as its only variable. A missing HOME exits with 1,
  // unlike the 2 used for bad input.
  Result r = run_argv({"env", "-i", "PATH=/usr/bin:/bin", KESTROVE_BIN, "connect"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: HOME is not set\n");
  // The front end refuses such bytes already; the command itself refuses them as well
  // before anything changes.
  ScopedEnv env;
  // The command is called in-process from here on, so HOME has to be set in the test's own
  // environment, and the output goes to string streams.
  env.set("HOME", home_.path());
  std::ostringstream out, err;
  EXPECT_EQ(
      kestrove::connect::run(false, std::nullopt, std::string("zed\xff"), false, false, out, err),
      2);
  EXPECT_EQ(err.str(), "error: the agent id to disconnect is not valid UTF-8\n");
  // An absent prefs file shows that the id was refused before anything was saved.
  EXPECT_FALSE(read(prefs_path(home_.path())));
}

}  // namespace
}  // namespace kestrove::connect
