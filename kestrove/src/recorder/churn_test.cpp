// A bounded churn of every kind of change the recorder meets, one batch killed part-way and
// mended at the next start, then every entry undone newest first: the folder must come back
// exactly as it was, and no undo may report success while leaving something behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "recorder/journal.hpp"
#include "recorder/main_loop.hpp"
#include "recorder/shadow.hpp"
#include "recorder/testing.hpp"
#include "undo/files.hpp"
#include "undo/restore.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using undo::testing::read_file;
using Paths = std::set<std::string, poll::PathOrder>;

// What is at each path below a folder: kind, permission bits and contents or link text.
using Tree = std::map<std::string, std::string>;

// With `contents`, regular files carry their bytes; without, only kinds are told apart.
void describe(const std::string& root, const std::string& relative, bool contents, Tree& tree) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  std::string mode = std::to_string(st.st_mode & 07777);
  if (S_ISLNK(st.st_mode)) {
    tree[relative] = "link " + (contents ? std::filesystem::read_symlink(path).string() : "");
  } else if (S_ISDIR(st.st_mode)) {
    if (!relative.empty()) tree[relative] = "dir " + mode;
    for (const auto& member : std::filesystem::directory_iterator(path)) {
      std::string name = member.path().filename().string();
      describe(root, relative.empty() ? name : relative + "/" + name, contents, tree);
    }
  } else {
    tree[relative] = "file " + mode + " " + (contents ? read_file(path) : "");
  }
}

Tree tree_of(const std::string& root, bool contents = true) {
  Tree tree;
  describe(root, "", contents, tree);
  return tree;
}

// Random changes of every kind in one folder, reporting the paths a watcher would.
class Churn {
 public:
  Churn(std::string root, unsigned seed) : root_(std::move(root)), random_(seed) {}

  void step(Paths& reported) {
    // Walking the tree for every step costs more than the rest: a listing a few steps old
    // serves, and a path picked from it is checked before it is used.
    if (steps_++ % 10 == 0) {
      files_.clear(), dirs_.clear(), links_.clear(), all_.clear();
      for (const auto& [path, what] : tree_of(root_, false)) {
        all_.push_back(path);
        if (what.starts_with("file")) files_.push_back(path);
        if (what.starts_with("dir")) dirs_.push_back(path);
        if (what.starts_with("link")) links_.push_back(path);
      }
    }
    const auto& files = files_;
    const auto& dirs = dirs_;
    const auto& links = links_;
    const auto& all = all_;
    std::string where = dirs.empty() || pick(3) == 0 ? std::string() : any(dirs) + "/";
    if (!where.empty() && kind(where) != "dir") where.clear();
    std::string fresh = where + name();
    switch (pick(12)) {
      case 0:  // a new file
      case 1:
        write(fresh, text());
        report(fresh, reported);
        break;
      case 2:  // new contents
      case 3:
        if (files.empty()) break;
        if (kind(fresh = any(files)) != "file") break;
        write(fresh, text());
        report(fresh, reported);
        break;
      case 4:  // a new mode alone
        if (files.empty()) break;
        if (kind(fresh = any(files)) != "file") break;
        ::chmod(full(fresh).c_str(), pick(2) ? 0600 : 0755);
        report(fresh, reported);
        break;
      case 5:  // gone, whatever it was
        if (all.empty()) break;
        if (kind(fresh = any(all)).empty()) break;
        report(fresh, reported);
        std::filesystem::remove_all(full(fresh));
        break;
      case 6:  // a new folder with things in it
        write(fresh + "/a", text());
        write(fresh + "/deep/b", text());
        std::filesystem::create_symlink("a", full(fresh + "/to-a"));
        report(fresh, reported);
        break;
      case 7:  // a file turned into a folder, or a folder into a file
        if (all.empty()) break;
        if (kind(fresh = any(all)).empty()) break;
        report(fresh, reported);
        if (kind(fresh) == "dir") {
          std::filesystem::remove_all(full(fresh));
          write(fresh, text());
        } else {
          std::filesystem::remove(full(fresh));
          write(fresh + "/inner", text());
          std::filesystem::create_symlink("../" + std::filesystem::path(fresh).filename().string(),
                                          full(fresh + "/up"));
          report(fresh, reported);
        }
        break;
      case 8:  // a new link, dangling or not
        std::filesystem::create_symlink(files.empty() || pick(2) ? "nowhere" : "../" + any(files),
                                        full(fresh));
        report(fresh, reported);
        break;
      case 9:  // a link pointed elsewhere
        if (links.empty()) break;
        if (kind(fresh = any(links)) != "link") break;
        std::filesystem::remove(full(fresh));
        std::filesystem::create_symlink(name(), full(fresh));
        report(fresh, reported);
        break;
      case 10:  // a move
        if (all.empty()) break;
        {
          std::string from = any(all);
          if (kind(from).empty() || fresh.starts_with(from + "/")) break;
          report(from, reported);
          std::filesystem::rename(full(from), full(fresh));
          report(fresh, reported);
        }
        break;
      case 11:  // a name that is not UTF-8
        fresh = where + "n\xff" + std::to_string(counter_++);
        write(fresh, text());
        report(fresh, reported);
        break;
    }
  }

 private:
  std::string full(const std::string& relative) const { return root_ + "/" + relative; }
  std::string kind(const std::string& relative) const {
    struct stat st {};
    if (::lstat(full(relative).c_str(), &st) != 0) return "";
    return S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
  }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  const std::string& any(const std::vector<std::string>& list) { return list[pick(list.size())]; }
  std::string name() { return "e" + std::to_string(counter_++); }
  std::string text() { return std::string(pick(40), static_cast<char>('a' + pick(26))); }
  void write(const std::string& relative, const std::string& text) {
    write_file(full(relative), text);
  }
  // The path and, for a folder, everything in it, as the watcher reports them.
  void report(const std::string& relative, Paths& reported) {
    reported.insert(full(relative));
    std::error_code ec;
    struct stat st {};
    if (::lstat(full(relative).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (auto it = std::filesystem::recursive_directory_iterator(full(relative), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      reported.insert(it->path().string());
    }
  }

  std::string root_;
  std::mt19937 random_;
  int counter_ = 0;
  int steps_ = 0;
  std::vector<std::string> files_, dirs_, links_, all_;
};

// A home whose watched folder has had 60 steps of churn and a complete shadow of them, and an
// undo store beside it.
struct ChurnedHome {
  TempDir dir;
  ScopedEnv env;
  std::string home = dir / "home";
  std::string folder = home + "/proj";
  std::string store = dir / "undo";
  Churn churn;
  Tree first;
  explicit ChurnedHome(unsigned seed) : churn(folder, seed) {
    env.set("HOME", home);
    env.set("KESTROVE_UNDO_DIR", store);
    env.set("KESTROVE_UNDO_MAX_BYTES", std::nullopt);
    Paths ignored;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 60; ++i) churn.step(ignored);
    first = tree_of(folder);
    EXPECT_TRUE(ensure_shadow(home, folder));
  }
  // Undoes `made` newest first; no item may be left behind.
  void undo_all(const std::vector<std::string>& made) const {
    for (auto id = made.rbegin(); id != made.rend(); ++id) {
      auto undone = undo::restore(store, *id, false);
      ASSERT_TRUE(undone) << undone.error().full();
      for (const auto& [path, reason] : undone->skipped) {
        ADD_FAILURE() << *id << ": " << path << " " << reason;
      }
    }
  }
};

TEST(RecorderChurn, EveryEntryUndoneNewestFirstGivesTheFirstTreeBack) {
  ChurnedHome h(65);
  const std::string &home = h.home, &folder = h.folder, &store = h.store;
  Churn& churn = h.churn;

  constexpr int kBatches = 30;
  constexpr int kKilled = 12;
  // Ids made within one second do not sort in the order they were made: keep that order here.
  std::vector<std::string> made;
  auto handle = [&](const Paths& paths, const Owner& owner) {
    if (Handled handled = handle_batch(home, store, folder, paths, owner); handled.entry) {
      made.push_back(handled.entry->id);
    }
  };
  for (int batch = 0; batch < kBatches; ++batch) {
    Paths paths;
    for (int i = 0; i < 100; ++i) churn.step(paths);
    Owner owner{"Codex", false};
    if (batch != kKilled) {
      handle(paths, owner);
      continue;
    }
    // Killed while the fourth item's previous copy is about to move in.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      BatchOptions options;
      options.step = [](std::size_t item) {
        if (item == 3) ::raise(SIGKILL);
      };
      handle_batch(home, store, folder, paths, owner, options);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the batch was not cut";
    // The next start mends the entry and looks at the paths it had not reached.
    Requeued requeued = repair_entries(home, store);
    ASSERT_EQ(requeued.size(), 1u);
    for (const std::string& id : undo::list_ids(store)) {
      if (std::find(made.begin(), made.end(), id) == made.end()) made.push_back(id);
    }
    handle(requeued.begin()->second, owner);
  }

  for (const auto& member : std::filesystem::directory_iterator(store)) {
    if (!member.is_directory()) continue;
    EXPECT_TRUE(undo::testing::exists(member.path().string() + "/entry.json")) << member.path();
    EXPECT_FALSE(undo::testing::exists(member.path().string() + "/" + kJournalName));
  }
  EXPECT_EQ(undo::list_ids(store).size(), made.size());
  ASSERT_GT(made.size(), std::size_t{kBatches});  // the killed batch gave two
  h.undo_all(made);
  EXPECT_EQ(tree_of(folder), h.first);
}

// The recorder killed at every step of a batch: before its journal exists (inside the
// batching window), while the journal's head is being written (cut at a byte count), and as
// each item's previous copy is about to move. The next start mends what the journal names and
// looks again at whatever differs from the shadow, so every change stays undoable: undoing
// every entry newest first gives the first tree back.
TEST(RecorderJournal, EveryChangeStaysUndoableWhereverTheRecorderIsKilled) {
  struct Kill {
    const char* what;
    bool batch_runs;                      // false: killed before the batch was handled
    std::size_t item;                     // the item whose copy was about to move
    std::optional<double> head_fraction;  // the journal cut to this part of its head
  };
  for (const Kill& kill : std::vector<Kill>{
           {"inside the batching window", false, 0, std::nullopt},
           {"journal created, nothing written", true, 0, 0.0},
           {"half the journal head", true, 0, 0.5},
           {"head but its last byte", true, 0, 1.0},
           {"first item", true, 0, std::nullopt},
           {"second item", true, 1, std::nullopt},
           {"fourth item", true, 3, std::nullopt},
       }) {
    SCOPED_TRACE(kill.what);
    ChurnedHome h(83);
    const std::string &home = h.home, &folder = h.folder, &store = h.store;
    Paths paths;
    for (int i = 0; i < 100; ++i) h.churn.step(paths);
    const Owner owner{"Codex", false};

    if (kill.batch_runs) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        BatchOptions options;
        const std::size_t at = kill.item;
        options.step = [at](std::size_t item) {
          if (item == at) ::raise(SIGKILL);
        };
        handle_batch(home, store, folder, paths, owner, options);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the batch was not cut";
    }
    if (kill.head_fraction) {
      // Nothing has moved before the first item's copy, so cutting the journal now leaves what
      // a kill while its head was being written leaves.
      auto ids = undo::files::member_names(store);
      std::erase_if(ids, [](const std::string& name) { return name.starts_with('.'); });
      ASSERT_EQ(ids.size(), 1u);
      std::string journal = store + "/" + ids[0] + "/" + kJournalName;
      std::string text = read_file(journal);
      std::size_t head = text.find("\nitem ") + 1;
      ASSERT_GT(head, 1u);
      auto cut = static_cast<std::size_t>(static_cast<double>(head) * *kill.head_fraction);
      ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(cut == head ? head - 1 : cut)), 0);
    }

    // The next start: mend what the journal names, then look at what differs from the shadow.
    Paths again;
    for (auto& [where, requeued] : repair_entries(home, store)) {
      EXPECT_EQ(where, folder);
      again.insert(requeued.begin(), requeued.end());
    }
    std::vector<std::string> made = undo::list_ids(store);
    Paths found = found_after_restart(home, folder, {});
    EXPECT_FALSE(found.empty());
    again.insert(found.begin(), found.end());
    BatchOptions restart;
    restart.summary = kFoundAfterRestart;
    Handled handled =
        handle_batch(home, store, folder, again, Owner{"Unknown app", false}, restart);
    ASSERT_TRUE(handled.entry);
    EXPECT_EQ(handled.entry->summary, kFoundAfterRestart);
    made.push_back(handled.entry->id);
    EXPECT_TRUE(found_after_restart(home, folder, {}).empty()) << "the shadow is up to date";

    h.undo_all(made);
    EXPECT_EQ(tree_of(folder), h.first);
  }
}

TEST(RecorderJournal, ReadsBackWhatWasWrittenAndPassesOverDamage) {
  Journal journal;
  journal.pid = 42;
  journal.folder = "/w";
  journal.owner = "Claude Code or Codex";
  journal.uncertain = true;
  journal.paths = {"/w/a", "/w/\xff"};
  journal.items = {{0, undo::Change::Modified, undo::State::File, "/w/a"},
                   {1, undo::Change::Added, undo::State::Absent, "/w/\xff"}};
  EXPECT_EQ(parse_journal(journal_head(journal)), journal);

  std::string text = journal_head(journal);
  // A line cut short by a kill, a damaged line and an item out of order are passed over.
  EXPECT_EQ(parse_journal(text + "item 2 deleted fi"), journal);
  EXPECT_EQ(parse_journal(text + "item 2 gone file 2f77\nitem 1 added absent 2f77\n"), journal);
  EXPECT_EQ(parse_journal(text + "path 2f7\n"), journal);

  struct Case {
    std::string text, error;
  };
  for (const Case& c :
       std::vector<Case>{{"", "not a recorder journal"},
                         {"kestrove-recorder-journal 2\n", "not a recorder journal"},
                         {"kestrove-recorder-journal 1\npid 1\n", "the journal names no folder"}}) {
    auto parsed = parse_journal(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace kestrove::recorder
