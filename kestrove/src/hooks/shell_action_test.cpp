#include "hooks/shell_action.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"

namespace kestrove::hook {
namespace {

namespace action = kestrove_core::model::action;

TEST(ShellAction, ParsedOrKeptUnparsed) {
  auto ok = shell_action("ls -la", "/w");
  EXPECT_EQ(ok.raw, "ls -la");
  EXPECT_EQ(ok.cwd, "/w");
  EXPECT_EQ(kestrove_core::json::to_compact(action::to_json(ok.argv_tree).value()),
            R"({"node":"command","argv":["ls","-la"]})");

  auto bad = shell_action("echo $(", "/w");
  EXPECT_EQ(bad.argv_tree, action::ArgvTree{action::UnparsedNode{"echo $("}});
  EXPECT_TRUE(bad.obfuscation.empty());
}

}  // namespace
}  // namespace kestrove::hook
