// The `undo` command through the built program: the command tree hands its arguments to the
// list and the restore.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include "undo/save.hpp"
#include "undo/testing.hpp"

namespace kestrove::undo {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Runs the program with `args` (shell words, already quoted) and returns status and output.
std::pair<int, std::string> kestrove(const std::string& args) {
  std::string command = std::string("'") + KESTROVE_BIN + "' " + args + " 2>&1 </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(UndoCommand, ListsRestoresAndRefusesBadLimits) {
  TempDir dir;
  ScopedEnv env;
  env.set("KESTROVE_UNDO_DIR", dir / "store");
  env.set("HOME", dir / "home");
  EXPECT_EQ(kestrove("undo"), std::make_pair(0, std::string("Nothing to undo yet.\n")));
  EXPECT_EQ(kestrove("undo --limit -1").first, 2);
  EXPECT_EQ(kestrove("undo --limit 2.5").first, 2);

  write_file(dir / "w/a.txt", "before");
  auto e = snapshot(dir / "store", {dir / "w/a.txt"}, "claude", "s1", dir / "w", "edit a.txt",
                    std::nullopt);
  ASSERT_TRUE(e);
  e = testing::vouch_for(dir / "store", *e);
  write_file(dir / "w/a.txt", "after");
  auto [listed_code, listed] = kestrove("undo --session s1 --limit 0");
  EXPECT_EQ(listed, "Nothing to undo yet.\n");
  EXPECT_EQ(kestrove("undo --session s1").second,
            e->id +
                "  claude  edit a.txt \u2014 1 path\n\nUndo one: kestrove undo <id>   (add "
                "--dry-run to preview)\n");

  EXPECT_EQ(kestrove("undo " + e->id + " --dry-run"),
            std::make_pair(0, "Would put back  " + (dir / "w/a.txt") + "\n"));
  EXPECT_EQ(read_file(dir / "w/a.txt"), "after");
  auto [code, out] = kestrove("undo " + e->id);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(dir / "w/a.txt"), "before");
  std::size_t at = out.find("kestrove undo ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string redo = out.substr(at + 14, out.size() - at - 15);
  EXPECT_EQ(kestrove("undo " + redo).first, 0);
  EXPECT_EQ(read_file(dir / "w/a.txt"), "after");

  EXPECT_EQ(kestrove("undo ../x"), std::make_pair(1, std::string("error: bad undo id\n")));
}

// A planted line end cannot draw a fake entry, an escape sequence cannot erase what is shown,
// and the terminal shows the whole of a long command.
TEST(UndoCommand, OutsideTextIsShownWithItsHiddenCharactersMarked) {
  TempDir dir;
  ScopedEnv env;
  env.set("KESTROVE_UNDO_DIR", dir / "store");
  env.set("HOME", dir / "home");
  const std::string name = dir / "w/b\x1b[2K\r.txt";
  write_file(name, "before");
  const std::string summary =
      "edit\n1111111111-abcdef  you  harmless " + std::string(3'000, 'a') + "; sudo rm -rf /srv";
  auto e = snapshot(dir / "store", {name}, "claude", "s1", dir / "w", summary, std::nullopt);
  ASSERT_TRUE(e);
  e = testing::vouch_for(dir / "store", *e);
  write_file(name, "after");  // the action ran: an entry that changed nothing is not offered
  auto [code, listed] = kestrove("undo");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(listed, e->id + "  claude  edit⟨LF⟩1111111111-abcdef  you  harmless " +
                        std::string(3'000, 'a') +
                        "; sudo rm -rf /srv \u2014 1 path\n\nUndo one: kestrove undo <id>   "
                        "(add --dry-run to preview)\n");
  EXPECT_EQ(kestrove("undo " + e->id + " --dry-run"),
            std::make_pair(0, "Would put back  " + (dir / "w/b⟨ESC⟩[2K⟨CR⟩.txt") + "\n"));
}

}  // namespace
}  // namespace kestrove::undo
