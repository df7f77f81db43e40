#include "recorder/access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "recorder/config.hpp"
#include "recorder/places.hpp"
#include "recorder/testing.hpp"

namespace kestrove::recorder {
namespace {

using testing::as_unprivileged;
using testing::StandIn;
using testing::TempDir;
using testing::write_file;
using undo::testing::read_file;
using Folders = std::vector<std::string>;

PickContext context(bool role_app, bool fda, std::function<bool(std::uint32_t)> alive) {
  return {role_app, [fda] { return fda; }, std::move(alive), 4242, 501};
}

TEST(RecorderPlaces, GuardedPlaces) {
  const std::string home = "/Users/me";
  struct Case {
    std::string path;
    bool guarded;
  };
  const Case cases[] = {
      {"/Users/me", false},
      {"/Users/me/Documents/report.txt", true},
      {"/Users/me/Documents", true},
      {"/Users/me/Documents2", false},
      {"/Users/me//Desktop/", true},
      {"/Users/me/Library/Mobile Documents/x", true},
      {"/Users/me/Library/Caches", false},
      {"/Volumes", true},
      {"/Volumes/Disk/a", true},
      {"/tmp/x", false},
      {"/Users/other/Documents", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_private(home, c.path), c.guarded) << c.path;
  int asked = 0;
  auto fda = [&] {
    ++asked;
    return false;
  };
  EXPECT_TRUE(may_look(home, "/tmp/x", fda));
  EXPECT_EQ(asked, 0);  // the probe runs only for guarded paths
  EXPECT_FALSE(may_look(home, "/Users/me/Music", fda));
  EXPECT_TRUE(may_look(home, "/Users/me/Music", [] { return true; }));
  EXPECT_TRUE(full_disk_access(home));  // Linux has no such guard
}

TEST(RecorderPlaces, ReadabilityIsProbedWithoutPrivileges) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  for (const char* name : {"locked-file", "only-folders/sub", "refused", "open", "empty"}) {
    std::filesystem::create_directories(dir / name);
  }
  write_file(dir / "locked-file/secret", "x");
  ::chmod((dir / "locked-file/secret").c_str(), 0000);
  ::chmod((dir / "refused").c_str(), 0000);
  write_file(dir / "open/a", "x");
  ::chmod((dir / "open/a").c_str(), 0644);
  for (const char* name : {"locked-file", "only-folders", "only-folders/sub", "open", "empty"}) {
    ::chmod((dir / name).c_str(), 0755);
  }
  struct Case {
    std::string folder;
    bool readable;
  };
  const Case cases[] = {
      {dir / "locked-file", false}, {dir / "only-folders", true}, {dir / "refused", false},
      {dir / "open", true},         {dir / "empty", true},        {dir / "missing", false},
  };
  for (const Case& c : cases) {
    auto answer = as_unprivileged([&] { return readable(c.folder); });
    ASSERT_TRUE(answer) << "could not run the probe as an unprivileged user";
    EXPECT_EQ(*answer, c.readable) << c.folder;
  }
}

TEST(RecorderAccess, WritesItsFileAndSkipsAnEqualRecord) {
  TempDir home;
  Access access;
  access.denied = {"/Users/me/Documents"};
  access.app_pid = 77;
  access.app_folders = {"/Users/me/Documents"};
  access.app_probe = {{"/b", false}, {"/a", true}};
  access.app_fda = true;
  access.app_uid = 501;
  write_access(home.path(), access);
  std::string path = access_path(home.path());
  EXPECT_EQ(path, home.path() + "/.local/state/tessiva/kestrove/recorder-access.json");
  EXPECT_EQ(read_file(path),
            "{\n  \"denied\": [\n    \"/Users/me/Documents\"\n  ],\n  \"app_pid\": 77,\n"
            "  \"app_folders\": [\n    \"/Users/me/Documents\"\n  ],\n  \"app_probe\": {\n"
            "    \"/a\": true,\n    \"/b\": false\n  },\n  \"app_fda\": true,\n"
            "  \"app_uid\": 501\n}");

  // An equal record (paths written differently) leaves the file and its time alone.
  utimbuf old{1000, 1000};
  ASSERT_EQ(::utime(path.c_str(), &old), 0);
  Access same = access;
  same.denied = {"/Users/me//Documents/"};
  write_access(home.path(), same);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);

  EXPECT_EQ(access_text(Access{}).value(),
            "{\n  \"denied\": [],\n  \"app_pid\": null,\n  \"app_folders\": []\n}");
  write_file(path, R"({"denied":[],"denied":[]})");
  EXPECT_TRUE(same_access(read_access(home.path()), Access{}));
  write_file(path, R"({"app_pid":null,"app_uid":null,"extra":1,"app_folders":["/x"]})");
  EXPECT_EQ(read_access(home.path()).app_folders, Folders{"/x"});
}

class RecorderPick : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(home.path().c_str(), 0755);
    for (const char* name : {"Projects", "Documents", "code"}) {
      std::filesystem::create_directories(home / name);
    }
  }
  TempDir home;
};

TEST_F(RecorderPick, DaemonRoleDeniesGuardedFoldersWithoutFullDiskAccess) {
  Folders configured = {home / "Projects", home / "Documents", home / "missing", home / "code"};
  auto never = [](std::uint32_t) { return false; };
  EXPECT_EQ(pick_folders(home.path(), configured, context(false, false, never)),
            (Folders{home / "Projects", home / "code"}));
  EXPECT_EQ(read_access(home.path()).denied, Folders{home / "Documents"});

  EXPECT_EQ(pick_folders(home.path(), configured, context(false, true, never)),
            (Folders{home / "Projects", home / "Documents", home / "code"}));
  EXPECT_TRUE(read_access(home.path()).denied.empty());
}

TEST_F(RecorderPick, RoleAppTakesTheDeniedFoldersItCanReadAndTheDaemonLeavesThemAlone) {
  Folders configured = {home / "Projects", home / "Documents"};
  Access stored;
  stored.denied = {home / "Documents", home / "gone"};
  write_access(home.path(), stored);

  auto never = [](std::uint32_t) { return false; };
  EXPECT_EQ(pick_folders(home.path(), configured, context(true, true, never)),
            Folders{home / "Documents"});
  Access after = read_access(home.path());
  EXPECT_EQ(after.app_pid, 4242u);
  EXPECT_EQ(after.app_uid, 501u);
  EXPECT_TRUE(after.app_fda);
  EXPECT_EQ(after.app_folders, Folders{home / "Documents"});
  EXPECT_EQ(after.app_probe, (std::map<std::string, bool>{{home / "Documents", true}}));
  EXPECT_EQ(after.denied, stored.denied);

  // While that recorder lives the daemon role does not watch its folders; once it is gone it
  // watches them again.
  auto alive = [](std::uint32_t pid) { return pid == 4242; };
  EXPECT_EQ(pick_folders(home.path(), configured, context(false, true, alive)),
            Folders{home / "Projects"});
  EXPECT_EQ(pick_folders(home.path(), configured, context(false, true, never)), configured);
}

// A stored pid that is dead, someone else's, or out of range: no signal, nothing covered.
TEST_F(RecorderPick, OnlyALiveRecorderOfThisUserIsTrustedOrStopped) {
  TempDir scripts;
  std::optional<StandIn> stranger;
  if (::geteuid() == 0) stranger.emplace(scripts, testing::kNobody);
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);

  std::vector<std::pair<std::string, std::uint32_t>> pids = {
      {"dead", static_cast<std::uint32_t>(dead)}, {"out of range", 4294967295u}, {"init", 1}};
  if (stranger) pids.push_back({"stranger", static_cast<std::uint32_t>(stranger->pid)});
  Folders configured = {home / "Projects"};
  for (const auto& [name, pid] : pids) {
    Access stored;
    stored.app_pid = pid;
    stored.app_folders = configured;
    write_access(home.path(), stored);
    EXPECT_FALSE(is_app_recorder(pid)) << name;
    PickContext daemon = pick_context(home.path());
    daemon.role_app = false;
    EXPECT_EQ(pick_folders(home.path(), configured, daemon), configured) << name;

    stop_app_recorder(home.path());
    Access after = read_access(home.path());
    EXPECT_FALSE(after.app_pid) << name;
    EXPECT_TRUE(after.app_folders.empty()) << name;
  }
  if (stranger) {
    EXPECT_FALSE(stranger->ended(std::chrono::milliseconds(300)))
        << "a stranger's process was signalled";
  } else {
    GTEST_LOG_(INFO) << "not root: the stranger's process case is left out";
  }

  // Our own recorder is trusted and stopped.
  StandIn ours(scripts);
  ASSERT_TRUE(is_app_recorder(static_cast<std::uint32_t>(ours.pid)));
  Access stored;
  stored.app_pid = static_cast<std::uint32_t>(ours.pid);
  stored.app_folders = configured;
  stored.denied = {home / "Documents"};
  write_access(home.path(), stored);
  PickContext daemon = pick_context(home.path());
  daemon.role_app = false;
  EXPECT_TRUE(pick_folders(home.path(), configured, daemon).empty());
  stop_app_recorder(home.path());
  EXPECT_TRUE(ours.ended());
  Access after = read_access(home.path());
  EXPECT_FALSE(after.app_pid);
  EXPECT_TRUE(after.app_folders.empty());

  // Without a stored pid nothing happens at all.
  std::string before = read_file(access_path(home.path()));
  stop_app_recorder(home.path());
  EXPECT_EQ(read_file(access_path(home.path())), before);
}

TEST_F(RecorderPick, FollowsOnlyNewFoldersInsideHome) {
  Config config = Config::defaults(home.path());
  config.folders = {home / "Projects"};
  ASSERT_TRUE(save_config(home.path(), config));
  for (const std::string& ignored :
       {home.path(), home / "Library/App", std::string("/opt/elsewhere"), home / "Projects/sub",
        home / ".local/state/tessiva/kestrove/x", home / "Projects"}) {
    maybe_follow(home.path(), ignored);
    EXPECT_EQ(load_config(home.path()).folders, Folders{home / "Projects"}) << ignored;
  }
  maybe_follow(home.path(), home / "code/app");
  maybe_follow(home.path(), home / "code/app");
  EXPECT_EQ(load_config(home.path()).folders, (Folders{home / "Projects", home / "code/app"}));
}

}  // namespace
}  // namespace kestrove::recorder
