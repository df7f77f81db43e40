/*
 * Runs saving, undoing and listing against real files in a temporary folder. A restore test writes
 * files, takes a snapshot of them, changes the disk as an app would, then runs the undo and checks
 * the files, the printed text, the exit status and the entries left in the store. The snapshot has
 * to come before the change, since the entry records what stood at a path, or that nothing did.
 * The listing tests reuse the same fixture but write bare records straight into the store.
 */
#include "undo/restore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "kestrove_core/json/write.hpp"
#include "undo/command.hpp"
#include "undo/reach.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"
#include "undo/testing.hpp"

namespace kestrove::undo {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A work folder, a home folder and a store named by KESTROVE_UNDO_DIR.
class RestoreTest : public ::testing::Test {
 protected:
  // The store itself is not made here, so a test that saves nothing runs against a store folder
  // that does not exist. undo_cli and list_cli take no store argument, so the variable has to name
  // the same folder that the tests pass to snapshot and load.
  void SetUp() override {
    env_.set("KESTROVE_UNDO_DIR", store());
    env_.set("HOME", dir_ / "home");
    fs::create_directories(dir_ / "home");
  }
  std::string store() const { return dir_ / "store"; }
  std::string work(const std::string& name) const { return dir_ / ("w/" + name); }

  // The order of the paths is the order of the entry's items, and item N keeps its saved copy in
  // the entry's folder under the name N. Some tests below rely on both. A path with nothing at it
  // is recorded as absent, so undoing removes whatever appears there later.
  Entry save_now(const std::vector<std::string>& paths, const std::string& session = "s1") {
    auto e = snapshot(store(), paths, "claude", session, dir_ / "w", "an edit", std::nullopt);
    if (e) e = testing::vouch_for(store(), *e);
    EXPECT_TRUE(e);
    return *e;
  }
  // Runs the command with an id and gives back what it printed and its exit status.
  std::tuple<int, std::string, std::string> run(const std::string& id, bool dry_run,
                                                bool json = false) {
    std::ostringstream out, err;
    int code = undo_cli(id, dry_run, json, out, err);
    return {code, out.str(), err.str()};
  }

  // Members are destroyed in reverse order, so env_ goes before the folder that its variables
  // point into.
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(RestoreTest, DryRunSaysWhatWouldHappenAndChangesNothing) {
  write_file(work("a.txt"), "before");
  Entry e = save_now({work("a.txt"), work("new")});
  write_file(work("a.txt"), "after");
  write_file(work("new/x"), "made");

  auto [code, out, err] = run(e.id, true);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Would put back  " + work("a.txt") + "\nWould remove  " + work("new") +
                     " (it did not exist before)\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file(work("a.txt")), "after");
  EXPECT_TRUE(exists(work("new/x")));
  // One id means that the preview made no redo entry, and the unset undone_unix below means that a
  // real undo of this entry is still open.
  EXPECT_EQ(list_ids(store()).size(), 1u);
  EXPECT_FALSE(load(store(), e.id)->undone_unix);
}

TEST_F(RestoreTest, RestorePutsBackAndTheRedoIdRevertsIt) {
  write_file(work("a.txt"), "before");
  Entry e = save_now({work("a.txt"), work("new")});
  write_file(work("a.txt"), "after");
  write_file(work("new/x"), "made");

  auto [code, out, err] = run(e.id, false);
  EXPECT_EQ(code, 0) << err;
  // Despite its name, this is the original entry read again, now marked as undone. The redo entry
  // is loaded further down as made.
  auto redo = load(store(), e.id).value();
  ASSERT_TRUE(redo.undone_unix);
  std::vector<std::string> ids = list_ids(store());
  ASSERT_EQ(ids.size(), 2u);
  // Picks the id that is not the original, so the test does not depend on the order of list_ids.
  std::string redo_id = ids[0] == e.id ? ids[1] : ids[0];
  EXPECT_EQ(out, "Put back  " + work("a.txt") + "\nRemoved  " + work("new") +
                     " (it did not exist before)\n\nChanged your mind? kestrove undo " + redo_id +
                     "\n");
  EXPECT_EQ(read_file(work("a.txt")), "before");
  EXPECT_FALSE(exists(work("new")));

  Entry made = load(store(), redo_id).value();
  EXPECT_EQ(made.agent, "you");
  EXPECT_EQ(made.summary, "undo " + e.id);
  EXPECT_EQ(made.undoes, e.id);
  EXPECT_EQ(made.session, "s1");

  // The redo entry was saved from the state just before the undo, so undoing it brings back the
  // changed text and also the folder that the undo had removed, with its content.
  auto [code2, out2, err2] = run(redo_id, false);
  EXPECT_EQ(code2, 0) << err2;
  EXPECT_EQ(read_file(work("a.txt")), "after");
  EXPECT_EQ(read_file(work("new/x")), "made");
}

TEST_F(RestoreTest, ReplacedKindsMissingFoldersAndLostCopies) {
  write_file(work("f"), "file");
  write_file(work("gone/deep/g"), "g");
  write_file(work("h"), "h");
  Entry e = save_now({work("f"), work("gone/deep/g"), work("h")});
  // Each item meets a different obstacle: f has become a folder with something in it, the parents
  // of g are gone, and h, the third path, loses its saved copy, which is folder 2 of the entry.
  // The lost copy alone makes the exit status 1; the other two are still put back.
  fs::remove(work("f"));
  write_file(work("f/inner"), "now a folder");
  fs::remove_all(work("gone"));
  fs::remove_all(store() + "/" + e.id + "/2");

  auto [code, out, err] = run(e.id, false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(read_file(work("f")), "file");
  EXPECT_EQ(read_file(work("gone/deep/g")), "g");
  EXPECT_NE(out.find("Skipped  " + work("h") + " (the saved copy is gone)\n"), std::string::npos);

  // Undone once, the entry is not undone again over what changed since: the second undo says
  // so and leaves the later change (and makes no redo entry).
  write_file(work("f"), "changed");
  auto [code2, out2, err2] = run(e.id, false, true);
  EXPECT_EQ(code2, 1);
  EXPECT_NE(err2.find("was already undone"), std::string::npos) << err2;
  EXPECT_EQ(read_file(work("f")), "changed");
  // The two are the original and the redo entry of the first run.
  EXPECT_EQ(list_ids(store()).size(), 2u);
}

TEST_F(RestoreTest, AlteredRecordReachesNothingOutsideItsOwnPaths) {
  write_file(work("ok.txt"), "saved");
  Entry e = save_now({work("ok.txt")});
  write_file(work("ok.txt"), "changed");
  write_file(dir_ / "home/precious", "p");
  write_file(dir_ / "outside/precious", "p");
  // The folder sub has to exist for sub/../../outside to resolve on disk to the outside folder.
  // Without it the path would lead nowhere and the file there would survive for the wrong reason.
  fs::create_directories(work("sub"));
  // Someone rewrote the record: absent items would make restore delete whatever is there.
  std::vector<std::string> bad = {"/",
                                  "//",
                                  "/.",
                                  dir_ / "home",
                                  dir_ / "home/",
                                  work("sub/../../outside"),
                                  "relative/path",
                                  store(),
                                  store() + "/" + e.id};
  // The real item stays first and the altered ones follow it, so the run shows that refusing them
  // does not stop the good one from being put back.
  for (const std::string& p : bad) e.items.push_back({p, State::Absent, std::nullopt, ""});
  ASSERT_TRUE(write_entry(store() + "/" + e.id, e));

  auto [code, out, err] = run(e.id, false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(read_file(work("ok.txt")), "saved");
  EXPECT_EQ(read_file(dir_ / "home/precious"), "p");
  EXPECT_EQ(read_file(dir_ / "outside/precious"), "p");
  EXPECT_TRUE(exists(store() + "/" + e.id + "/entry.json"));
  // Each refused path is printed exactly as the record spells it, with no tidying: "/." and "//"
  // keep their form.
  for (const std::string& p : bad) {
    EXPECT_NE(out.find("Skipped  " + p + " ("), std::string::npos) << p;
  }
  // The redo entry holds only the one path that was put back.
  auto all = entries(store());
  ASSERT_EQ(all.size(), 2u);
  // The redo entry is found by its undoes field, not by its place in the list. It has 1 item
  // although the altered record has 10.
  EXPECT_EQ(all[0].undoes == e.id ? all[0].items.size() : all[1].items.size(), 1u);
}

TEST_F(RestoreTest, FinalLinkAtThePathIsReplacedNotFollowed) {
  write_file(work("cfg"), "mine");
  Entry e = save_now({work("cfg")});
  write_file(dir_ / "victim", "keep");
  fs::remove(work("cfg"));
  // Writing to cfg in the usual way would follow this link and overwrite the victim. The checks
  // below need both halves: cfg is a plain file again, and the file the link named still has its
  // own text.
  fs::create_symlink(dir_ / "victim", work("cfg"));
  auto [code, out, err] = run(e.id, false);
  EXPECT_EQ(code, 0) << out;
  EXPECT_FALSE(fs::is_symlink(work("cfg")));
  EXPECT_EQ(read_file(work("cfg")), "mine");
  EXPECT_EQ(read_file(dir_ / "victim"), "keep");
}

TEST_F(RestoreTest, APathThatComesBackIsNotReportedRemoved) {
  // A record where a later item lies inside a path that did not exist: putting the later one
  // back brings the folder back, and the undo says so instead of claiming the removal.
  write_file(work("dir/link-target"), "t");
  Entry e = save_now({work("dir/link-target")});
  Entry both = e;
  both.items.insert(both.items.begin(), Item{work("dir"), State::Absent, Change::Added, ""});
  // The new item at the front moves link-target from index 0 to index 1, so its saved copy has to
  // move too, or the undo would look for it under the wrong number.
  fs::rename(store() + "/" + e.id + "/0", store() + "/" + e.id + "/1");
  ASSERT_TRUE(write_entry(store() + "/" + e.id, both));

  auto [code, out, err] = run(e.id, false);
  // The folder's item ends as skipped, because the path exists again when the undo finishes, and a
  // skipped item makes the exit status 1 even though the file was put back.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.find("Removed"), std::string::npos) << out;
  EXPECT_NE(out.find("Put back  " + work("dir/link-target")), std::string::npos) << out;
  EXPECT_NE(out.find("Skipped  " + work("dir") + " (it came back after its removal)"),
            std::string::npos)
      << out;
}

TEST_F(RestoreTest, LinkInAParentFolderIsNeverWrittenThrough) {
  write_file(work("d/x.txt"), "before");
  // Here the swapped folder is e, two levels above the file. Through the link, keep is a real
  // folder in the victim, so looking only at the file's direct parent would not notice the link.
  write_file(work("e/keep/y.txt"), "y before");
  Entry e = save_now({work("d/x.txt"), work("d/new.txt"), work("e/keep/y.txt")});
  write_file(dir_ / "victim/x.txt", "victim's own");
  // d/new.txt was absent when saved, so an undo that followed the link would delete this file,
  // just as it would overwrite x.txt beside it.
  write_file(dir_ / "victim/new.txt", "victim's new");
  write_file(dir_ / "victim/keep/y.txt", "victim's y");
  const auto victim_before = testing::tree_contents(dir_ / "victim");
  // The app swaps a folder of the work tree for a link to the victim, one level deep and two.
  fs::remove_all(work("d"));
  fs::create_symlink(dir_ / "victim", work("d"));
  fs::remove_all(work("e"));
  fs::create_symlink(dir_ / "victim", work("e"));

  auto [code, out, err] = run(e.id, false, true);
  EXPECT_EQ(code, 1) << err;
  EXPECT_EQ(testing::tree_contents(dir_ / "victim"), victim_before);
  auto printed = kestrove_core::json::parse_strict(out);
  ASSERT_TRUE(printed) << out;
  EXPECT_EQ((*printed)["restored"].size(), 0u);
  EXPECT_EQ((*printed)["removed"].size(), 0u);
  ASSERT_EQ((*printed)["skipped"].size(), 3u);
  // Each skipped element is a pair of path and reason.
  for (const auto& skipped : (*printed)["skipped"]) {
    EXPECT_EQ(skipped[1], reach::kNotAFolder) << skipped[0];
  }

  // A plain file in the folder's place blocks the way the same way.
  fs::remove(work("d"));
  write_file(work("d"), "a file now");
  auto [code2, out2, err2] = run(e.id, false);
  EXPECT_EQ(code2, 1);
  EXPECT_EQ(read_file(work("d")), "a file now");
  EXPECT_NE(out2.find("Skipped  " + work("d/x.txt") + " (" + reach::kNotAFolder + ")"),
            std::string::npos)
      << out2;
  EXPECT_EQ(testing::tree_contents(dir_ / "victim"), victim_before);
}

TEST_F(RestoreTest, WorkAndHomeReachedThroughALinkStillRestoreByteForByte) {
  // The temporary folder named through a link, as a linked /tmp or home would be.
  const std::string alias = dir_ / "alias";
  fs::create_symlink(dir_.path(), alias);
  // The working folder is passed to snapshot in this linked spelling, so the test calls snapshot
  // directly: save_now would pass the unlinked one.
  const std::string w = alias + "/w";
  // The length is given because the text starts with a zero byte; without it the string would end
  // there and be empty. The 9 counts three raw bytes, a space and the five letters.
  write_file(w + "/sub/a.bin", std::string("\0\x01\xff bytes", 9));
  write_file(alias + "/home/notes/n.txt", "home before");
  // The home file lies outside the working folder: the action names it.
  auto e = snapshot(store(), {w + "/sub/a.bin", w + "/sub/added", alias + "/home/notes/n.txt"},
                    "claude", "s1", w, "sed -i s/before/after/ ~/notes/n.txt", std::nullopt);
  ASSERT_TRUE(e);
  // From here on HOME is spelled through the link too, matching the saved path of the home file,
  // before the entry is vouched for and undone.
  env_.set("HOME", alias + "/home");
  e = testing::vouch_for(store(), *e);
  write_file(w + "/sub/a.bin", "changed");
  write_file(w + "/sub/added/z", "z");
  write_file(alias + "/home/notes/n.txt", "home after");

  auto [code, out, err] = run(e->id, false);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_EQ(read_file(w + "/sub/a.bin"), std::string("\0\x01\xff bytes", 9));
  EXPECT_FALSE(exists(w + "/sub/added"));
  EXPECT_EQ(read_file(alias + "/home/notes/n.txt"), "home before");
}

// The working folder itself replaced after the change: by a link to a victim folder, or by
// another real folder moved into its place. Nothing in the victim is read, written or removed,
// and every item says why; a working folder that is simply gone is made again.
TEST_F(RestoreTest, AReplacedWorkingFolderIsNeverWrittenThrough) {
  enum class Swap { Link, Folder, Gone };
  for (Swap swap : {Swap::Link, Swap::Folder, Swap::Gone}) {
    SCOPED_TRACE(static_cast<int>(swap));
    // Clears what the last round left. After the Link round w is a link, and remove_all deletes
    // only the link, so the victim is removed on its own. The store is kept, so entries pile up
    // across rounds and each round uses its own id.
    fs::remove_all(dir_ / "w");
    fs::remove_all(dir_ / "victim");
    write_file(work("sub/f.txt"), "before");
    Entry e = save_now({work("sub/f.txt"), work("sub/new.txt")});
    ASSERT_TRUE(e.cwd_id);
    write_file(work("sub/new.txt"), "made by the app");

    const std::string victim = dir_ / "victim";
    write_file(victim + "/sub/f.txt", "victim's own");
    write_file(victim + "/sub/new.txt", "victim's other");
    fs::remove_all(dir_ / "w");
    if (swap == Swap::Link) fs::create_symlink(victim, dir_ / "w");
    // After the rename w is a real folder with no link anywhere in the path, so looking for links
    // alone would not tell it from the one that was saved.
    if (swap == Swap::Folder) fs::rename(victim, dir_ / "w");

    // Calls restore directly, not the command, so the lists of the result can be compared whole.
    auto r = restore(store(), e.id, false);
    ASSERT_TRUE(r) << r.error().full();
    if (swap == Swap::Gone) {
      // Only the file that had existed is listed: new.txt went with the folder, so it is already
      // absent as recorded.
      EXPECT_EQ(r->restored, std::vector<std::string>{work("sub/f.txt")});
      EXPECT_EQ(read_file(work("sub/f.txt")), "before");
      continue;
    }
    // The victim's files have moved in the Folder round, so they are looked for where they now
    // lie.
    const std::string place = swap == Swap::Link ? victim : dir_ / "w";
    EXPECT_EQ(read_file(place + "/sub/f.txt"), "victim's own");
    EXPECT_EQ(read_file(place + "/sub/new.txt"), "victim's other");
    EXPECT_TRUE(r->restored.empty());
    EXPECT_TRUE(r->removed.empty());
    EXPECT_EQ(r->skipped, (std::vector<std::pair<std::string, std::string>>{
                              {work("sub/f.txt"), reach::kAnchorMoved},
                              {work("sub/new.txt"), reach::kAnchorMoved}}));
    // Nothing was put back, so no redo entry was made (nothing saved from the victim).
    EXPECT_TRUE(r->redo_id.empty());
  }
}

TEST_F(RestoreTest, FailuresOfTheCommand) {
  struct Case {
    const char* name;
    std::string id;
    std::string err;
  };
  // The first two ids are refused for their form, before any lookup. The third is well formed, so
  // it gets as far as the store and fails with the system's message.
  const Case cases[] = {
      {"dot", ".x", "error: bad undo id\n"},
      {"slash", "a/b", "error: bad undo id\n"},
      {"unknown", "1-000000", "error: no undo entry `1-000000`: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto [code, out, err] = run(c.id, false);
    EXPECT_EQ(code, 1) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
  env_.set("KESTROVE_UNDO_DIR", "");
  env_.set("HOME", std::nullopt);
  // This id passes the form check, as the table above shows, so the different message comes from
  // finding the store's place, which happens before the entry is looked up.
  auto [code, out, err] = run("1-000000", false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "error: HOME is not set\n");
}

class ListTest : public RestoreTest {
 protected:
  // Joins both streams, so stray error text would break the exact comparisons below.
  std::pair<int, std::string> list(bool json, std::optional<std::string> session,
                                   std::uint64_t limit) {
    std::ostringstream out, err;
    int code = list_cli(json, session, limit, out, err);
    return {code, out.str() + err.str()};
  }
  // Writes only the record, with no saved copies, which is enough for listing. With 3 items the
  // paths are /w/0 to /w/2. Every entry gets the same 1 in its second field, so the newest-first
  // order cannot come from there.
  void add(const std::string& id, const std::string& agent, const std::string& session,
           std::size_t items, bool undone) {
    Entry e{id, 1, agent, session, "/w", "summary of " + id, {}, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < items; ++i)
      e.items.push_back({"/w/" + std::to_string(i), State::File, std::nullopt, ""});
    if (undone) e.undone_unix = 2;
    fs::create_directories(store() + "/" + id);
    ASSERT_TRUE(write_entry(store() + "/" + id, e));
  }
};

TEST_F(ListTest, LinesNewestFirstWithSessionAndLimit) {
  EXPECT_EQ(list(false, std::nullopt, 30),
            std::make_pair(0, std::string("Nothing to undo yet.\n")));
  EXPECT_EQ(list(true, std::nullopt, 30), std::make_pair(0, std::string("[]\n")));
  add("101-000000", "claude", "s1", 1, false);
  add("102-000000", "you", "s2", 0, true);
  add("103-000000", "recorder", "s1", 3, false);
  add("104-000000", "codex", "s1", 2, false);

  // The agent is padded to 7 columns and followed by one space, so recorder, with 8 letters,
  // pushes its summary one column to the right. The count reads "1 path" but "0 paths".
  EXPECT_EQ(list(false, std::nullopt, 30).second,
            "104-000000  codex   summary of 104-000000 \u2014 2 paths\n"
            "103-000000  recorder summary of 103-000000 \u2014 3 paths\n"
            "102-000000  you     summary of 102-000000 \u2014 0 paths (undone)\n"
            "101-000000  claude  summary of 101-000000 \u2014 1 path\n"
            "\nUndo one: kestrove undo <id>   (add --dry-run to preview)\n");
  // Session s1 has three entries, 104, 103 and 101, so a limit of 2 drops the oldest.
  auto [code, text] = list(false, "s1", 2);
  EXPECT_EQ(code, 0);
  EXPECT_NE(text.find("104-000000"), std::string::npos);
  EXPECT_NE(text.find("103-000000"), std::string::npos);
  EXPECT_EQ(text.find("101-000000"), std::string::npos);
  EXPECT_EQ(list(false, "nobody", 30).second, "Nothing to undo yet.\n");

  auto json = kestrove_core::json::parse_strict(list(true, "s2", 30).second);
  ASSERT_TRUE(json);
  ASSERT_EQ(json->size(), 1u);
  EXPECT_EQ((*json)[0]["undone_unix"], 2);
}

}  // namespace
}  // namespace kestrove::undo
