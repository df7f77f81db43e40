// Restores that must put back exactly what they say or say what they could not: links and hard
// links, undos done twice, redo copies that cannot be made, full disks, kills part way, folders
// swapped outside the home folder, actions that never ran and records planted in the store
// (which reach only the working folder and what their own action names).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "undo/capture.hpp"
#include "undo/command.hpp"
#include "undo/faults.hpp"
#include "undo/journal.hpp"
#include "undo/reach.hpp"
#include "undo/restore.hpp"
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

using Skips = std::vector<std::pair<std::string, std::string>>;

class RestoreFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("KESTROVE_UNDO_DIR", store());
    env_.set("HOME", dir_ / "home");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "w");
  }
  void TearDown() override { faults::current() = {}; }
  std::string store() const { return dir_ / "store"; }
  std::string work(const std::string& name) const { return dir_ / ("w/" + name); }

  Entry save_now(const std::vector<std::string>& paths, const std::string& summary = "an edit") {
    auto e = snapshot(store(), paths, "claude", "s1", dir_ / "w", summary, std::nullopt);
    if (e) e = testing::vouch_for(store(), *e);
    EXPECT_TRUE(e);
    return *e;
  }
  std::tuple<int, std::string, std::string> undo(const std::string& id, bool json = false) {
    std::ostringstream out, err;
    int code = undo_cli(id, false, json, out, err);
    return {code, out.str(), err.str()};
  }
  std::string listed() {
    std::ostringstream out, err;
    list_cli(false, std::nullopt, 30, out, err);
    return out.str() + err.str();
  }
  // Names in the work folder that a restore writes beside its targets.
  std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& m : fs::recursive_directory_iterator(folder)) {
      if (m.path().filename().string().starts_with(".kestrove-undo")) out.push_back(m.path());
    }
    return out;
  }

  TempDir dir_;
  ScopedEnv env_;
};

// A link to a file, a file with a second name elsewhere, and a linked folder in the work
// folder: the saved contents reach every name, the way the change reached them.
TEST_F(RestoreFaults, LinkedFileHardLinkAndLinkedFolderAreRestoredWhereTheChangeWent) {
  write_file(work("docs/README.md"), "original");
  fs::create_symlink("docs/README.md", work("README.md"));
  write_file(dir_ / "home/notes/master.txt", "person's notes");
  fs::create_hard_link(dir_ / "home/notes/master.txt", work("n.txt"));
  write_file(dir_ / "shared/src/a.txt", "shared before");
  fs::create_symlink("../shared/src", work("src"));
  Entry e = save_now({work("README.md"), work("n.txt"), work("src/a.txt")});

  write_file(work("README.md"), "AI rewrite");  // through the link
  write_file(work("n.txt"), "AI text");         // in place: both names
  write_file(work("src/a.txt"), "AI edit");     // through the linked folder

  auto r = restore(store(), e.id, false);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(r->skipped.empty()) << r->skipped[0].second;
  EXPECT_EQ(read_file(work("docs/README.md")), "original");
  EXPECT_TRUE(fs::is_symlink(work("README.md")));
  EXPECT_EQ(read_file(dir_ / "home/notes/master.txt"), "person's notes");
  EXPECT_TRUE(fs::equivalent(work("n.txt"), dir_ / "home/notes/master.txt"));
  EXPECT_EQ(read_file(dir_ / "shared/src/a.txt"), "shared before");
  EXPECT_TRUE(fs::is_symlink(work("src")));
  EXPECT_EQ(r->restored[0], work("README.md"));
  EXPECT_TRUE(leftovers(dir_ / "w").empty());

  // The redo puts the AI's version back through the same names.
  auto [code2, out2, err2] = undo(r->redo_id);
  EXPECT_EQ(code2, 0) << out2 << err2;
  EXPECT_EQ(read_file(work("docs/README.md")), "AI rewrite");
  EXPECT_EQ(read_file(dir_ / "home/notes/master.txt"), "AI text");
}

// Undone once, then changed again: a second undo would lose the later work, so it is refused
// and names the redo instead.
TEST_F(RestoreFaults, AnEntryAlreadyUndoneIsNotUndoneAgain) {
  write_file(work("a.txt"), "old");
  Entry e = save_now({work("a.txt")});
  write_file(work("a.txt"), "AI");
  auto first = restore(store(), e.id, false);
  ASSERT_TRUE(first) << first.error().full();
  write_file(work("a.txt"), "person's new work");

  auto [code, out, err] = undo(e.id);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("already undone"), std::string::npos) << err;
  EXPECT_NE(err.find("kestrove undo " + first->redo_id), std::string::npos) << err;
  EXPECT_EQ(read_file(work("a.txt")), "person's new work");
  EXPECT_EQ(list_ids(store()).size(), 2u);
}

// What the undo would replace cannot be kept (too big to copy): nothing changes, and the
// reason carries the size.
TEST_F(RestoreFaults, NoRedoCopyMeansNoUndo) {
  write_file(work("big.bin"), "small before");
  Entry e = save_now({work("big.bin"), work("other.txt")});
  write_file(work("other.txt"), "AI made");
  // The person's later work: 1.5 GB (sparse, so the test writes nothing of it).
  ASSERT_EQ(::truncate(work("big.bin").c_str(), 1'500'000'000), 0);

  auto [code, out, err] = undo(e.id);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("nothing was changed"), std::string::npos) << err;
  EXPECT_NE(err.find("too big to copy (1 files, 1500 MB)"), std::string::npos) << err;
  EXPECT_EQ(fs::file_size(work("big.bin")), 1'500'000'000u);
  EXPECT_EQ(read_file(work("other.txt")), "AI made");
  EXPECT_FALSE(load(store(), e.id)->undone_unix);
  EXPECT_EQ(list_ids(store()).size(), 1u);  // no redo entry left behind
}

// A disk too full for the copies (by the free-space check, or by a write that fails part way):
// nothing changes, nothing is left beside the targets, the entry stays undoable.
TEST_F(RestoreFaults, AFullDiskStopsBeforeAnythingChanges) {
  enum class Full { Checked, WriteFails };
  for (Full full : {Full::Checked, Full::WriteFails}) {
    SCOPED_TRACE(static_cast<int>(full));
    fs::remove_all(store());
    write_file(work("a.txt"), std::string(300'000, 'a'));
    write_file(work("b.txt"), std::string(300'000, 'b'));
    Entry e = save_now({work("a.txt"), work("b.txt")});
    write_file(work("a.txt"), "AI a");
    write_file(work("b.txt"), "AI b");
    if (full == Full::Checked) {
      faults::current().free_bytes = [](int) { return std::optional<std::uint64_t>(200'000); };
    } else {
      // The second copy meets a full disk.
      faults::current().write = [](const std::string& name) -> std::optional<int> {
        if (name.starts_with(".kestrove-undo-") && name.ends_with("-1")) return ENOSPC;
        return std::nullopt;
      };
    }
    auto [code, out, err] = undo(e.id);
    faults::current() = {};
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("nothing was changed"), std::string::npos) << err;
    EXPECT_NE(
        err.find(full == Full::Checked ? "and only 200 KB is free" : "No space left on device"),
        std::string::npos)
        << err;
    EXPECT_EQ(read_file(work("a.txt")), "AI a");
    EXPECT_EQ(read_file(work("b.txt")), "AI b");
    EXPECT_TRUE(leftovers(dir_ / "w").empty());
    EXPECT_FALSE(load(store(), e.id)->undone_unix);
    EXPECT_EQ(list_ids(store()).size(), 1u);
    EXPECT_TRUE(cut_short(store()).empty());

    // With room again the same entry is put back whole.
    auto [code2, out2, err2] = undo(e.id);
    EXPECT_EQ(code2, 0) << err2;
    EXPECT_EQ(read_file(work("b.txt")), std::string(300'000, 'b'));
  }
}

// A file with a second name is written in place: the room that needs is checked first, and a
// write that fails part way puts the previous contents back, so both names hold either the
// agent's version or the original, never a mix.
TEST_F(RestoreFaults, ALinkedFileIsWrittenInPlaceWholeOrNotAtAll) {
  enum class Full { Checked, WriteFails };
  const std::string original(400'000, 'o');
  for (Full full : {Full::Checked, Full::WriteFails}) {
    SCOPED_TRACE(static_cast<int>(full));
    fs::remove_all(store());
    fs::remove_all(dir_ / "w");
    fs::remove(dir_ / "home/second.txt");
    write_file(work("big.txt"), original);
    fs::create_hard_link(work("big.txt"), dir_ / "home/second.txt");
    Entry e = save_now({work("big.txt")});
    write_file(work("big.txt"), "AI");  // the same file: both names see it
    ASSERT_EQ(read_file(dir_ / "home/second.txt"), "AI");
    int writes = 0;
    if (full == Full::Checked) {
      // Room for the staged copy, not for the in-place write as well.
      faults::current().free_bytes = [](int) { return std::optional<std::uint64_t>(600'000); };
    } else {
      // The disk fills once, part way through the in-place write.
      faults::current().write = [&writes](const std::string& name) -> std::optional<int> {
        if (name == "big.txt" && ++writes == 3) return ENOSPC;
        return std::nullopt;
      };
    }
    auto r = restore(store(), e.id, false);
    faults::current() = {};
    if (full == Full::Checked) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find("nothing was changed"), std::string::npos);
    } else {
      ASSERT_TRUE(r) << r.error().full();
      ASSERT_EQ(r->skipped.size(), 1u);
      EXPECT_NE(r->skipped[0].second.find("No space left on device"), std::string::npos);
    }
    EXPECT_EQ(read_file(work("big.txt")), "AI");
    EXPECT_EQ(read_file(dir_ / "home/second.txt"), "AI");
    EXPECT_TRUE(leftovers(dir_ / "w").empty());

    // With room again both names get the original back.
    auto again = restore(store(), e.id, false);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(read_file(work("big.txt")), original);
    EXPECT_EQ(read_file(dir_ / "home/second.txt"), original);
  }
}

// Runs `check` in a child with mounts of its own (in a user namespace of its own when that is
// needed); none when the system allows the child no such namespace or mount.
std::optional<bool> with_own_mounts(const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(2);
      auto put = [](const char* file, const std::string& text) {
        int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
          !put("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid))) {
        ::_exit(2);
      }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

// A folder below the working folder that is another one now (swapped, a bind mount of a folder
// elsewhere, a fresh file system mounted on it) is not written into: the item is skipped with
// its reason and what stands there keeps its contents.
TEST_F(RestoreFaults, AFolderBelowTheWorkingFolderThatIsAnotherOneIsSkipped) {
  struct Case {
    const char* name;
    bool needs_mount;
    const char* reason;
    std::function<bool(const std::string& sub, const std::string& victim)> change;
  };
  const std::vector<Case> cases = {
      {"swapped for another folder", false, reach::kFolderChanged,
       [](const std::string& sub, const std::string& victim) {
         fs::rename(sub, sub + ".old");
         fs::rename(victim, sub);
         return true;
       }},
      {"bind mount", true, reach::kFolderChanged,
       [](const std::string& sub, const std::string& victim) {
         return ::mount(victim.c_str(), sub.c_str(), nullptr, MS_BIND, nullptr) == 0;
       }},
      {"tmpfs", true, reach::kMountedOn,
       [](const std::string& sub, const std::string&) {
         if (::mount("tmpfs", sub.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
         write_file(sub + "/f.txt", "victim's");
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store());
    fs::remove_all(dir_ / "w");
    fs::remove_all(dir_ / "victim");
    write_file(work("sub/f.txt"), "saved");
    Entry e = save_now({work("sub/f.txt")}, "write sub/f.txt");
    write_file(work("sub/f.txt"), "AI");
    const std::string victim = dir_ / "victim";
    write_file(victim + "/f.txt", "victim's");
    auto check = [&] {
      if (!c.change(work("sub"), victim)) ::_exit(2);
      auto r = restore(store(), e.id, false);
      return r && r->restored.empty() && r->skipped.size() == 1u &&
             r->skipped[0] == std::pair<std::string, std::string>(work("sub/f.txt"), c.reason) &&
             read_file(work("sub/f.txt")) == "victim's";
    };
    if (!c.needs_mount) {
      EXPECT_TRUE(check());
      EXPECT_EQ(list_ids(store()).size(), 1u);  // no redo entry for nothing done
      continue;
    }
    auto checked = with_own_mounts(check);
    if (!checked) {
      std::printf("skipped: %s: no mount namespace here\n", c.name);
      continue;
    }
    EXPECT_TRUE(*checked);
    EXPECT_EQ(read_file(victim + "/f.txt"), "victim's");
  }
}

// The person edits a file after the agent (the recorder's later entry saved the agent's
// version): the preview and the undo say so, and the person's version is kept in the redo
// entry. A later entry that saved the same version (the recorder seeing the agent's own change)
// is no such edit.
TEST_F(RestoreFaults, UndoOverTheLaterEditOfAFileSaysSoAndKeepsIt) {
  write_file(work("a.txt"), "original");
  write_file(work("b.txt"), "original b");
  Entry e = save_now({work("a.txt"), work("b.txt")});
  save_now({work("b.txt")});  // the same original, seen again: no later edit
  write_file(work("a.txt"), "agent's");
  write_file(work("b.txt"), "agent's b");
  save_now({work("a.txt")}, "edit by the person");
  write_file(work("a.txt"), "person's");

  auto preview = restore(store(), e.id, true);
  ASSERT_TRUE(preview) << preview.error().full();
  using Said = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(preview->changed_later,
            (Said{{work("a.txt"),
                   "changed after the agent's action; undoing keeps your later version in a "
                   "redo entry"}}));
  EXPECT_EQ(read_file(work("a.txt")), "person's");

  auto [code, out, err] = undo(e.id);
  EXPECT_EQ(code, 0) << err;
  std::string redo_id;
  for (const Entry& one : entries(store())) {
    if (one.undoes == e.id) redo_id = one.id;
  }
  ASSERT_FALSE(redo_id.empty());
  EXPECT_NE(out.find("Warning  " + work("a.txt") +
                     " (changed after the agent's action; your later version is kept in redo " +
                     redo_id + ")"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Warning  " + work("b.txt")), std::string::npos) << out;
  EXPECT_EQ(read_file(work("a.txt")), "original");
  EXPECT_EQ(read_file(work("b.txt")), "original b");
  // The redo puts the person's version back.
  auto back = restore(store(), redo_id, false);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(read_file(work("a.txt")), "person's");
}

// Entry folders of the store without a record: what a kill part way through a copy leaves.
std::vector<std::string> half_entries(const std::string& store) {
  std::vector<std::string> out;
  for (const auto& member : fs::directory_iterator(store)) {
    const std::string name = member.path().filename().string();
    if (entry_name(name) && !exists(member.path() / "entry.json")) out.push_back(name);
  }
  return out;
}

// The undo killed between files (after the first is in place), while its copies are still
// being written, and while it saves the redo entry: the list says so, and the next undo
// finishes the first and rolls back the others, the half-saved redo entry with them.
TEST_F(RestoreFaults, AKilledUndoIsSaidAndFinishedOrRolledBack) {
  enum class Kill { BetweenFiles, WhileStaging, WhileSavingRedo };
  for (Kill kill : {Kill::BetweenFiles, Kill::WhileStaging, Kill::WhileSavingRedo}) {
    SCOPED_TRACE(static_cast<int>(kill));
    fs::remove_all(store());
    for (const char* n : {"a", "b", "c"}) write_file(work(n), std::string("old ") + n);
    write_file(work("gone"), "old gone");
    Entry e = save_now({work("a"), work("b"), work("c"), work("gone"), work("made")});
    for (const char* n : {"a", "b", "c"}) write_file(work(n), std::string("AI ") + n);
    fs::remove(work("gone"));
    write_file(work("made/x"), "AI made");

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (kill == Kill::BetweenFiles) {
        faults::current().after_step = [](std::size_t n) {
          if (n == 0) ::_exit(9);
        };
      } else {
        // The redo entry's second copy is "1"; the staged copies end in their step number.
        const std::string at = kill == Kill::WhileStaging ? "-2" : "1";
        faults::current().write = [at](const std::string& name) -> std::optional<int> {
          if (name == at || (at.starts_with('-') && name.ends_with(at))) ::_exit(9);
          return std::nullopt;
        };
      }
      (void)restore(store(), e.id, false);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);

    EXPECT_EQ(cut_short(store()), std::vector<std::string>{e.id});
    EXPECT_EQ(half_entries(store()).size(), kill == Kill::WhileSavingRedo ? 1u : 0u);
    EXPECT_NE(listed().find("The undo of " + e.id + " was cut short."), std::string::npos);
    EXPECT_EQ(read_file(work("a")), kill == Kill::BetweenFiles ? "old a" : "AI a");
    EXPECT_EQ(read_file(work("c")), "AI c");

    auto [code, out, err] = undo(e.id);
    EXPECT_EQ(code, 0) << out << err;
    EXPECT_NE(out.find(kill == Kill::BetweenFiles ? "was cut short; it is finished now"
                                                  : "was cut short before it changed anything"),
              std::string::npos)
        << out;
    for (const char* n : {"a", "b", "c"}) EXPECT_EQ(read_file(work(n)), std::string("old ") + n);
    EXPECT_EQ(read_file(work("gone")), "old gone");
    EXPECT_FALSE(exists(work("made")));
    EXPECT_TRUE(leftovers(dir_ / "w").empty());
    EXPECT_TRUE(cut_short(store()).empty());
    EXPECT_TRUE(half_entries(store()).empty());
    EXPECT_TRUE(load(store(), e.id)->undone_unix);
    EXPECT_EQ(listed().find("cut short"), std::string::npos);
  }
}

// A journal is read back as written; damaged ones, and ones naming paths their entry does not
// hold, are refused and said, never followed.
TEST_F(RestoreFaults, JournalsReadBackAndDamagedOnesAreRefused) {
  Journal j{"1700000000-0a1b2c",
            true,
            {{0, "/w/a", false, true, false, "1:2 3:4"},
             {1, std::string("/w/\xff"), true, false, false}}};
  EXPECT_EQ(parse_journal(journal_text(j)), j);
  for (const char* bad :
       {"", "{}", "[]", R"({"redo_id":"x","phase":"putting","steps":[]})",
        R"({"redo_id":"1-000000","phase":"later","steps":[]})",
        R"({"redo_id":"1-000000","phase":"putting","steps":[{"item":0}]})",
        R"({"redo_id":"1-000000","phase":"putting","steps":[{"item":0,)"
        R"("path":"612f62","remove":false,"in_place":false,"link_file":false}]})"}) {
    auto parsed = parse_journal(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "the undo journal is damaged");
  }

  // A journal planted beside a real entry, naming a file the entry never held.
  write_file(work("a.txt"), "old");
  Entry e = save_now({work("a.txt")});
  write_file(work("a.txt"), "AI");
  write_file(dir_ / "home/.profile", "person's");
  ASSERT_TRUE(
      write_journal(store() + "/" + e.id,
                    Journal{e.id, true, {{0, dir_ / "home/.profile", false, false, false}}}));
  write_file(store() + "/" + e.id + "/0", "planted");
  auto [code, out, err] = undo(e.id);
  EXPECT_EQ(read_file(dir_ / "home/.profile"), "person's");
  EXPECT_NE(out.find("cannot be finished: the undo journal is damaged"), std::string::npos) << out;
}

// A path outside the home folder whose folder was swapped for a link after the save: nothing
// is written or removed in the link's target.
TEST_F(RestoreFaults, ASwappedFolderOutsideTheHomeFolderIsNeverWrittenThrough) {
  const std::string out_dir = dir_ / "outside/sub";
  write_file(out_dir + "/notes.txt", "before");
  Entry e = save_now({out_dir + "/notes.txt", out_dir + "/report.txt"},
                     "write " + out_dir + "/notes.txt " + out_dir + "/report.txt");
  write_file(dir_ / "victim/notes.txt", "victim's notes");
  write_file(dir_ / "victim/report.txt", "victim's report");
  fs::rename(out_dir, dir_ / "outside/old-sub");
  fs::create_symlink(dir_ / "victim", out_dir);

  auto r = restore(store(), e.id, false);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(read_file(dir_ / "victim/notes.txt"), "victim's notes");
  EXPECT_EQ(read_file(dir_ / "victim/report.txt"), "victim's report");
  // Refused either as a folder changed since the save or, the path now leading into the
  // link's target, as outside what the action named.
  ASSERT_EQ(r->skipped.size(), 2u);
  EXPECT_EQ(r->skipped[0].first, out_dir + "/notes.txt");
  EXPECT_EQ(r->skipped[1].first, out_dir + "/report.txt");
  EXPECT_TRUE(r->restored.empty());
  EXPECT_TRUE(r->removed.empty());
}

// An action that never ran is not offered and changes nothing when asked for; a record planted
// in the store cannot reach a file outside the folders its action named.
TEST_F(RestoreFaults, ActionsThatNeverRanAndPlantedRecords) {
  Entry never = save_now({work("out.txt")}, "echo hello > out.txt");
  EXPECT_EQ(listed(), "Nothing to undo yet.\n");
  auto [code, out, err] = undo(never.id);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("nothing changed"), std::string::npos) << err;
  EXPECT_EQ(out, "");
  EXPECT_FALSE(load(store(), never.id)->undone_unix);
  EXPECT_EQ(list_ids(store()).size(), 1u);

  // Planted: its copy would overwrite a file nowhere near its working folder.
  write_file(dir_ / "elsewhere/rc", "person's rc");
  write_file(work("mine.txt"), "old mine");
  Entry planted = save_now({dir_ / "elsewhere/rc", work("mine.txt")}, "echo hi");
  write_file(store() + "/" + planted.id + "/0", "planted text");
  write_file(work("mine.txt"), "AI mine");
  auto r = restore(store(), planted.id, false);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(read_file(dir_ / "elsewhere/rc"), "person's rc");
  EXPECT_EQ(read_file(work("mine.txt")), "old mine");
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0].first, dir_ / "elsewhere/rc");
  EXPECT_NE(r->skipped[0].second.find("outside the folders its action named"), std::string::npos);

  // Planted through a link's second name: the link is put back, the file outside is not.
  write_file(work("real.txt"), "old real");
  fs::create_symlink("real.txt", work("lnk"));
  Entry linked = save_now({work("lnk")}, "echo hi > lnk");
  ASSERT_TRUE(linked.items[0].target);
  linked.items[0].target = dir_ / "elsewhere/rc";
  ASSERT_TRUE(write_entry(store() + "/" + linked.id, linked));
  write_file(store() + "/" + linked.id + "/0.file", "planted text");
  fs::remove(work("lnk"));
  auto r2 = restore(store(), linked.id, false);
  ASSERT_TRUE(r2) << r2.error().full();
  EXPECT_EQ(read_file(dir_ / "elsewhere/rc"), "person's rc");
  EXPECT_TRUE(fs::is_symlink(work("lnk")));
  EXPECT_EQ(r2->skipped, (Skips{{dir_ / "elsewhere/rc",
                                 "it lies outside the folders its action named, so the record "
                                 "was not made for it"}}));
}

// A record planted in the store reaches only its working folder and the paths its own action
// names, found again from the record and resolved as the kernel walks them: not the rest of the
// home folder, not a sibling of a named file, not a lexical reading of ".." past a link.
TEST_F(RestoreFaults, APlantedRecordReachesOnlyWhatItsActionNames) {
  const std::string home = dir_ / "home";
  write_file(home + "/real/kept.txt", "x");
  fs::create_symlink(home + "/real", home + "/lnk");
  fs::create_directories(home + "/.config/app");
  fs::create_directories(home + "/proj");
  fs::create_symlink(home + "/.config/app", home + "/proj/cfg");
  fs::create_directories(home + "/backup");
  struct Case {
    const char* name;
    std::string summary;
    std::string item;  // the path the record claims its action changed
    bool put_back;
    std::optional<std::vector<std::string>> named = std::nullopt;
  };
  const Case cases[] = {
      {"a home file its command never names", "echo hi > out.txt", home + "/.bashrc", false},
      {"a home file its redirection names", "echo hi > ~/notes/a.txt", home + "/notes/a.txt", true},
      {"the file beside a named one", "echo hi > ~/notes/a.txt", home + "/notes/b.txt", false},
      {"a written path with a space", "write " + home + "/my notes.txt", home + "/my notes.txt",
       true},
      {"a removed path", "delete ~/old.txt", home + "/old.txt", true},
      {"inside a folder a recursive command takes", "chmod -R u+w ~/tree",
       home + "/tree/deep/f.txt", true},
      {"inside a folder a plain command names", "rm -f ~/tree", home + "/tree/deep/g.txt", false},
      {"a folder whose name only starts the same", "chmod -R u+w ~/tree", home + "/treetop/f.txt",
       false},
      {"a member a pattern matches", "rm ~/logs/*.log", home + "/logs/a.log", true},
      {"a member a pattern does not match", "rm ~/logs/*.log", home + "/logs/keep.txt", false},
      {"the entry of a copy into a folder", "cp a.txt ~/backup", home + "/backup/a.txt", true},
      {"a file reached through a named link", "echo hi > ~/lnk/f.txt", home + "/real/f.txt", true},
      {"a file beside it behind the link", "echo hi > ~/lnk/f.txt", home + "/real/kept.txt", false},
      {"\"..\" after a link, where the kernel lands", "echo hi > ~/proj/cfg/../rc",
       home + "/.config/rc", true},
      {"\"..\" after a link, read as text", "echo hi > ~/proj/cfg/../rc", home + "/proj/rc", false},
      {"an MCP call's recorded argument", "fs write_file", dir_ / "elsewhere/m.txt", true,
       std::vector<std::string>{dir_ / "elsewhere/m.txt"}},
      {"an MCP record without its arguments", "fs write_file", home + "/m.txt", false},
      {"the working folder of an older record", "an edit", work("sub/w.txt"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.item, "saved");
    Entry e = save_now({c.item}, c.summary);
    if (c.named) {
      e.named = c.named;
      ASSERT_TRUE(write_entry(store() + "/" + e.id, e));
    }
    write_file(c.item, "live");
    auto r = restore(store(), e.id, false);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(read_file(c.item), c.put_back ? "saved" : "live");
    if (c.put_back) {
      EXPECT_EQ(r->restored, std::vector<std::string>{c.item});
    } else {
      EXPECT_EQ(r->skipped, (Skips{{c.item,
                                    "it lies outside the folders its action named, so the record "
                                    "was not made for it"}}));
    }
  }
}

// Captured actions whose summary does not show the path they change (an MCP edit, a command
// cut short in its summary) keep that path beside it, so undo puts the file back wherever it is.
TEST_F(RestoreFaults, ACapturedPathTheSummaryDoesNotShowIsUndone) {
  namespace model = kestrove_core::model;
  const std::string file = dir_ / "elsewhere/notes.txt";
  const model::action::ActionKind kinds[] = {
      model::action::McpToolCall{"fs", "edit_file", {{"path", file}}},
      model::action::Shell{{}, "echo '" + std::string(400, 'x') + "' > " + file, "", {}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.index());
    write_file(file, "before");
    model::action::Action a{{model::context::AgentKind::Claude, "s1", dir_ / "w", false}, kind};
    auto id = capture(a);
    ASSERT_TRUE(id && *id);
    testing::vouch_for(store(), load(store(), **id).value());
    write_file(file, "after");
    auto [code, out, err] = undo(**id);
    EXPECT_EQ(code, 0) << out << err;
    EXPECT_EQ(read_file(file), "before");
  }
}

}  // namespace
}  // namespace kestrove::undo
