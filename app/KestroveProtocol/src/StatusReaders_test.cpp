// The small readers of command outputs and files: phone bridge, tracker, online switches,
// activity and undo answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KestroveProtocol/ActivityResult.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"
#include "KestroveProtocol/TalkPairing.hpp"
#include "KestroveProtocol/TalkStatus.hpp"
#include "KestroveProtocol/TrackingStatus.hpp"
#include "KestroveProtocol/UndoResult.hpp"

namespace KestroveProtocol {
namespace {

// Space around the document is accepted and a null node reads as no node, but the text must hold
// one document and nothing else.
TEST(TalkStatusTest, ReadsOneDocumentOnly) {
  EXPECT_EQ(TalkStatus::parse(R"({"paired":true,"alerts":false})"), (TalkStatus{true, false, {}}));
  EXPECT_EQ(TalkStatus::parse(R"( {"paired":true,"alerts":false,"node":null} )"),
            (TalkStatus{true, false, {}}));
  EXPECT_EQ(TalkStatus::parse(R"({"paired":false,"alerts":true,"node":"/usr/bin/node"})")->node,
            "/usr/bin/node");
  // In turn: the required paired is missing, a string stands where a boolean is needed, a progress
  // line comes before the document, and the input is empty.
  for (const char* bad : {R"({"alerts":false})", R"({"paired":"true","alerts":false})",
                          "progress\n{\"paired\":true,\"alerts\":false}", ""}) {
    EXPECT_FALSE(TalkStatus::parse(bad)) << bad;
  }
}

TEST(TrackingStatusTest, KeepsUnknownStateWords) {
  auto t = TrackingStatus::parse(R"({"installed":true,"state":"not_permitted","detail":null})");
  // Stops the test here on failure, because the next checks dereference t.
  ASSERT_TRUE(t);
  // The state is kept as plain text, so a word this code has no meaning for still parses and
  // reaches the caller unchanged.
  EXPECT_EQ(t->state, "not_permitted");
  EXPECT_FALSE(t->detail);
  EXPECT_FALSE(TrackingStatus::parse(R"({"installed":true})"));
}

TEST(TalkPairingTest, FingerprintAndLink) {
  // The value ends at the first double space, which cuts off the remark in brackets.
  EXPECT_EQ(TalkPairing::fingerprint(
                "Pairing...\nKey fingerprint: AbCdEfGh12345678  (compare on phone)\n"),
            "AbCdEfGh12345678");
  // The no-break space after the label is a Unicode space separator, so it is trimmed like a plain
  // space or tab.
  EXPECT_EQ(TalkPairing::fingerprint("   \tKey fingerprint:\u00a0AbCdEfGh12345678\n"),
            "AbCdEfGh12345678");
  // A label with nothing after it gives an empty string, which is not the same as the missing
  // result below, where no line starts with the full label.
  EXPECT_EQ(TalkPairing::fingerprint("Key fingerprint:"), "");
  EXPECT_FALSE(TalkPairing::fingerprint("no key here\nfingerprint: x"));
  // The indented link is returned without the spaces around it. A plain http address is never
  // taken, as the next check shows for a text that has no other.
  EXPECT_EQ(TalkPairing::link("Open:\n    https://relay.example/p/1  \nhttp://x"),
            "https://relay.example/p/1");
  EXPECT_FALSE(TalkPairing::link("http://relay.example/p/1\n"));
}

TEST(OnlineSettingsTest, MissingOrMalformedMeansBothOn) {
  // The process id in the folder name keeps test runs at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("kp-online-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "online.json").string();
  // Nothing has been written yet, so this is the case of the missing file.
  EXPECT_EQ(OnlineSettings::load(file), (OnlineSettings{true, true}));
  // The string "false" is not a boolean, so it does not switch anything off.
  for (const char* content : {"", "[]", R"({"update_check":"false"})", "{"}) {
    std::ofstream(file, std::ios::trunc) << content;
    EXPECT_EQ(OnlineSettings::load(file), (OnlineSettings{true, true})) << content;
  }
  // Only the named switch goes off; the one that is absent stays on, and the extra key does no
  // harm.
  std::ofstream(file, std::ios::trunc) << R"({"update_check":false,"last_update_check_unix":123})";
  EXPECT_EQ(OnlineSettings::load(file), (OnlineSettings{false, true}));
  std::filesystem::remove_all(dir);
}

// An empty HOME counts as unset: the second argument of Env::fixed takes its place, where joining
// the empty value would give a path starting at /.config.
TEST(OnlineSettingsTest, FileLocationUsesHomeUnlessEmpty) {
  EXPECT_EQ(OnlineSettings::fileURL(Env::fixed({{"HOME", "/h"}}, "/acct")),
            "/h/.config/tessiva/kestrove/online.json");
  EXPECT_EQ(OnlineSettings::fileURL(Env::fixed({{"HOME", ""}}, "/acct")),
            "/acct/.config/tessiva/kestrove/online.json");
}

// Trailing blank lines are skipped and the last line with text must be the JSON answer. Earlier
// progress lines do no harm, but "all done" after the answer makes the parse fail, as does an
// answer without ok.
TEST(ActivityResultTest, ReadsTheLastLine) {
  EXPECT_TRUE(ActivityResult::parse("working...\nstill\n{\"ok\":true}\n\n"));
  EXPECT_FALSE(ActivityResult::parse("{\"ok\":true}\nall done\n"));
  EXPECT_FALSE(ActivityResult::parse(""));
  EXPECT_FALSE(ActivityResult::parse("\n\n"));
  EXPECT_FALSE(ActivityResult::parse(R"({"action":"undo"})"));
}

TEST(ActivityResultTest, Message) {
  struct Case {
    const char* name;
    const char* output;
    const char* message;
  };
  // An error is shown only when ok is false; a failure without one falls back to the counts.
  // Restored and removed files are added up, so 2 and 1 give "Put back 3 files." Trashed files go
  // by their last path part, /y/b/ being b, and after two names the rest are counted: 5 files give
  // 2 names and "3 more". An empty note gives an empty message, not "Done."
  for (auto [name, output, message] : {
           Case{"failure", R"({"ok":false,"error":"No such undo entry."})", "No such undo entry."},
           Case{"failure without error", R"({"ok":false,"restored":["/a"]})", "Put back 1 file."},
           Case{"half undo",
                R"({"ok":false,"action":"undo","error":"not everything was put back: /w/b: why",)"
                R"("restored":["/w/a"],"removed":[],"trashed":[],"note":null,)"
                R"("skipped":[["/w/b","why"]]})",
                "not everything was put back: /w/b: why"},
           Case{"error ignored on success", R"({"ok":true,"error":"x"})", "Done."},
           Case{"one file", R"({"ok":true,"restored":["/a"],"removed":[]})", "Put back 1 file."},
           Case{"three files", R"({"ok":true,"restored":["/a","/b"],"removed":["/c"]})",
                "Put back 3 files."},
           Case{"empty lists", R"({"ok":true,"restored":[],"trashed":[]})", "Done."},
           Case{"one trashed", R"({"ok":true,"trashed":["/x/y/a.txt"]})",
                "Moved a.txt to the Trash."},
           Case{"two trashed", R"({"ok":true,"trashed":["/x/a","/y/b/"]})",
                "Moved a, b to the Trash."},
           Case{"five trashed", R"({"ok":true,"trashed":["/d/a","/d/b","/d/c","/d/e","/d/f"]})",
                "Moved a, b and 3 more to the Trash."},
           Case{"all parts",
                R"({"ok":true,"note":"Watching it.","trashed":["/t/z"],"restored":["/a","/b"]})",
                "Put back 2 files. Moved z to the Trash. Watching it."},
           Case{"empty note", R"({"ok":true,"note":""})", ""},
       }) {
    auto r = ActivityResult::parse(output);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->message(), message) << name;
  }
}

// The rejected text has restored and removed but lacks id, redo_id and skipped.
TEST(UndoResultTest, RequiresItsThreeKeys) {
  auto r = UndoResult::parse(
      R"({"id":"u1","redo_id":"u2","restored":["/a"],"removed":[],"skipped":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->redoId, "u2");
  EXPECT_FALSE(UndoResult::parse(R"({"restored":[],"removed":[]})"));
}

}  // namespace
}  // namespace KestroveProtocol
