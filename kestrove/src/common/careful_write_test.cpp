/*
 * Exercises the careful-write functions against real files in a temporary folder made afresh for
 * each test. The first two tests cover atomic_write, its success and then its failures; the third
 * follows write_backup and latest_backup together, since the lookup depends on the names the
 * writer produces. Besides contents and permission bits, the tests compare folder listings, which
 * is how a leftover temporary would show up. Paths passed to the functions come mostly from at(),
 * so the expected messages can be built from the same folder name.
 */
#include "common/careful_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrove::install {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder in dir_, so a full listing holds just what that test made. The
// helpers work on plain files and never go through the functions under test.
class CarefulWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrove-careful-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern must be a
    // writable string and dir_ can be set only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static mode_t mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file-type bits of st_mode and keeps the permission, set-id and sticky bits, so the
    // result compares directly with values such as 0640.
    return st.st_mode & 07777;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting makes the listing comparable. Hidden names
    // are listed too, so a stray ".config.json.kestrove.tmp-..." would fail the comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(CarefulWrite, AtomicWriteReplacesKeepsModeAndLeavesNoSibling) {
  put(at("config.json"), "old");
  ::chmod(at("config.json").c_str(), 0640);
  // The mode 0640 set just before differs from the private 0600 that a new file gets, so the check
  // below proves that the bits were carried over from the replaced file.
  ASSERT_TRUE(atomic_write(at("config.json"), "new bytes"));
  EXPECT_EQ(read(at("config.json")), "new bytes");
  EXPECT_EQ(mode(at("config.json")), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});

  // A file that did not exist is created private: it may hold tokens.
  ASSERT_TRUE(atomic_write(at("fresh.toml"), ""));
  EXPECT_EQ(mode(at("fresh.toml")), 0600u);
}

TEST_F(CarefulWrite, AtomicWriteFailuresNameTheFile) {
  auto missing_folder = atomic_write(at("no/such/config.json"), "x");
  ASSERT_FALSE(missing_folder);
  // Only the start of the message is compared, up to the pid and its dash, because the stamp that
  // follows changes with each call.
  EXPECT_TRUE(missing_folder.error().message().starts_with(
      "cannot create " +
      at("no/such/.config.json.kestrove.tmp-" + std::to_string(::getpid()) + "-")))
      << missing_folder.error().full();
  // Two parts: the message naming the temporary, and the cause beneath it.
  EXPECT_EQ(missing_folder.error().chain.size(), 2u);

  // Renaming over a folder fails after the temporary exists: it is removed again.
  fs::create_directory(at("taken"));
  put(at("taken/x"), "");
  auto over_dir = atomic_write(at("taken"), "x");
  ASSERT_FALSE(over_dir);
  EXPECT_TRUE(over_dir.error().message().starts_with("cannot atomically replace " + at("taken") +
                                                     " with " + at(".taken.kestrove.tmp-")));
  // The listing covers only the top level, so the file inside "taken" does not appear; a temporary
  // left beside the folder would.
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});

  EXPECT_EQ(atomic_write("/tmp/..", "x").error().full(), "config path has no file name: /tmp/..");
}

TEST_F(CarefulWrite, BackupsArePrivateAndTheLatestWins) {
  // No backup at all is a successful answer holding nothing, unlike the unreadable folder at the
  // end of this test, which is an error.
  EXPECT_EQ(latest_backup(at("c.json")).value(), std::nullopt);
  put(at("c.json"), "secret");
  ::chmod(at("c.json").c_str(), 0644);

  auto absent = write_backup(at("c.json"), std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_EQ(read(*absent), "");
  auto first = write_backup(at("c.json"), std::string("one"));
  auto second = write_backup(at("c.json"), std::string("two"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(mode(*second), 0600u);
  EXPECT_EQ(read(*second), "two");
  std::string name = fs::path(*second).filename();
  // The stamp takes 30 characters: 20 digits of seconds, one dash and 9 digits of nanoseconds. The
  // dash therefore sits at offset 20 after the prefix. Fixed widths let stamps sort as text in
  // time order.
  ASSERT_EQ(name.size(), std::string("c.json.kestrove.backup.").size() + 30) << name;
  EXPECT_EQ(name[std::string("c.json.kestrove.backup.").size() + 20], '-');

  // A later absent marker never outranks a backup copy; other files' siblings and
  // temporaries are ignored.
  ASSERT_TRUE(write_backup(at("c.json"), std::nullopt));
  // Three decoys: a name with no stamp, a temporary, and a backup of d.json whose stamp would beat
  // every real one if the lookup did not match the file's own name.
  put(at("c.json.kestrove.backup"), "");
  put(at(".c.json.kestrove.tmp-1-00000000000000000001-000000000"), "");
  put(at("d.json.kestrove.backup.99999999999999999999-000000000"), "");
  auto latest = latest_backup(at("c.json"));
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->path, *second);
  EXPECT_FALSE((*latest)->absent);

  auto only_absent = latest_backup(at("e.json"));
  ASSERT_TRUE(write_backup(at("e.json"), std::nullopt));
  only_absent = latest_backup(at("e.json"));
  ASSERT_TRUE(only_absent && *only_absent);
  EXPECT_TRUE((*only_absent)->absent);

  EXPECT_EQ(latest_backup(at("gone/c.json")).error().message(),
            "cannot inspect backups in " + at("gone/"));
  EXPECT_EQ(latest_backup("/").error().full(), "config path has no parent: /");
}

}  // namespace
}  // namespace kestrove::install
