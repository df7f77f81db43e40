// The agents command through the built program under a fixture HOME.

#include "agents/command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <vector>

#include "agents/scan_file.hpp"
#include "agents/testing.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"

namespace kestrove::agents {
namespace {

using namespace testing;
using kestrove_core::json::Json;
using Result = undo::testing::ProgramRun;

// The cases cover both ways a hyphen run can form: several separators in a row, and bytes that are
// no valid UTF-8. In "a\xff\xfeb" each bad byte counts as one character, and the two collapse into
// a single hyphen.
TEST(AgentsSlug, AsciiLettersAndDigitsOneHyphenPerRunOfOthers) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"non-ASCII letters",
       "\xc3\x9cn\xc3\xaf"
       "code App",
       "n-code-app"},  // Ünïcode App
      {"bundle id", "com.Example.Thing2", "com-example-thing2"},
      {"runs collapse, ends trimmed", "  --My  Tool!! ", "my-tool"},
      {"nothing usable", "\xe6\x97\xa5\xe6\x9c\xac", ""},  // 日本
      {"not UTF-8",
       "a\xff\xfe"
       "b",
       "a-b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.in), c.want) << c.name;
}

// These cases feed text_of hand-written JSON, including shapes the actions do not produce. An
// entry without usable strings prints as four spaces and "()": two for the indent, an empty name,
// then two more before the brackets.
TEST(AgentsText, ScanCountsAndUnknownEntriesOtherwiseDone) {
  struct Case {
    const char* name;
    const char* data;
    const char* want;
  } cases[] = {
      {"nothing found", R"({"unix":1,"tracked":[],"unknown":[]})",
       "Tracked AI apps: 0\nNo unknown AI apps.\n"},
      {"unknown entries", R"({"unix":1,"tracked":[{}],"unknown":[{"name":"a","id":"b"},{"id":7}]})",
       "Tracked AI apps: 1\n    ()\nNot tracked yet (worth a look):\n  a  (b)\n    ()\n"},
      {"tracked not a list", R"({"tracked":null,"unknown":[]})",
       "Tracked AI apps: 0\nNo unknown AI apps.\n"},
      {"list without a scan", R"({"scan":null,"added":[],"from_tessiva":[]})",
       "No scan yet: run `kestrove agents scan`.\n"},
      {"list with a scan and added apps",
       R"({"scan":{"unix":1,"tracked":[{},{}],"unknown":[{"name":"Ollama","id":"ollama"}]},)"
       R"("added":[{"id":"user-x","display_name":"X","bundle_ids":["com.x"],"cli_names":[]}],)"
       R"("from_tessiva":[{"id":"t","display_name":"T","bundle_ids":[],"cli_names":["t","u"]}]})",
       "Tracked AI apps: 2\n    ()\n    ()\nNot tracked yet (worth a look):\n  Ollama  (ollama)\n"
       "Added by you:\n  X  (user-x: com.x)\nAdded by Tessiva:\n  T  (t: t, u)\n"},
      {"list with which apps are protected",
       R"({"scan":{"unix":1,"tracked":[{"tracked_as":"Claude Code","path":"/b/claude"}],)"
       R"("unknown":[]},"added":[],"from_tessiva":[],"protection":[)"
       R"({"id":"claude-code","name":"Claude Code","state":"protected"},)"
       R"({"id":"cursor","name":"Cursor","state":"disconnected"},)"
       R"({"id":"zed","name":"Zed","state":"not connected"},)"
       R"({"id":"aider","name":"Aider","state":"not installed"}]})",
       "Tracked AI apps: 1\n  Claude Code  (/b/claude)\nNo unknown AI apps.\n"
       "Protected (1): Claude Code.\n"
       "Installed, not protected (2): Cursor (disconnected by you), Zed (not connected).\n"
       "Not installed: 1 of the AI apps Tessiva Kestrove knows (`kestrove protect list` names "
       "them).\n"},
      {"watched",
       R"({"id":"user-ollama","display_name":"Ollama","bundle_ids":[],"cli_names":["ollama"]})",
       "Watching Ollama as an AI app (ollama).\n"},
      {"removed", R"({"removed":"x"})", "No longer watching x.\n"},
      {"something else", R"({"other":1})", "Done.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(Json::parse(c.data)), c.want) << c.name;
}

// Gives the keys in the order they are stored, so a test can pin the order in which the program
// writes them.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Each test gets its own temporary folder with a home inside. The program runs there as a separate
// process, while the test reads the files it leaves through read_scan and read_file.
class AgentsCommand : public ::testing::Test {
 protected:
  TempDir dir;
  StandInTools tools;
  // Members are initialised in the order they are declared, so dir must stay above home, and home
  // above the three paths built from it.
  std::string home = dir / "home";
  std::string bin = home + "/.local/bin";
  std::string apps = home + "/Applications";
  std::string agents_json = home + "/.config/tessiva/kestrove/agents.json";

  void SetUp() override {
    std::filesystem::create_directories(home);
    tools.env().set("KESTROVE_STUB_PLUTIL_SLEEP", std::nullopt);
  }
  Result kestrove(const std::string& args) {
    return undo::testing::run_program(dir, home.c_str(), "agents " + args);
  }
  // The `data` of a successful JSON run.
  Json data(const std::string& args) {
    Result run = kestrove(args + " --json");
    // EXPECT is used throughout because the ASSERT macros need a function that returns void. The
    // null value returned below lets a test go on after a parse failure has been recorded.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("}\n")) << run.out;
    auto doc = kestrove_core::json::parse_strict(run.out);
    EXPECT_TRUE(doc) << run.out;
    if (!doc) return nullptr;
    // Pins "ok" as the first key of the envelope, not just its presence.
    EXPECT_EQ(doc->begin().key(), "ok");
    EXPECT_EQ((*doc)["ok"], true);
    return (*doc)["data"];
  }
  // The entries of a scan (JSON form) that lie in the fixture home, as compact JSON texts:
  // the fixed folders include some of this computer's own.
  std::vector<std::string> in_home(const Json& list) {
    std::vector<std::string> out;
    for (const Json& f : list) {
      // The slash after home keeps out sibling folders whose names merely begin with the same
      // text.
      if (f["path"].get<std::string>().starts_with(home + "/")) {
        out.push_back(kestrove_core::json::to_compact(f));
      }
    }
    return out;
  }
  // Builds the expected compact JSON by hand, so comparing with it also checks the key order.
  // tracked_as goes in as raw JSON: pass null bare, but a name with its quotes.
  std::string entry(const std::string& name, const std::string& id, const std::string& path,
                    const std::string& kind, const std::string& tracked_as) {
    return R"({"name":")" + name + R"(","id":")" + id + R"(","path":")" + path + R"(","kind":")" +
           kind + R"(","tracked_as":)" + tracked_as + "}";
  }
};

TEST_F(AgentsCommand, ScanOverTheFixedFoldersOfAFixtureHome) {
  // The first command is in the catalog and ends up tracked; the second is not, and ends up
  // unknown.
  command(bin, "aider");
  command(bin, "ollama");
  command(home + "/.cargo/bin", "aider");  // a later folder: listed once, from .local/bin
  bundle(apps, "Claude.app", plist({{"CFBundleIdentifier", "com.anthropic.claudefordesktop"}}));
  // An empty display name is still a display name, so the entry keeps "" and does not fall back on
  // the file name. Only the id and the file name are then left to make it look like an AI app.
  bundle(apps, "Local Llama.app",
         plist({{"CFBundleIdentifier", "org.example.local"}, {"CFBundleDisplayName", ""}}));
  // The program's own bundle must appear in neither list.
  bundle(apps, "Tessiva Kestrove.app", plist({{"CFBundleIdentifier", "com.tessiva.kestrove"}}));
  // The upper-case extension keeps this one out, although its id names an agent.
  bundle(apps, "Foo.APP", plist({{"CFBundleIdentifier", "com.example.agent"}}));

  Json scan = data("scan");
  EXPECT_EQ(keys(scan), (std::vector<std::string>{"unix", "tracked", "unknown"}));
  // The order shows that case is ignored when sorting: by plain bytes "Claude" would come before
  // "aider".
  EXPECT_EQ(
      in_home(scan["tracked"]),
      (std::vector<std::string>{entry("aider", "aider", bin + "/aider", "command", "\"Aider\""),
                                entry("Claude", "com.anthropic.claudefordesktop",
                                      apps + "/Claude.app", "app", "\"Claude Desktop\"")}));
  // The empty name sorts before every other one.
  EXPECT_EQ(in_home(scan["unknown"]),
            (std::vector<std::string>{
                entry("", "org.example.local", apps + "/Local Llama.app", "app", "null"),
                entry("ollama", "ollama", bin + "/ollama", "command", "null")}));

  // The scan was saved, and `list` shows it with the two (missing) extras files.
  auto saved = read_scan(home);
  ASSERT_TRUE(saved);
  // The printed scan and the saved one must be equal down to the time, as they come from a single
  // run.
  EXPECT_EQ(to_json(*saved), scan);
  Json list = data("list");
  // An equal scan, time included, shows that list reads the saved one when there is one.
  EXPECT_EQ(list["scan"], scan);
  // The last key is there only when the program passes a protection reader to cli.
  EXPECT_EQ(keys(list),
            (std::vector<std::string>{"scan", "added", "from_tessiva", "protection"}));
  EXPECT_EQ(list["added"], Json::array());
  EXPECT_EQ(list["from_tessiva"], Json::array());

  // Text: the count, then each unknown entry.
  Result text = kestrove("scan");
  EXPECT_EQ(text.code, 0);
  // The expected text is built from the earlier JSON and not written out, because apps installed
  // on this computer may be in the scan too. The second scan may have another time, but the text
  // does not show it.
  std::string want = "Tracked AI apps: " + std::to_string(scan["tracked"].size()) + "\n";
  for (const Json& f : scan["tracked"]) {
    want += "  " + f["tracked_as"].get<std::string>() + "  (" + f["path"].get<std::string>() +
            ")\n";
  }
  want += "Not tracked yet (worth a look):\n";
  for (const Json& f : scan["unknown"]) {
    want += "  " + f["name"].get<std::string>() + "  (" + f["id"].get<std::string>() + ")\n";
  }
  EXPECT_EQ(text.out, want);
}

TEST_F(AgentsCommand, ActionsTextsAndFailures) {
  // Before any scan (right after setup, say) the list scans once and keeps what it found.
  Result list = kestrove("");
  // No action at all behaves as list.
  EXPECT_EQ(list.code, 0);
  EXPECT_TRUE(list.out.starts_with("Tracked AI apps: ")) << list.out;
  EXPECT_NE(list.out.find("\nProtected: none.\n"), std::string::npos) << list.out;
  ASSERT_TRUE(read_scan(home));
  // The second list returns what the first one saved.
  EXPECT_EQ(data("list")["scan"], to_json(*read_scan(home)));

  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {"Scan", "unknown action Scan (scan, list, watch, unwatch)"},
      {"watch", "say which app id or command to watch"},
      {"unwatch", "say which one"},
      {"unwatch claude-code",
       "`claude-code` is not one you added (built-in and Tessiva apps stay)"},
      {"watch bash", "`bash` cannot be claimed by an AI app"},
      {"watch com.apple.Safari", "`com.apple.Safari` belongs to macOS or Tessiva Kestrove"},
      {"watch ollama --name ' '", "bad display name"},
  };
  // Each failure is run twice. As text it goes to the error stream and leaves the output empty;
  // with --json the same message is the only line on the output. Both exit with 1.
  for (const auto& c : cases) {
    Result text = kestrove(c.args);
    EXPECT_EQ(text.code, 1) << c.args;
    EXPECT_EQ(text.out, "") << c.args;
    EXPECT_EQ(text.err, c.error + "\n") << c.args;
    Result json = kestrove(std::string(c.args) + " --json");
    EXPECT_EQ(json.code, 1) << c.args;
    EXPECT_EQ(json.out, R"({"ok":false,"error":)" + Json(c.error).dump() + "}\n") << c.args;
  }
  // The refused watch calls above must not have created the file, which holds because validation
  // comes before the change.
  EXPECT_FALSE(std::filesystem::exists(agents_json));

  // A null home runs the program without HOME, so it fails before the action is looked at.
  Result no_home = undo::testing::run_program(dir, nullptr, "agents list --json");
  EXPECT_EQ(no_home.code, 1);
  EXPECT_EQ(no_home.out, "{\"ok\":false,\"error\":\"HOME is not set\"}\n");

  // The configuration folder cannot be made: the system's text, and nothing to unwatch.
  write_file(home + "/.config", "a file where a folder should be");
  // The folder for agents.json would have to be made below a regular file, which the system
  // refuses. unwatch does not try to make it, so it gives its usual answer for no match.
  Result blocked = kestrove("watch ollama");
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.err, "Not a directory\n");
  EXPECT_EQ(kestrove("unwatch ollama").err,
            "`ollama` is not one you added (built-in and Tessiva apps stay)\n");
}

// The steps build on each other: every watch adds to the same agents.json, and the removals at the
// end count on exactly those entries.
TEST_F(AgentsCommand, WatchAndUnwatch) {
  command(bin, "ollama");
  // The scan comes first so that the watch below finds the command in the saved scan.
  ASSERT_EQ(kestrove("scan").code, 0);

  // A command from the saved scan: its name, as a command.
  EXPECT_EQ(data("watch ' ollama '"),
            Json::parse(R"({"id":"user-ollama","display_name":"ollama","bundle_ids":[],)"
                        R"("cli_names":["ollama"],"script_markers":[]})"));
  auto saved = read_scan(home);
  ASSERT_TRUE(saved);
  // The watch scanned again by itself, so the command has moved from unknown to tracked without
  // another scan call.
  EXPECT_EQ(in_home(to_json(*saved)["tracked"]),
            std::vector<std::string>{
                entry("ollama", "ollama", bin + "/ollama", "command", "\"ollama\"")});

  // A bundle id not in the scan: the id is its own display name; --name is kept as typed.
  EXPECT_EQ(
      data("watch com.Example.Thing"),
      Json::parse(R"({"id":"user-com-example-thing","display_name":"com.Example.Thing",)"
                  R"("bundle_ids":["com.Example.Thing"],"cli_names":[],"script_markers":[]})"));
  // The spaces around the name do not reach the id, since slug trims hyphens at both ends.
  EXPECT_EQ(data("watch gptme --name ' My Tool '")["id"], "user-my-tool");
  EXPECT_EQ(data("watch interpreter --name '\xc3\x9cn\xc3\xaf"
                 "code App'")["id"],
            "user-n-code-app");
  // The same display name again replaces the entry and moves it to the end.
  EXPECT_EQ(data("watch plandex --name 'My Tool'")["cli_names"], Json::parse(R"(["plandex"])"));
  Json added = data("list")["added"];
  std::vector<std::string> ids;
  for (const Json& e : added) ids.push_back(e["id"]);
  // "user-my-tool" was added third but now stands last, because replacing erases and appends.
  EXPECT_EQ(ids, (std::vector<std::string>{"user-ollama", "user-com-example-thing",
                                           "user-n-code-app", "user-my-tool"}));
  EXPECT_EQ(added[3]["display_name"], "My Tool");
  // The file is written without a final line break.
  EXPECT_FALSE(read_file(agents_json).ends_with("\n"));

  // Unwatching by command name, by bundle id and by id; each rescans.
  EXPECT_EQ(data("unwatch ollama"), Json::parse(R"({"removed":"ollama"})"));
  // With the extra gone, the new scan no longer counts the command as tracked.
  EXPECT_TRUE(in_home(to_json(*read_scan(home))["tracked"]).empty());
  EXPECT_EQ(kestrove("unwatch com.Example.Thing").out, "No longer watching com.Example.Thing.\n");
  EXPECT_EQ(kestrove("unwatch user-my-tool").code, 0);
  Result again = kestrove("unwatch user-my-tool");
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "`user-my-tool` is not one you added (built-in and Tessiva apps stay)\n");
  // Four entries less the three removals leaves "user-n-code-app".
  EXPECT_EQ(data("list")["added"].size(), 1u);
}

// Every run reads the list, adds its entry and writes the list back. If two runs started from the
// same old list, the later write would drop the other's entry, and fewer than eight would remain.
TEST_F(AgentsCommand, ParallelWatchesKeepEveryEntry) {
  std::vector<std::future<Result>> runs;
  for (int i = 0; i < 8; ++i) {
    // The async policy forces real threads; a deferred call would run only at get, one after
    // another, and test nothing. i is copied because the loop changes it.
    runs.push_back(std::async(std::launch::async, [this, i] {
      return kestrove("watch tool" + std::to_string(i) + " --json");
    }));
  }
  // Waiting for all runs here makes sure the list below is read after the last write.
  for (auto& run : runs) EXPECT_EQ(run.get().code, 0);
  Json added = data("list")["added"];
  // A set counts distinct ids, so a doubled entry cannot hide a lost one.
  std::set<std::string> ids;
  for (const Json& e : added) ids.insert(e["id"]);
  EXPECT_EQ(ids.size(), 8u) << added.dump();
}

}  // namespace
}  // namespace kestrove::agents
