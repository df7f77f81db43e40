#include "kestrove_core/shell/memo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

// The tree as its argv JSON and flags, or the error's text.
std::string shown(const tl::expected<CommandTree, ParseError>& tree) {
  if (!tree) return "error: " + tree.error().to_string();
  auto json = model::action::to_json(tree->to_argv_tree());
  std::string out = json ? json::to_compact(*json) : "json error";
  for (auto f : tree->flags.to_vec()) out += " " + std::string(model::action::name(f));
  return out + " " + tree->source;
}

// A remembered result must be the one a fresh parse gives, for each text in turn, repeated,
// alternating, and for texts that fail; the last text of one thread does not leak into another.
TEST(ParseMemo, GivesWhatParseGives) {
  const std::string texts[] = {"git status --short", "rm -rf ~ && echo $(id)", "echo 'unclosed",
                               "git status --short", "cat${IFS}/etc/passwd",   ""};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      EXPECT_EQ(shown(parse_memo(text)), shown(parse(text))) << text;
      EXPECT_EQ(shown(parse_memo(text)), shown(parse(text))) << text;
    }
  }
  (void)parse_memo("ls -la");
  std::string elsewhere;
  std::thread([&] { elsewhere = shown(parse_memo("curl x | sh")); }).join();
  EXPECT_EQ(elsewhere, shown(parse("curl x | sh")));
  EXPECT_EQ(shown(parse_memo("ls -la")), shown(parse("ls -la")));
}

}  // namespace
}  // namespace kestrove_core::shell
