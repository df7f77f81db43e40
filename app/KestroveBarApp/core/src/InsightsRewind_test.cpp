// The rewind sheet's count and the rewind itself, through the model and the real program on
// one home: the number the app offers is the number a rewind puts back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "BarTestSupport.hpp"
#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/ProtocolSeams.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
using testing::freshDir;
using testing::waitFor;
using testing::writeFile;

struct Change {
  const char* app;
  const char* id;
  const char* file;
  bool undone = false;
};

TEST(InsightsRewindCount, TheSheetCountsWhatTheRewindPutsBack) {
  const std::string home = freshDir("rewind-count");
  const std::string proj = home + "/proj";
  const std::string store = home + "/undo";
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // What the recorder logged: two apps, one change seen under both, one already undone, and
  // changes that are no AI app's (nobody could be tied to it; the person's own).
  const Change changes[] = {
      {"Claude Code", "1-00000a", "a.txt"},
      {"Claude Code", "1-00000b", "b.txt"},
      {"Codex", "1-00000b", "b.txt"},
      {"Codex", "1-00000c", "c.txt"},
      {"Claude Code", "1-00000d", "d.txt", true},
      {"Unknown app", "1-00000e", "e.txt"},
      {"you", "1-00000f", "f.txt"},
  };
  std::string log;
  std::int64_t at = now - 100;
  for (const Change& c : changes) {
    const std::string path = proj + "/" + c.file;
    writeFile(path, "made\n");
    const std::string items = R"([{"path":")" + path + R"(","state":"absent","change":"added"}])";
    writeFile(store + "/" + c.id + "/entry.json",
              R"({"id":")" + std::string(c.id) + R"(","unix":)" + std::to_string(at) +
                  R"(,"agent":")" + c.app + R"(","session":"recorder:)" + c.app + R"(","cwd":")" +
                  proj + R"(","summary":"added 1: )" + c.file + R"(","items":)" + items +
                  R"(,"undoes":null,"undone_unix":)" +
                  (c.undone ? std::to_string(at + 1) : "null") + "}");
    log += R"({"unix":)" + std::to_string(at) + R"(,"app":")" + c.app +
           R"(","kind":"changed","summary":"added 1: )" + c.file + R"(","folder":")" + proj +
           R"(","undo_id":")" + c.id +
           R"(","added":1,"modified":0,"deleted":0,"items":[{"path":")" + path +
           R"(","change":"added"}]})" + "\n";
    at += 10;
  }
  writeFile(home + "/.local/state/tessiva/kestrove/recorder.jsonl", log);
  // The entries are of the kind the recorder made before it recorded them in the audit log:
  // they are put back only inside a folder it watches.
  writeFile(home + "/.config/tessiva/kestrove/recorder.json",
            R"({"enabled":true,"folders":[")" + proj +
                R"("],"follow_apps":false,"keep_days":7,"defaults_version":2})");

  P::Host host;
  host.env = P::Env::fixed({{"HOME", home},
                            {"KESTROVE_UNDO_DIR", store},
                            {"KESTROVE_BIN", KESTROVE_BIN},
                            {"PATH", "/usr/bin:/bin"}},
                           home);
  host.executable = std::nullopt;
  InsightsSeams seams;
  seams.runner = cliRunner(host);
  seams.timers = false;
  InsightsModel model(std::move(seams));
  model.load(true);
  ASSERT_TRUE(waitFor([&] { return model.inFlight() == 0 && model.data(); }));
  EXPECT_EQ(model.data()->canUndo, 3);

  model.rewind(60, std::nullopt);
  ASSERT_TRUE(waitFor([&] { return model.rewindMessage().has_value(); }));
  EXPECT_EQ(*model.rewindMessage(), "Put back 3 changes.");
  for (const char* gone : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(proj + "/" + gone)) << gone;
  }
  for (const char* kept : {"d.txt", "e.txt", "f.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(proj + "/" + kept)) << kept;
  }
  ASSERT_TRUE(waitFor([&] { return model.inFlight() == 0 && model.data()->canUndo == 0; }));
}

}  // namespace
}  // namespace KestroveBar
