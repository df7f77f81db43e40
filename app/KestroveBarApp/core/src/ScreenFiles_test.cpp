#include "KestroveBar/ScreenFiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "BarTestSupport.hpp"

namespace KestroveBar {
namespace {

namespace fs = std::filesystem;
namespace P = KestroveProtocol;
using testing::freshDir;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Width and height of a JPEG, read by ImageMagick.
std::pair<int, int> sizeOf(const std::string& path) {
  std::string cmd = "/usr/bin/identify -format '%w %h' '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  int w = 0, h = 0;
  if (p) {
    if (std::fscanf(p, "%d %d", &w, &h) != 2) w = h = 0;
    ::pclose(p);
  }
  return {w, h};
}

TEST(ScreenFiles, KeysMatchTheDashboards) {
  EXPECT_EQ(ScreenFiles::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(ScreenFiles::fnv1a64("abc"), 0xe71fa2190541574bULL);
  P::RecorderEvent e;
  e.unix = 1773144000;
  EXPECT_EQ(ScreenFiles::key(e), "1773144000-cbf29ce484222325");
  e.summary = "abc";
  EXPECT_EQ(ScreenFiles::key(e), "1773144000-e71fa2190541574b");
  auto other = e;
  other.summary = "abd";
  EXPECT_NE(ScreenFiles::key(other), ScreenFiles::key(e));

  auto dir = freshDir("screen-url");
  EXPECT_FALSE(ScreenFiles::url(dir, e, false));
  std::ofstream(dir + "/1773144000-e71fa2190541574b.jpg") << "x";
  EXPECT_EQ(ScreenFiles::url(dir, e, false), dir + "/1773144000-e71fa2190541574b.jpg");
  EXPECT_FALSE(ScreenFiles::url(dir, e, true));
}

TEST(ScreenFiles, PruneKeepsTheNewest400) {
  auto dir = freshDir("screen-prune");
  auto base = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, int age) {
    std::ofstream(dir + "/" + name) << "x";
    fs::last_write_time(dir + "/" + name, base - std::chrono::seconds(age));
  };
  for (int i = 0; i < 400; ++i) make(std::to_string(i) + ".jpg", i);
  ScreenFiles::prune(dir);
  EXPECT_TRUE(fs::exists(dir + "/399.jpg"));
  make("oldest.jpg", 5000);
  make("live.jpg", 9000);
  make(".tmp-1.jpg", 9000);
  make("capture.json", 9000);
  make("note.png", 9000);
  ScreenFiles::prune(dir);
  EXPECT_FALSE(fs::exists(dir + "/oldest.jpg"));
  for (const char* kept :
       {"399.jpg", "0.jpg", "live.jpg", ".tmp-1.jpg", "capture.json", "note.png"}) {
    EXPECT_TRUE(fs::exists(dir + "/" + kept)) << kept;
  }
  ScreenFiles::prune(dir + "/missing");  // an unreadable folder: nothing happens
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
    oldPath_ = std::getenv("PATH");
    ::setenv("PATH", (std::string(KESTROVE_SOURCE_DIR) + "/tools/macos:" + oldPath_).c_str(), 1);
    ::unsetenv("DISPLAY");
    dir_ = freshDir("screen-capture");
    source_ = dir_ + "/screen.png";
    ASSERT_EQ(std::system(("/usr/bin/convert -size 2400x1500 xc:navy '" + source_ + "'").c_str()),
              0);
  }
  void TearDown() override {
    if (!oldPath_.empty()) ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("KESTROVE_SCREEN_SOURCE");
  }
  std::string oldPath_;
  std::string dir_;
  std::string source_;
};

TEST_F(CaptureTest, WritesScaledPrivateCopies) {
  auto screens = dir_ + "/state/screens";
  ::setenv("KESTROVE_SCREEN_SOURCE", source_.c_str(), 1);
  std::vector<ScreenFiles::Target> targets{{screens + "/k.jpg", 1800, 75},
                                           {dir_ + "/no/such/folder/x.jpg", 720, 70},
                                           {screens + "/k-small.jpg", 720, 70}};
  ASSERT_TRUE(ScreenFiles::capture(screens, targets));
  EXPECT_EQ(sizeOf(screens + "/k.jpg"), std::make_pair(1800, 1125));
  EXPECT_EQ(sizeOf(screens + "/k-small.jpg"), std::make_pair(720, 450));
  EXPECT_EQ(modeOf(screens), 0700u);
  EXPECT_EQ(modeOf(screens + "/k.jpg"), 0600u);
  EXPECT_EQ(modeOf(screens + "/k-small.jpg"), 0600u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(screens)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"k-small.jpg", "k.jpg"}));  // no temporaries left

  // An empty target list still takes (and removes) the screenshot.
  EXPECT_TRUE(ScreenFiles::capture(screens, {}));

  // Without a display the capture tool fails: no target changes.
  ::unsetenv("KESTROVE_SCREEN_SOURCE");
  auto before = fs::last_write_time(screens + "/k.jpg");
  EXPECT_FALSE(ScreenFiles::capture(screens, targets));
  EXPECT_EQ(fs::last_write_time(screens + "/k.jpg"), before);

  // A folder made earlier with the home's default mode is narrowed; JSON files are private.
  ::chmod(screens.c_str(), 0755);
  ScreenFiles::writeJSON(screens + "/capture.json", P::Json{{"permission", true}});
  EXPECT_EQ(modeOf(screens), 0700u);
  EXPECT_EQ(modeOf(screens + "/capture.json"), 0600u);
  EXPECT_EQ(testing::readFile(screens + "/capture.json"), R"({"permission":true})");
}

}  // namespace
}  // namespace KestroveBar
