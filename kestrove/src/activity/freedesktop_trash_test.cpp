// The freedesktop Trash: its escaping and info text, and `activity undo` of an added file on
// the home Trash's volume and on another file system.
#include "activity/freedesktop_trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "activity/undo.hpp"
#include "undo/testing.hpp"

namespace kestrove::activity {
namespace {

namespace fs = std::filesystem;
using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

TEST(FreedesktopTrash, EscapingAndInfoText) {
  struct Case {
    std::string path, escaped;
  } cases[] = {
      {"/home/me/notes.txt", "/home/me/notes.txt"},
      {"/a b/c%d#e?f", "/a%20b/c%25d%23e%3Ff"},
      {"/é/x\n", "/%C3%A9/x%0A"},
      {"rel/~x_y-z.", "rel/~x_y-z."},
  };
  for (const Case& c : cases) EXPECT_EQ(trash_escape(c.path), c.escaped) << c.path;
  ScopedEnv env;
  env.set("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(trash_info("/a b", 1700000000),
            "[Trash Info]\nPath=/a%20b\nDeletionDate=2023-11-14T22:13:20\n");
  env.set("TZ", std::nullopt);
  ::tzset();
}

recorder::Observed added(std::string id, const std::string& path) {
  recorder::Observed r;
  r.unix = 1700000000;
  r.app = "Claude";
  r.kind = "changed";
  r.summary = "added a file";
  r.id = std::move(id);
  r.items = {{path, "added"}};
  return r;
}

const std::regex kInfo("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");

std::string info_path(const std::string& info) {
  std::smatch m;
  return std::regex_match(info, m, kInfo) ? m[1].str() : "<not an info file: " + info + ">";
}

class FreedesktopUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("KESTROVE_DESKTOP", "freedesktop");
    env_.set("XDG_DATA_HOME", std::nullopt);
    env_.set("KESTROVE_UNDO_DIR", std::nullopt);
  }
  void TearDown() override { set_activity_reader(nullptr); }
  void serve(std::vector<recorder::Observed> records) {
    set_activity_reader([records](const std::string&, std::size_t) { return records; });
  }
  ScopedEnv env_;
};

TEST_F(FreedesktopUndo, AddedFileGoesToTheHomeTrashUnderAFreeName) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string file = dir / "w/notes 1.txt";
  write_file(file, "new");
  env_.set("HOME", home);
  // An earlier item of that name (its info file alone takes the name).
  write_file(home + "/.local/share/Trash/info/notes 1.txt.trashinfo", "older");
  serve({added("r1", file)});
  auto report = undo(home, "r1");
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->trashed, std::vector<std::string>{file});
  const std::string trash = home + "/.local/share/Trash";
  EXPECT_EQ(read_file(trash + "/files/notes 1.txt 2"), "new");
  EXPECT_FALSE(exists(trash + "/files/notes 1.txt"));
  EXPECT_EQ(info_path(read_file(trash + "/info/notes 1.txt 2.trashinfo")),
            trash_escape(fs::canonical(dir.path()).string() + "/w/notes 1.txt"));
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(undo(home, "r1").error().full(), "this was already undone");
}

TEST_F(FreedesktopUndo, AddedFileOnAnotherFileSystemGoesToThatVolumesTrash) {
  std::string home_base = fs::temp_directory_path() / "kestrove-trash-XXXXXX";
  ASSERT_TRUE(::mkdtemp(home_base.data()));
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } home_cleanup{home_base};
  struct stat home_st {}, shm_st {};
  if (::stat("/dev/shm", &shm_st) != 0 || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(home_base.c_str(), &home_st) != 0 || home_st.st_dev == shm_st.st_dev) {
    GTEST_SKIP() << "/dev/shm is missing or on the temporary folder's file system";
  }
  TempDir dir;  // in /dev/shm
  const std::string name = "added-" + std::to_string(::getpid()) + ".txt";
  const std::string file = dir / name;
  write_file(file, "new");
  env_.set("HOME", home_base);
  serve({added("r1", file)});

  auto report = undo(home_base, "r1");
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_FALSE(exists(file));
  // A sticky shared `.Trash` would take it; a plain /dev/shm has the per-user folder.
  std::string trash = "/dev/shm/.Trash-" + std::to_string(::getuid());
  struct stat shared {};
  if (::lstat("/dev/shm/.Trash", &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX)) {
    trash = "/dev/shm/.Trash/" + std::to_string(::getuid());
  }
  struct Forget {
    std::string files, info;
    ~Forget() {
      ::unlink(files.c_str());
      ::unlink(info.c_str());
    }
  } forget{trash + "/files/" + name, trash + "/info/" + name + ".trashinfo"};
  EXPECT_EQ(read_file(trash + "/files/" + name), "new");
  // Written relative to the volume's top folder.
  EXPECT_EQ(info_path(read_file(trash + "/info/" + name + ".trashinfo")),
            trash_escape(fs::path(dir.path()).filename().string() + "/" + name));
  struct stat st {};
  ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(exists(home_base + "/.local/share/Trash/files/" + name));
}

TEST_F(FreedesktopUndo, AnItemThatCannotMoveKeepsNoInfoFile) {
  TempDir dir;
  const std::string home = dir / "home";
  env_.set("HOME", home);
  fs::create_directories(dir / "w");
  fs::create_directories(home);
  auto missing = activity::trash(home, dir / "w/missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not move " + (dir / "w/missing.txt") + " to the Trash");
  EXPECT_TRUE(fs::is_empty(home + "/.local/share/Trash/info"));
  EXPECT_EQ(activity::trash(home, "/").error().full(), "/ has no name");
}

}  // namespace
}  // namespace kestrove::activity
