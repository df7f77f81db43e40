#include "recorder/main_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "recorder/config.hpp"
#include "recorder/log.hpp"
#include "recorder/shadow.hpp"
#include "recorder/testing.hpp"
#include "undo/command.hpp"
#include "undo/restore.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using undo::testing::exists;
using undo::testing::read_file;
using Paths = std::set<std::string, poll::PathOrder>;

TEST(RecorderLoop, FolderOfPicksTheDeepestWholeComponentMatch) {
  std::vector<std::string> watched = {"/u/p", "/u/p/inner", "/u/b", "/", "/u/p/inner"};
  struct Case {
    std::string path;
    std::optional<std::string> folder;
  };
  for (const Case& c : std::vector<Case>{{"/u/p/inner/x", "/u/p/inner"},
                                         {"/u/p/innerx", "/u/p"},
                                         {"/u/p", "/u/p"},
                                         {"/u/bc/file", "/"},
                                         {"/u/b/c", "/u/b"},
                                         {"/etc", "/"}}) {
    EXPECT_EQ(folder_of(c.path, watched), c.folder) << c.path;
  }
  EXPECT_EQ(folder_of("/u/bc", {"/u/b"}), std::nullopt);
  EXPECT_EQ(folder_of("/u/b", {}), std::nullopt);
}

TEST(RecorderLoop, ChangeSummaryRows) {
  using undo::Change;
  auto item = [](std::string path, Change change) {
    return undo::Item{std::move(path), undo::State::File, change, ""};
  };
  struct Case {
    std::vector<undo::Item> items;
    std::string summary;
  };
  for (const Case& c : std::vector<Case>{
           {{item("/p/a.txt", Change::Added), item("/p/b.txt", Change::Modified),
             item("/p/c.txt", Change::Added), item("/p/d.txt", Change::Modified)},
            "added 2, modified 2: a.txt, b.txt, c.txt, \u2026"},
           {{item("/p/a", Change::Deleted), item("/p/b", Change::Deleted),
             item("/p/c", Change::Modified)},
            "modified 1, deleted 2: a, b, c"},
           {{item("/p/q/", Change::Added)}, "added 1: q"},
           {{item("/", Change::Deleted), item("/p/z", Change::Deleted)}, "deleted 2: z"},
           {{item("/p/\xff.txt", Change::Added)}, "added 1: \xEF\xBF\xBD.txt"},
       }) {
    EXPECT_EQ(change_summary(c.items), c.summary);
  }
}

TEST(RecorderLoop, OwnerRuleWithItsInclusiveWindow) {
  const auto now = Clock::time_point(1000s);
  struct Case {
    const char* what;
    std::vector<Seen> seen;
    std::string owner;
    bool uncertain;
    std::chrono::nanoseconds latest_pass_age = 0s;
  };
  auto seen = [&](std::string app, std::optional<std::string> cwd, std::chrono::nanoseconds age) {
    return Seen{std::move(app), std::move(cwd), now - age};
  };
  for (const Case& c : std::vector<Case>{
           {"exactly 5 s", {seen("Codex", "/w", 5s)}, "Codex", false},
           {"5 s and 1 ns", {seen("Codex", "/w", 5s + 1ns)}, "Unknown app", false},
           {"two apps",
            {seen("Zed", "/w/sub", 0s), seen("Claude Code", "/", 1s)},
            "Claude Code or Zed",
            true},
           {"same app twice", {seen("Codex", "/w", 0s), seen("Codex", "/w/a", 0s)}, "Codex", false},
           {"root folder owns all", {seen("Cursor", "/", 2s)}, "Cursor", false},
           {"beside, not inside", {seen("Cursor", "/wx", 0s)}, "Unknown app", false},
           {"no working folder", {seen("Cursor", std::nullopt, 0s)}, "Unknown app", false},
           {"nobody", {}, "Unknown app", false},
           // The sampler's next look is late: what its latest look saw still owns the folder.
           {"seen by a late latest pass", {seen("Codex", "/w", 9s)}, "Codex", false, 9s},
           {"gone before a late latest pass", {seen("Codex", "/w", 10s)}, "Unknown app", false,
            9s},
       }) {
    SharedTable table;
    table.with([&](Shared& shared) {
      shared.last_pass = now - c.latest_pass_age;
      std::uint32_t pid = 100;
      for (const Seen& s : c.seen) shared.seen[pid++] = s;
    });
    Owner owner = owner_of(table, "/w", now, 5s);
    EXPECT_EQ(owner.text, c.owner) << c.what;
    EXPECT_EQ(owner.uncertain, c.uncertain) << c.what;
  }
}

TEST(RecorderLoop, AnExceptionUnderTheLockMakesTheTableUnusableForGood) {
  SharedTable table;
  table.with([](Shared& shared) { shared.seen[1] = Seen{"Codex", "/", Clock::now()}; });
  EXPECT_THROW(table.with([](Shared&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(table.unusable());
  EXPECT_FALSE(table.with([](Shared&) {}));
  EXPECT_EQ(owner_of(table, "/w", Clock::now(), 5s).text, "Unknown app");
}

// A home with one watched folder and its shadow, and an undo store beside it.
struct Fixture {
  TempDir dir;
  ScopedEnv env;
  std::string home = dir / "home";
  std::string folder = home + "/proj";
  std::string store = dir / "undo";
  explicit Fixture(std::initializer_list<std::pair<const char*, const char*>> files = {}) {
    env.set("HOME", home);
    env.set("KESTROVE_UNDO_DIR", store);
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : files) write_file(folder + "/" + name, text);
    EXPECT_TRUE(ensure_shadow(home, folder));
  }
  std::string shadow(const std::string& name) const {
    return shadow_path(home, folder) + "/" + name;
  }
  std::string live(const std::string& name) const { return folder + "/" + name; }
  Handled handle(const std::vector<std::string>& names) const {
    Paths paths;
    for (const std::string& name : names) paths.insert(live(name));
    return handle_batch(home, store, folder, paths, Owner{"Claude Code", false});
  }
};

TEST(RecorderBatch, ModifiedFileIsSavedRecordedAndCanBeUndone) {
  Fixture f({{"a.txt", "old"}, {"keep.txt", "same"}});
  write_file(f.live("a.txt"), "new!");
  write_file(f.live("keep.txt"), "same");  // identical rewrite: no item
  write_file(f.live("b.txt"), "fresh");
  Handled handled = f.handle({"a.txt", "keep.txt", "b.txt", ".git/HEAD", ""});
  ASSERT_TRUE(handled.entry);
  EXPECT_FALSE(handled.cut_short);
  const undo::Entry& entry = *handled.entry;
  ASSERT_EQ(entry.items.size(), 2u);
  EXPECT_EQ(entry.items[0],
            (undo::Item{f.live("a.txt"), undo::State::File, undo::Change::Modified, ""}));
  EXPECT_EQ(entry.items[1],
            (undo::Item{f.live("b.txt"), undo::State::Absent, undo::Change::Added, ""}));
  EXPECT_EQ(entry.agent, "Claude Code");
  EXPECT_EQ(entry.session, "recorder:Claude Code");
  EXPECT_EQ(entry.cwd, f.folder);
  EXPECT_EQ(read_file(f.store + "/" + entry.id + "/0"), "old");
  EXPECT_EQ(read_file(f.shadow("a.txt")), "new!");
  EXPECT_EQ(read_file(f.shadow("b.txt")), "fresh");

  auto log = read_log(f.home, 10);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "changed");
  EXPECT_EQ(log[0].app, "Claude Code");
  EXPECT_EQ(log[0].undo_id, entry.id);
  EXPECT_EQ(log[0].folder, f.folder);
  EXPECT_EQ(log[0].summary, "added 1, modified 1: a.txt, b.txt");
  EXPECT_EQ(log[0].items,
            (std::vector<Touched>{{f.live("a.txt"), "modified"}, {f.live("b.txt"), "added"}}));

  ASSERT_TRUE(undo::restore(f.store, entry.id, false));
  EXPECT_EQ(read_file(f.live("a.txt")), "old");
  EXPECT_FALSE(exists(f.live("b.txt")));
}

TEST(RecorderBatch, KestrovesOwnRestoreIsNoChangeButAWriteAfterItIs) {
  struct Case {
    const char* what;
    std::function<void(const Fixture&)> after_restore;
    std::vector<std::string> recorded;  // the paths of the batch's entry, none: no entry
  };
  for (const Case& c : std::vector<Case>{
           {"the restore alone", [](const Fixture&) {}, {}},
           {"someone writes over the restored file",
            [](const Fixture& f) { write_file(f.live("a.txt"), "someone else"); },
            {"a.txt"}},
       }) {
    SCOPED_TRACE(c.what);
    Fixture f({{"a.txt", "old"}, {"lib/one.txt", "1"}});
    write_file(f.live("a.txt"), "new");
    write_file(f.live("b.txt"), "added");
    std::filesystem::remove_all(f.live("lib"));
    Handled app = f.handle({"a.txt", "b.txt", "lib", "lib/one.txt"});
    ASSERT_TRUE(app.entry);
    ASSERT_EQ(app.entry->items.size(), 3u);

    ASSERT_TRUE(undo::restore(f.store, app.entry->id, false));
    c.after_restore(f);
    Handled again = f.handle({"a.txt", "b.txt", "lib", "lib/one.txt"});
    std::vector<std::string> recorded;
    if (again.entry) {
      for (const auto& item : again.entry->items) recorded.push_back(item.path);
    }
    std::vector<std::string> expected;
    for (const auto& name : c.recorded) expected.push_back(f.live(name));
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(read_log(f.home, 10).size(), expected.empty() ? 1u : 2u);
    // The shadow follows the restore, so the next real change is seen against it.
    EXPECT_EQ(read_file(f.shadow("lib/one.txt")), "1");
    EXPECT_FALSE(exists(f.shadow("b.txt")));
    // A note serves one match: the same bytes written again later are a change again.
    write_file(f.live("b.txt"), "added");
    Handled later = f.handle({"b.txt"});
    ASSERT_TRUE(later.entry);
    EXPECT_EQ(later.entry->items[0].change, undo::Change::Added);
  }
}

TEST(RecorderBatch, NothingRealGivesNoEntryAndNoRecord) {
  Fixture f({{"same.txt", "x"}});
  write_file(f.live("same.txt"), "x");
  // Created and removed again before the batch is handled.
  Handled handled = f.handle({"same.txt", "gone.txt", "node_modules/m.js"});
  EXPECT_FALSE(handled.entry);
  EXPECT_FALSE(exists(f.store)) << "no entry folder";
  EXPECT_TRUE(read_log(f.home, 10).empty());
}

TEST(RecorderBatch, AnUnchangedBigFileIsNotCopiedAgain) {
  // Above the whole-read limit only size, time and the first and last MiB are compared.
  const std::string big(kReadWholeLimit + (1 << 20), 'x');
  Fixture f;
  write_file(f.live("big.bin"), big);
  ASSERT_TRUE(f.handle({"big.bin"}).entry);  // into the shadow
  for (int touch = 0; touch < 3; ++touch) {
    write_file(f.live("big.bin"), big);
    // The same bytes at the same time: what a rewrite that changes nothing leaves.
    struct stat st {};
    ASSERT_EQ(::stat(f.shadow("big.bin").c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.live("big.bin").c_str(), times, 0), 0);
    EXPECT_FALSE(f.handle({"big.bin"}).entry) << "touch " << touch;
  }
  // A change in the middle with a new time is one copy; a mode change alone is one too.
  std::string changed = big;
  changed[changed.size() / 2] = 'y';
  write_file(f.live("big.bin"), changed);
  Handled handled = f.handle({"big.bin"});
  ASSERT_TRUE(handled.entry);
  EXPECT_EQ(handled.entry->items[0].change, undo::Change::Modified);
  ASSERT_EQ(::chmod(f.live("big.bin").c_str(), 0600), 0);
  handled = f.handle({"big.bin"});
  ASSERT_TRUE(handled.entry);
  EXPECT_EQ(handled.entry->items[0].change, undo::Change::Modified);
  EXPECT_EQ(undo::list_ids(f.store).size(), 3u);

  // Below the limit the contents decide, whatever the time says.
  write_file(f.live("small"), "aaaa");
  ASSERT_TRUE(f.handle({"small"}).entry);
  write_file(f.live("small"), "aaab");
  struct stat st {};
  ASSERT_EQ(::stat(f.shadow("small").c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.live("small").c_str(), times, 0), 0);
  EXPECT_TRUE(f.handle({"small"}).entry);
}

TEST(RecorderBatch, DeletedFolderIsSavedWholeAsDir) {
  Fixture f({{"lib/one.txt", "1"}, {"lib/deep/two.txt", "2"}});
  std::filesystem::remove_all(f.live("lib"));
  Handled handled = f.handle({"lib", "lib/deep", "lib/deep/two.txt", "lib/one.txt"});
  ASSERT_TRUE(handled.entry);
  ASSERT_EQ(handled.entry->items.size(), 1u);
  EXPECT_EQ(handled.entry->items[0].state, undo::State::Dir);
  EXPECT_EQ(handled.entry->items[0].change, undo::Change::Deleted);
  EXPECT_EQ(read_file(f.store + "/" + handled.entry->id + "/0/deep/two.txt"), "2");
  EXPECT_FALSE(exists(f.shadow("lib")));
  ASSERT_TRUE(undo::restore(f.store, handled.entry->id, false));
  EXPECT_EQ(read_file(f.live("lib/one.txt")), "1");
}

TEST(RecorderBatch, SixtyItemsGiveFiftyTouchedPathsAndAllCounts) {
  Fixture f;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    names.push_back("f" + std::to_string(100 + i));
    write_file(f.live(names.back()), "x");
  }
  Handled handled = f.handle(names);
  ASSERT_TRUE(handled.entry);
  EXPECT_EQ(handled.entry->items.size(), 60u);
  auto log = read_log(f.home, 10);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].items.size(), 50u);
  EXPECT_EQ(log[0].added, 60u);
  EXPECT_EQ(log[0].items.back().path, f.live("f149"));
  EXPECT_EQ(log[0].summary, "added 60: f100, f101, f102, \u2026");
}

TEST(RecorderBatch, APathReachedThroughALinkOrBelowAFileIsPassedOver) {
  Fixture f({{"1.txt", "one"}, {"z.txt", "zed"}, {"real/in.txt", "in"}});
  write_file(f.shadow("3"), "in the way");  // the shadow has a file where a folder is
  write_file(f.live("1.txt"), "ONE");
  write_file(f.live("3/new.txt"), "new");
  write_file(f.live("z.txt"), "ZED");
  std::filesystem::create_symlink("real", f.live("via"));
  Handled handled = f.handle({"1.txt", "3/new.txt", "via/in.txt", "z.txt"});
  ASSERT_TRUE(handled.entry);
  EXPECT_FALSE(handled.cut_short);
  std::vector<std::string> paths;
  for (const undo::Item& item : handled.entry->items) paths.push_back(item.path);
  EXPECT_EQ(paths, (std::vector<std::string>{f.live("1.txt"), f.live("z.txt")}));
  EXPECT_EQ(read_file(f.shadow("3")), "in the way");
  ASSERT_TRUE(undo::restore(f.store, handled.entry->id, false));
  EXPECT_EQ(read_file(f.live("1.txt")), "one");
  EXPECT_EQ(read_file(f.live("real/in.txt")), "in");
}

// The shadow of a watched folder, the folder of all shadows or the state folder replaced by a
// link to somebody's folder laid out like them: a batch records nothing, moves nothing out of
// that folder and writes nothing into it.
TEST(RecorderBatch, ALinkedShadowOrStateFolderIsNeverWrittenThrough) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    int levels;  // how far above the watched folder's shadow the link is: 0, 1 (shadow), 2 (state)
  } cases[] = {{"own shadow", 0}, {"all shadows", 1}, {"state folder", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({{"a.txt", "watched a"}, {"b.txt", "watched b"}});
    fs::path replaced = shadow_path(f.home, f.folder);
    for (int i = 0; i < c.levels; ++i) replaced = replaced.parent_path();
    // The victim holds what the replaced folder held, its own bytes in the shadow's place.
    const fs::path victim = f.dir / "victim";
    fs::copy(replaced, victim, fs::copy_options::recursive);
    fs::path own = victim;
    if (c.levels >= 2) own /= "shadow";
    if (c.levels >= 1) own /= shadow_key(f.folder);
    write_file(own / "a.txt", "victim's secret a");
    write_file(own / "b.txt", "victim's secret b");
    fs::remove_all(replaced);
    fs::create_directory_symlink(victim, replaced);
    auto contents = [&] {
      std::map<std::string, std::string> out;
      for (const auto& e : fs::recursive_directory_iterator(victim)) {
        out[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
      }
      return out;
    };
    const auto before = contents();

    write_file(f.live("a.txt"), "changed a");
    write_file(f.live("b.txt"), "changed b");
    Handled handled = f.handle({"a.txt", "b.txt"});
    EXPECT_FALSE(handled.entry);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(undo::list_ids(f.store).empty());
    fs::remove_all(victim);
  }
}

TEST(RecorderBatch, ChildrenOfAPathAddedInTheSameBatchAreNoChangesOfTheirOwn) {
  Fixture f({{"was-file", "f"}});
  write_file(f.live("new/a.txt"), "a");
  std::filesystem::create_symlink("a.txt", f.live("new/link"));
  std::filesystem::create_symlink("../outside", f.live("new/away"));
  std::filesystem::remove(f.live("was-file"));
  write_file(f.live("was-file/inner.txt"), "i");
  std::filesystem::create_symlink("new", f.live("alias"));
  Handled handled = f.handle({"alias", "alias/a.txt", "new", "new/a.txt", "new/away", "new/link",
                              "was-file", "was-file/inner.txt"});
  ASSERT_TRUE(handled.entry);
  std::vector<std::pair<std::string, undo::Change>> items;
  for (const undo::Item& item : handled.entry->items) items.emplace_back(item.path, *item.change);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, undo::Change>>{
                       {f.live("alias"), undo::Change::Added},
                       {f.live("new"), undo::Change::Added},
                       {f.live("was-file"), undo::Change::Modified}}));
  // The links went into the shadow as links, and compare equal by their text from now on.
  EXPECT_EQ(std::filesystem::read_symlink(f.shadow("new/away")), "../outside");
  EXPECT_FALSE(f.handle({"new/away", "new/link", "alias"}).entry);

  auto undone = undo::restore(f.store, handled.entry->id, false);
  ASSERT_TRUE(undone);
  EXPECT_TRUE(undone->skipped.empty());
  EXPECT_FALSE(exists(f.live("new")));
  EXPECT_FALSE(exists(f.live("alias")));
  EXPECT_EQ(read_file(f.live("was-file")), "f");
}

TEST(RecorderBatch, ANameThatIsNotUtf8IsRecordedAndPutBackByItsBytes) {
  Fixture f({{"ok.txt", "a"}, {"bad\xff.txt", "b"}});
  write_file(f.live("ok.txt"), "A");
  std::filesystem::remove(f.live("bad\xff.txt"));
  Handled handled = f.handle({"bad\xff.txt", "ok.txt"});
  ASSERT_TRUE(handled.entry);
  ASSERT_EQ(handled.entry->items.size(), 2u);
  EXPECT_EQ(handled.entry->items[0].path, f.live("bad\xff.txt"));
  EXPECT_FALSE(exists(f.shadow("bad\xff.txt")));
  auto log = read_log(f.home, 10);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].items[0].path, f.live("bad\xEF\xBF\xBD.txt")) << "the record is readable text";
  auto loaded = undo::load(f.store, handled.entry->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->items[0].path, f.live("bad\xff.txt")) << "the entry keeps the bytes";
  ASSERT_TRUE(undo::restore(f.store, handled.entry->id, false));
  EXPECT_EQ(read_file(f.live("bad\xff.txt")), "b");
}

TEST(RecorderBatch, AFifoNeverStallsTheBatch) {
  Fixture f({{"pipe", ""}, {"new-pipe-dir/x", "x"}});
  std::filesystem::remove(f.live("pipe"));
  ASSERT_EQ(::mkfifo(f.live("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(f.live("fresh-pipe").c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  Handled handled = f.handle({"fresh-pipe", "pipe"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(handled.entry);
  ASSERT_EQ(handled.entry->items.size(), 2u);
  EXPECT_EQ(handled.entry->items[0].change, undo::Change::Added);
  EXPECT_EQ(handled.entry->items[1].change, undo::Change::Modified);
}

TEST(RecorderBatch, AnUnreadableFileIsSkipped) {
  Fixture f({{"secret.txt", "old"}, {"other.txt", "old"}});
  write_file(f.live("secret.txt"), "new");
  write_file(f.live("other.txt"), "new");
  // Everything the unprivileged user's but the one file it may not read. (The program's own
  // folders are never used when open to all, so they are handed over rather than opened.)
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dir.path())) {
    (void)!::chown(entry.path().c_str(), testing::kNobody, testing::kNobody);
  }
  (void)!::chown(f.dir.path().c_str(), testing::kNobody, testing::kNobody);
  ::chmod(f.live("secret.txt").c_str(), 0);
  auto skipped = testing::as_unprivileged([&] {
    Paths paths{f.live("other.txt"), f.live("secret.txt")};
    Handled handled = handle_batch(f.home, f.store, f.folder, paths, Owner{"X", false});
    return handled.entry && handled.entry->items.size() == 1 &&
           handled.entry->items[0].path == f.live("other.txt") &&
           read_file(f.shadow("secret.txt")) == "old";
  });
  if (!skipped) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_TRUE(*skipped);
}

// Runs the loop in this process with short times, for a folder in a temporary home.
struct LoopRun {
  Fixture& f;
  std::stop_source stop;
  std::thread thread;
  tl::expected<void, Error> result;
  LoopRun(Fixture& fixture, Config config, LoopTimes times) : f(fixture) {
    thread = std::thread(
        [this, config, times] { result = run_forever(f.home, config, times, stop.get_token()); });
  }
  ~LoopRun() {
    stop.request_stop();
    thread.join();
  }
};

LoopTimes quick_times() {
  LoopTimes times;
  times.receive = 20ms;
  times.reload = 100ms;
  times.batch = 150ms;
  times.sample = 50ms;
  times.idle_app = 400ms;
  return times;
}

TEST(RecorderLoopRun, RecordsAChangeInAWatchedFolder) {
  Fixture f({{"a.txt", "old"}});
  f.env.set("KESTROVE_RECORDER_POLL_MS", "50");
  f.env.set("KESTROVE_RECORDER_ROLE", std::nullopt);
  Config config;
  config.folders = {f.folder};
  config.follow_apps = false;
  LoopRun run(f, config, quick_times());
  // The sampler looks at every process of the machine, so AI programs that other tests run at
  // the same time may add "ran" records: only the change record is this test's. A write made
  // before the watcher's first look goes unseen, so the file is written again (with new bytes
  // each time) until a change is recorded; the first record names it.
  std::vector<Observed> log;
  for (int round = 0; round < 60 && log.empty(); ++round) {
    write_file(f.live("a.txt"), "new " + std::to_string(round));
    for (int i = 0; i < 20 && log.empty(); ++i) {
      std::this_thread::sleep_for(25ms);
      log = read_log(f.home, 10);
      std::erase_if(log, [](const Observed& o) { return o.kind != "changed"; });
    }
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].items, (std::vector<Touched>{{f.live("a.txt"), "modified"}}));
  EXPECT_EQ(log[0].app, "Unknown app");

  // Its entry names the recorder's line in the audit log, which vouches for it: it undoes.
  ASSERT_TRUE(log[0].undo_id);
  auto entry = undo::load(f.store, *log[0].undo_id);
  ASSERT_TRUE(entry && entry->audit);
  std::ostringstream out, err;
  EXPECT_EQ(undo::undo_cli(entry->id, false, false, out, err), 0) << err.str();
  EXPECT_EQ(read_file(f.live("a.txt")), "old");
}

// The "changed" records of the log (other tests' AI programs may add "ran" records).
std::vector<Observed> changes_logged(const std::string& home, std::size_t at_least) {
  std::vector<Observed> log;
  for (int i = 0; i < 400 && log.size() < at_least; ++i) {
    std::this_thread::sleep_for(25ms);
    log = read_log(home, 100);
    std::erase_if(log, [](const Observed& o) { return o.kind != "changed"; });
  }
  return log;
}

// A watched folder moved away and replaced by a link to a folder outside: the recorder stops
// recording it and says so, and nothing of the outside folder reaches the shadow, the store or
// the log.
TEST(RecorderLoopRun, AWatchedFolderSwappedForALinkIsNotFollowed) {
  Fixture f({{"a.txt", "old"}});
  f.env.set("KESTROVE_RECORDER_POLL_MS", "50");
  f.env.set("KESTROVE_RECORDER_ROLE", std::nullopt);
  const std::string victim = f.dir / "victim";
  for (int i = 0; i < 4; ++i) write_file(victim + "/v" + std::to_string(i), "victim's");
  Config config;
  config.folders = {f.folder};
  config.follow_apps = false;
  ASSERT_TRUE(save_config(f.home, config));
  ::testing::internal::CaptureStderr();
  {
    LoopRun run(f, config, quick_times());
    // Once a write is recorded the loop knows the folder as it was added.
    auto logged = [&] {
      auto log = read_log(f.home, 100);
      return std::any_of(log.begin(), log.end(),
                         [](const Observed& o) { return o.kind == "changed"; });
    };
    bool ready = false;
    for (int round = 0; round < 100 && !ready; ++round) {
      write_file(f.live("a.txt"), "new " + std::to_string(round));
      ready = testing::wait_for(logged, 500ms);
    }
    ASSERT_TRUE(ready);
    std::filesystem::rename(f.folder, f.folder + ".old");
    std::filesystem::create_symlink(victim, f.folder);
    // Changes on both sides of the swap, until the recorder has looked at the folder again.
    bool stopped = false;
    for (int round = 0; round < 200 && !stopped; ++round) {
      write_file(victim + "/v0", "victim's " + std::to_string(round));
      write_file(f.folder + ".old/a.txt", "moved " + std::to_string(round));
      stopped = testing::wait_for(
          [&] { return configured_watch_status(f.home, f.folder) == kFolderReplaced; }, 200ms);
    }
    EXPECT_TRUE(stopped);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(kFolderReplaced), std::string::npos) << said;
  for (const Observed& o : read_log(f.home, 1000)) {
    for (const Touched& t : o.items) EXPECT_EQ(t.path, f.live("a.txt"));
  }
  for (const undo::Entry& e : undo::entries(f.store)) {
    for (const undo::Item& item : e.items) EXPECT_EQ(item.path, f.live("a.txt"));
  }
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(exists(f.shadow("v" + std::to_string(i))));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(read_file(victim + "/v" + std::to_string(i)), "victim's");
}

TEST(RecorderLoopRun, AWatchedHomeIsRecordedWithoutCopyingTheProgramsOwnFolders) {
  Fixture f({{"a.txt", "old"}});
  f.env.set("KESTROVE_UNDO_DIR", std::nullopt);  // the store lies in the home's state folder
  f.env.set("KESTROVE_STATE_DIR", std::nullopt);
  f.env.set("KESTROVE_RECORDER_POLL_MS", "50");
  f.env.set("KESTROVE_RECORDER_ROLE", std::nullopt);
  write_file(f.home + "/notes.txt", "n");
  Config config;
  config.folders = {f.home, f.folder};
  config.follow_apps = false;
  // Watched folders are real paths (a temporary folder may lie behind a link).
  const std::string home = std::filesystem::canonical(f.home).string();
  // Changes of one file of the home, as the log has them so far.
  auto changes_now = [&] {
    auto log = read_log(f.home, 1000);
    std::erase_if(log, [](const Observed& o) { return o.kind != "changed"; });
    return log;
  };
  auto changes_of = [&](const std::string& name) {
    auto log = changes_now();
    std::erase_if(log, [&](const Observed& o) {
      return o.items.size() != 1 || o.items[0].path != home + "/" + name;
    });
    return log.size();
  };
  std::size_t changes = 0;
  {
    LoopRun run(f, config, quick_times());
    // A write made before the watcher's first look goes unseen: a file of its own is written
    // again until a change of it is recorded.
    bool ready = false;
    for (int round = 0; round < 100 && !ready; ++round) {
      write_file(f.home + "/ready.txt", std::to_string(round));
      ready = testing::wait_for([&] { return changes_of("ready.txt") > 0; }, 500ms);
    }
    ASSERT_TRUE(ready);
    write_file(f.home + "/notes.txt", "one");
    ASSERT_TRUE(testing::wait_for([&] { return changes_of("notes.txt") == 1; }, 10s));
    // Its own entry, log and shadow writes are never changes of the home: they are made before
    // the next write of the home, so once that write is recorded, any of them would be too.
    write_file(f.home + "/notes.txt", "two");
    ASSERT_TRUE(testing::wait_for([&] { return changes_of("notes.txt") == 2; }, 10s));
    for (const Observed& o : changes_now()) {
      if (o.items[0].path == home + "/notes.txt") EXPECT_EQ(o.items[0].change, "modified");
    }
    write_file(f.home + "/marker.txt", "m");
    ASSERT_TRUE(testing::wait_for([&] { return changes_of("marker.txt") == 1; }, 10s));
    const auto log = changes_now();
    changes = log.size();
    for (const Observed& o : log) {
      ASSERT_EQ(o.items.size(), 1u);
      const std::string& path = o.items[0].path;
      EXPECT_TRUE(path == home + "/ready.txt" || path == home + "/notes.txt" ||
                  path == home + "/marker.txt")
          << "nothing records itself: " << path;
    }
  }
  std::string shadow = shadow_path(f.home, home);
  EXPECT_EQ(read_file(shadow + "/notes.txt"), "two");
  EXPECT_TRUE(exists(shadow + "/.local/state/tessiva"));
  EXPECT_FALSE(exists(shadow + "/.local/state/tessiva/kestrove"));
  EXPECT_FALSE(exists(shadow + "/proj")) << "a watched folder inside is shadowed on its own";
  EXPECT_EQ(undo::list_ids(*undo::store_dir()).size(), changes);
}

TEST(RecorderLoopRun, TheRoleAppEndsAfterItsIdleMinuteWithNothingHandedOver) {
  Fixture f;
  f.env.set("KESTROVE_RECORDER_ROLE", "app");
  Config config;
  config.folders = {f.folder};
  config.follow_apps = false;
  std::stop_source stop;  // only to end the threads it started
  auto started = std::chrono::steady_clock::now();
  auto result = run_forever(f.home, config, quick_times(), stop.get_token());
  auto took = std::chrono::steady_clock::now() - started;
  stop.request_stop();
  EXPECT_TRUE(result);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
}

TEST(RecorderLoopRun, NoUndoStoreIsAnError) {
  Fixture f;
  f.env.set("KESTROVE_UNDO_DIR", std::nullopt);
  f.env.set("HOME", std::nullopt);
  std::stop_source stop;
  Config config;
  config.follow_apps = false;
  auto result = run_forever(f.home, config, quick_times(), stop.get_token());
  stop.request_stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "no undo store");
}

std::size_t recorder_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (read_file(task.path().string() + "/comm").starts_with("kestrove-record")) ++count;
  }
  return count;
}

TEST(RecorderSpawn, StartsNothingWhenItMayNotRun) {
  TempDir dir;
  ScopedEnv env;
  std::string home = dir / "home";
  Config off;
  off.enabled = false;
  ASSERT_TRUE(save_config(home, off));
  std::size_t before = recorder_threads();
  struct Case {
    const char* what;
    std::optional<std::string> home;
    std::optional<std::string> recorder;
  };
  for (const Case& c : std::vector<Case>{{"no HOME", std::nullopt, std::nullopt},
                                         {"empty HOME", "", std::nullopt},
                                         {"disabled", home, "on"}}) {
    env.set("HOME", c.home);
    env.set("KESTROVE_RECORDER", c.recorder);
    spawn();
    EXPECT_EQ(recorder_threads(), before) << c.what;
  }
  ASSERT_TRUE(save_config(home, Config{}));
  env.set("KESTROVE_RECORDER", "off");
  spawn();
  EXPECT_EQ(recorder_threads(), before) << "switched off";

  // Allowed, it starts its named thread; in a child, which ends with the thread.
  env.set("KESTROVE_RECORDER", std::nullopt);
  env.set("KESTROVE_UNDO_DIR", dir / "undo");
  pid_t child = ::fork();
  if (child == 0) {
    spawn();
    for (int i = 0; i < 200; ++i) {
      // Its unnamed helper threads carry the name they were started from.
      if (recorder_threads() >= 1) ::_exit(0);
      ::usleep(10'000);
    }
    ::_exit(1);
  }
  int status = -1;
  for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
  if (::kill(child, 0) == 0 && status == -1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The watcher's reading stalls (as on a loaded machine) while more changes happen than the
// kernel's event queue holds: after it resumes every change is recorded all the same, and the
// log says events were lost and the folder was looked at again.
TEST(RecorderLoopRun, ChangesPastAFullEventQueueAreAllRecorded) {
  std::uint64_t limit = 0;
  try {
    limit = std::stoull(read_file("/proc/sys/fs/inotify/max_queued_events"));
  } catch (...) {
  }
  // Each new file with contents is three events (made, written, closed).
  if (limit == 0 || limit > 200'000) GTEST_SKIP() << "the event queue's size is unknown or huge";
  const std::size_t files = limit / 2 + 100;
  Fixture f({{"kept.txt", "old"}, {"gone.txt", "old"}});
  f.env.set("KESTROVE_RECORDER_ROLE", std::nullopt);
  Config config;
  config.folders = {f.folder};
  config.follow_apps = false;

  std::mutex mutex;
  std::condition_variable changed;
  bool stall = false, parked = false;
  testing::pause_before_events = [&] {
    std::unique_lock lock(mutex);
    if (!stall) return;
    parked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !stall; });
    parked = false;
  };
  struct Unhook {
    ~Unhook() { testing::pause_before_events = nullptr; }
  } unhook;
  ::testing::internal::CaptureStderr();
  std::string said;
  {
    LoopRun run(f, config, quick_times());
    // Once a first write is recorded the watcher is in place.
    for (int round = 0; round < 200 && changes_logged(f.home, 1).empty(); ++round) {
      write_file(f.live("ready.txt"), std::to_string(round));
    }
    ASSERT_FALSE(changes_logged(f.home, 1).empty());
    {
      std::unique_lock lock(mutex);
      stall = true;
      changed.wait(lock, [&] { return parked; });
    }
    auto counted = [&] {
      std::size_t added = 0, modified = 0, deleted = 0;
      for (const Observed& o : read_log(f.home, 1000)) {
        if (o.kind != "changed") continue;
        EXPECT_NE(o.summary, kFoundAfterRestart);
        added += o.added;
        modified += o.modified;
        deleted += o.deleted;
      }
      return std::tuple{added, modified, deleted};
    };
    auto [added, modified, deleted] = counted();
    for (std::size_t i = 0; i < files; ++i) write_file(f.live("f" + std::to_string(i)), "x");
    write_file(f.live("kept.txt"), "new");
    std::filesystem::remove(f.live("gone.txt"));
    {
      std::lock_guard lock(mutex);
      stall = false;
    }
    changed.notify_all();
    auto want = std::tuple{added + files, modified + 1, deleted + 1};
    EXPECT_TRUE(testing::wait_for([&] { return counted() == want; }, 120s))
        << std::get<0>(counted()) - added << " added of " << files;
  }
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("file events were lost in " + f.folder), std::string::npos) << said;
  // The log's record of what the rescan found says how it was found.
  const auto lost = read_log(f.home, 1000);
  EXPECT_TRUE(std::any_of(lost.begin(), lost.end(), [](const Observed& o) {
    return o.summary.starts_with(kFoundAfterLostEvents);
  }));
}

}  // namespace
}  // namespace kestrove::recorder
