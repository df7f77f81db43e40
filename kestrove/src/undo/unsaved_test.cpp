// A folder that cannot be saved whole: what is left out is recorded, listed and named on undo,
// and the rest still comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "undo/capture.hpp"
#include "undo/command.hpp"
#include "undo/save.hpp"
#include "undo/testing.hpp"

namespace kestrove::undo {
namespace unsaved_test {

namespace fs = std::filesystem;
namespace model = kestrove_core::model;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::size_t regular_files(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& member : fs::recursive_directory_iterator(folder)) {
    if (member.is_regular_file()) ++n;
  }
  return n;
}

// Paths past the system's length need a remover that walks by descriptor.
void remove_tree(const std::string& path) {
  ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
}

// Removes the test's folder, long paths and all, however the test ends.
struct LongTree {
  std::string path;
  ~LongTree() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(UnsavedPaths, AFolderWithAPathTooLongIsSavedInPartAndSaysSo) {
  TempDir dir;
  LongTree cleanup{dir.path()};
  ScopedEnv env;
  env.set("HOME", dir / "home");
  env.set("KESTROVE_UNDO_DIR", dir / "store");
  env.set("KESTROVE_STATE_DIR", dir / "audit");
  const std::string ws = dir / "ws";
  for (int i = 0; i < 50; ++i) write_file(ws + "/d/f" + std::to_string(i) + ".txt", "text");
  const std::string deep = testing::make_long_path(ws + "/d", 6060);
  ASSERT_GE(deep.size(), 6060u);

  model::action::Action rm;
  rm.context.agent = model::context::AgentKind::Claude;
  rm.context.session_id = "s1";
  rm.context.cwd = ws;
  rm.kind = model::action::Shell{{}, "rm -r d", ws, {}};
  auto captured = capture_best_effort(rm, std::nullopt);
  ASSERT_TRUE(captured);
  const Entry entry = testing::vouch_for(dir / "store", *captured);
  ASSERT_EQ(entry.items.size(), 1u);
  const Item& d = entry.items[0];
  EXPECT_EQ(d.state, State::Dir);
  EXPECT_EQ(d.change, Change::Deleted);
  EXPECT_EQ(d.note, "1 file could not be saved (name too long)");
  // The first folder on the way whose path is past the limit: it and all inside it.
  ASSERT_TRUE(d.unsaved && d.unsaved->size() == 1u);
  const std::string unsaved = d.unsaved->front();
  EXPECT_TRUE(deep.starts_with(unsaved + "/")) << unsaved.size();
  EXPECT_GT(unsaved.size(), 4000u);
  EXPECT_EQ(unsaved_note(entry), "1 file could not be saved (name too long)");
  EXPECT_EQ(load(dir / "store", entry.id), entry);  // the record keeps it
  EXPECT_EQ(regular_files(dir / ("store/" + entry.id + "/0")), 50u);

  std::ostringstream listed, list_err;
  EXPECT_EQ(list_cli(false, std::nullopt, 10, listed, list_err), 0);
  EXPECT_NE(listed.str().find("rm -r d \u2014 1 path; 1 file could not be saved (name too long)"),
            std::string::npos)
      << listed.str();

  remove_tree(ws + "/d");
  std::ostringstream out, err;
  EXPECT_EQ(undo_cli(entry.id, false, false, out, err), 1) << err.str();
  EXPECT_NE(out.str().find("Put back  " + ws + "/d\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Skipped  " + unsaved + " (it could not be saved (name too long))"),
            std::string::npos);
  EXPECT_EQ(regular_files(ws + "/d"), 50u);
}

}  // namespace unsaved_test
}  // namespace kestrove::undo
