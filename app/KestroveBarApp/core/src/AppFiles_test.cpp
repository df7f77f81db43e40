#include "KestroveBar/AppFiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "BarTestSupport.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;

// The event log is created when it is missing and appended to when it is there; one that is
// there but refuses us (here a link, which is never followed) keeps what it holds.
TEST(AppFilesTest, EventLogIsCreatedOnlyWhenMissing) {
  const std::string dir = freshDir("event-log");
  const std::string log = dir + "/kestrove-bar.jsonl";
  const TimePoint now{};
  ASSERT_TRUE(appendEventLog(log, "launch", Json::object(), now));
  ASSERT_TRUE(appendEventLog(log, "quit", Json::object(), now));
  auto text = kestrove_core::paths::read_regular_file(log);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
  EXPECT_NE(text->find("\"event\":\"quit\""), std::string::npos) << *text;
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string kept = dir + "/elsewhere.jsonl";
  std::filesystem::rename(log, kept);
  std::filesystem::create_symlink(kept, log);
  EXPECT_FALSE(appendEventLog(log, "launch", Json::object(), now));
  EXPECT_TRUE(std::filesystem::is_symlink(log));
  EXPECT_EQ(kestrove_core::paths::read_regular_file(kept), *text);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace KestroveBar
