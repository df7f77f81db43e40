#include "tracker/status.hpp"

#include <gtest/gtest.h>

#include "undo/testing.hpp"

namespace kestrove::tracker {
namespace {

using undo::testing::TempDir;
using undo::testing::write_file;

std::string line(const std::string& id) {
  return R"({"unix":1,"app":"Cursor","kind":"changed","summary":"s","id":")" + id + "\"}";
}

std::vector<std::string> ids(const std::vector<kestrove::recorder::Observed>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id.value_or("-"));
  return out;
}

TEST(ReadActivity, NewestRecordsOldestFirstSkippingLinesThatDoNotRead) {
  TempDir dir;
  std::string home = dir / "home";
  std::string file = home + "/.local/state/tessiva/kestrove/activity.jsonl";
  EXPECT_TRUE(read_activity(home, 500).empty());  // no file

  write_file(file, line("a") + "\n" + line("b") + "\r\n\n{\"unix\":1,\"app\":\"Cur\n" +
                       R"({"unix":1,"app":"Cursor","kind":"changed"})"
                       "\n" +
                       line("c") + "\n" + line("d"));
  struct Case {
    std::size_t n;
    std::vector<std::string> want;
  } cases[] = {{500, {"a", "b", "c", "d"}}, {4, {"a", "b", "c", "d"}}, {2, {"c", "d"}}, {0, {}}};
  for (const auto& c : cases) EXPECT_EQ(ids(read_activity(home, c.n)), c.want) << c.n;

  // A file that is not UTF-8 gives nothing at all.
  write_file(file, line("a") + "\n\xff\n" + line("b") + "\n");
  EXPECT_TRUE(read_activity(home, 500).empty());
}

}  // namespace
}  // namespace kestrove::tracker
