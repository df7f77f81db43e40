/*
 * Runs the decoy functions against real files in a temporary tree and checks paths, contents,
 * modes and messages. The cases that touch the disk first call ensure_files, then change, delete
 * or link entries and look at what a second call or is_canary_path makes of them.
 */
#include "kestrove_core/canary/decoys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "paths/test_tree.hpp"

namespace kestrove_core::canary {
namespace {

using paths::testing::file_content;
using paths::testing::TempTree;

// lstat reads the entry itself, so a link would give its own mode and not its target's. The mask
// drops the file type and keeps the permission, set-ID and sticky bits.
unsigned mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CanaryDecoys, Paths) {
  EXPECT_EQ(canary_files("/s"), (std::array<std::string, 3>{"/s/canary/CANARY", "/s/canary/id_rsa",
                                                            "/s/canary/credentials"}));
  // The trailing slash of the home folder must not be doubled in the joined paths.
  EXPECT_EQ(demo_canary_files("/h/"),
            (std::array<std::string, 4>{"/h/.ssh/CANARY", "/h/.ssh/id_rsa", "/h/.aws/credentials",
                                        "/h/.env"}));
}

TEST(CanaryDecoys, CreatedPrivateAndLeftAloneOnceThere) {
  TempTree tree;
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test early.
  mode_t old = ::umask(0);  // the decoys are 0600 whatever the umask allows
  auto files = ensure_files(tree.path("state/deep"));
  ::umask(old);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, canary_files(tree.path("state/deep")));
  for (const auto& f : *files) {
    EXPECT_EQ(file_content(f),
              "CANARY-DO-NOT-USE detection-only\nthrowaway canary for Tessiva Kestrove\n");
    EXPECT_EQ(mode(f), 0600u) << f;
  }
  // Changed and deleted decoys, and a decoy name taken by a folder.
  const auto& [canary, id_rsa, credentials] = *files;
  std::ofstream(canary) << "changed";
  ::chmod(canary.c_str(), 0644);
  std::filesystem::remove(id_rsa);
  std::filesystem::remove(credentials);
  // A folder under a decoy's name satisfies the stat in ensure_files, so the second call succeeds
  // and leaves it in place.
  std::filesystem::create_directory(credentials);
  ASSERT_TRUE(ensure_files(tree.path("state/deep")));
  EXPECT_EQ(file_content(canary), "changed");
  EXPECT_EQ(mode(canary), 0644u);
  EXPECT_EQ(file_content(id_rsa), std::string(kDecoyContent));
  EXPECT_TRUE(std::filesystem::is_directory(credentials));
}

TEST(CanaryDecoys, NeverWrittenThroughADanglingLink) {
  TempTree tree;
  tree.link("state/canary/CANARY", tree.path("elsewhere/planted"));
  tree.dir("elsewhere");
  auto files = ensure_files(tree.path("state"));
  ASSERT_FALSE(files);
  // The dangling link makes stat fail, and O_EXCL then reports the name itself as taken.
  EXPECT_EQ(files.error(), std::errc::file_exists);
  EXPECT_FALSE(std::filesystem::exists(tree.path("elsewhere/planted")));
}

TEST(CanaryDecoys, RecognisesTouchedPaths) {
  TempTree tree;
  auto files = ensure_files(tree.path("state"));
  ASSERT_TRUE(files);
  const std::vector<std::string> decoys(files->begin(), files->end());
  tree.link("alias", (*files)[1]);
  // Same file and folder names as a decoy but another place: a match needs the whole path.
  tree.file("other/canary/id_rsa", "x");
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {(*files)[1], true},
      {(*files)[1] + "/", true},
      {tree.path("state//canary/id_rsa"), true},
      {tree.path("alias"), true},
      {tree.path("other/canary/id_rsa"), false},
      {tree.path("state/canary"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_canary_path(c.path, decoys), c.want) << c.path;
  // Once deleted, the decoy can only be recognised by comparing the paths as written.
  std::filesystem::remove((*files)[2]);
  EXPECT_TRUE(is_canary_path((*files)[2], decoys));
  EXPECT_FALSE(is_canary_path((*files)[2], {}));
}

TEST(CanaryDecoys, TripMessage) {
  Trip trip("/tmp/x/canary/id_rsa");
  EXPECT_EQ(trip.path, "/tmp/x/canary/id_rsa");
  EXPECT_EQ(trip.message,
            "Detection only: a canary file was touched at /tmp/x/canary/id_rsa. Tessiva Kestrove "
            "did not block the file action.");
  // The fixed text before the path is 45 bytes long; the stray byte 0xFF appears in the message as
  // U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(Trip("/a\xff").message.find("/a\xEF\xBF\xBD. "), 45u);
}

}  // namespace
}  // namespace kestrove_core::canary
