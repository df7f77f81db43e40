// The start-up pass that mends a killed recorder's batch moves copies between the shadow and
// the undo store and writes the entry's record: a link planted at the store, at an entry
// folder or on the way inside the shadow must never let it move, write or remove anything
// elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recorder/journal.hpp"
#include "recorder/main_loop.hpp"
#include "recorder/shadow.hpp"
#include "recorder/testing.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using undo::testing::read_file;
using undo::testing::tree_contents;

// A fresh id: an entry of an old one would be pruned as soon as it is written.
const std::string kId = undo::new_id();

// A watched folder whose shadow holds `a.txt` as "old" while the folder holds "new", and the
// journal a recorder killed before moving the old copy would have left for that change.
struct KilledBatch {
  TempDir dir;
  ScopedEnv env;
  std::string home = dir / "home";
  std::string folder = home + "/proj";
  std::string store = dir / "undo";
  std::string victim = dir / "victim";
  std::string journal;

  KilledBatch() {
    env.set("HOME", home);
    env.set("KESTROVE_UNDO_DIR", store);
    write_file(folder + "/a.txt", "old");
    EXPECT_TRUE(ensure_shadow(home, folder));
    write_file(folder + "/a.txt", "new");
    Journal j;
    j.pid = 0;  // no recorder is at work on it
    j.folder = folder;
    j.owner = "Claude Code";
    j.paths = {folder + "/a.txt"};
    j.items = {{0, undo::Change::Modified, undo::State::File, folder + "/a.txt"}};
    journal = journal_head(j);
    write_file(victim + "/Photos/p.jpg", "photo");
  }
  std::string shadowed(const std::string& name) const {
    return read_file(shadow_path(home, folder) + "/" + name);
  }
};

TEST(RecorderJournalLinks, TheMendingWorksThroughNoLinkedStoreOrEntryFolder) {
  struct Case {
    const char* name;
    bool store_is_link;  // else the entry folder is
  } cases[] = {{"linked store", true}, {"linked entry folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KilledBatch b;
    if (c.store_is_link) {
      write_file(b.victim + "/" + kId + "/journal", b.journal);
      fs::create_directory_symlink(b.victim, b.store);
    } else {
      write_file(b.victim + "/journal", b.journal);
      fs::create_directories(b.store);
      fs::permissions(b.store, fs::perms::owner_all, fs::perm_options::replace);
      fs::create_directory_symlink(b.victim, b.store + "/" + kId);
    }
    const auto before = tree_contents(b.victim);

    EXPECT_TRUE(repair_entries(b.home, b.store).empty());
    EXPECT_EQ(tree_contents(b.victim), before);
    EXPECT_EQ(b.shadowed("a.txt"), "old");
  }
}

// The same batch in a real store is mended: the old copy moves in and the record is written.
TEST(RecorderJournalLinks, ARealEntryIsMendedFromTheShadow) {
  KilledBatch b;
  write_file(b.store + "/" + kId + "/journal", b.journal);
  fs::permissions(b.store, fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_TRUE(repair_entries(b.home, b.store).empty());
  auto entry = undo::load(b.store, kId);
  ASSERT_TRUE(entry) << entry.error().full();
  ASSERT_EQ(entry->items.size(), 1u);
  EXPECT_EQ(entry->items[0].state, undo::State::File);
  EXPECT_EQ(read_file(b.store + "/" + kId + "/0"), "old");
  EXPECT_EQ(b.shadowed("a.txt"), "new");
  EXPECT_FALSE(fs::exists(b.store + "/" + kId + "/journal"));
}

// A folder of the shadow swapped for a link to another folder after the batch checked it (as
// the step hook does, just before the previous copy moves) gives no copy and no write there,
// in a live batch and in the mending of a killed one.
TEST(RecorderJournalLinks, ALinkPlantedInsideTheShadowIsNeverMovedFromOrWrittenThrough) {
  for (bool mending : {false, true}) {
    SCOPED_TRACE(mending ? "mending a killed batch" : "a live batch");
    KilledBatch b;
    write_file(b.folder + "/sub/x.txt", "old");
    fs::remove(shadow_path(b.home, b.folder) + ".ok");  // built again with `sub`
    ASSERT_TRUE(ensure_shadow(b.home, b.folder));
    write_file(b.folder + "/sub/x.txt", "new");
    write_file(b.victim + "/x.txt", "secret");
    const auto before = tree_contents(b.victim);
    const std::string shadow_sub = shadow_path(b.home, b.folder) + "/sub";
    auto plant = [&] {
      fs::rename(shadow_sub, shadow_sub + ".gone");
      fs::create_directory_symlink(b.victim, shadow_sub);
    };
    const std::string path = b.folder + "/sub/x.txt";
    if (mending) {
      Journal j;
      j.folder = b.folder;
      j.paths = {path};
      j.items = {{0, undo::Change::Modified, undo::State::File, path}};
      write_file(b.store + "/" + kId + "/journal", journal_head(j));
      fs::permissions(b.store, fs::perms::owner_all, fs::perm_options::replace);
      plant();
      (void)repair_entries(b.home, b.store);
    } else {
      BatchOptions options;
      options.step = [&](std::size_t) { plant(); };
      (void)handle_batch(b.home, b.store, b.folder, {path}, Owner{"Claude Code"}, options);
    }
    EXPECT_EQ(tree_contents(b.victim), before);
    for (const std::string& id : undo::list_ids(b.store)) {
      auto entry = undo::load(b.store, id);
      ASSERT_TRUE(entry) << entry.error().full();
      ASSERT_EQ(entry->items.size(), 1u);
      EXPECT_EQ(entry->items[0].state, undo::State::Skipped);
    }
  }
}

}  // namespace
}  // namespace kestrove::recorder
