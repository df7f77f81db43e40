/*
 * Checks the building and the recognition of hook command lines with tables of cases, then feeds
 * the output of the first into the second, so that a change to the quoting that recognition cannot
 * follow shows up here.
 */
#include "integration/hook_command.hpp"

#include <gtest/gtest.h>

namespace kestrove::install {
namespace {

// The wanted texts are exact, since they end up in a settings file. In the invalid UTF-8 case the
// byte FF becomes the three bytes EF BF BD; none of them is in the unquoted set, so the path gains
// quotes although it holds no blank or quote.
TEST(HookCommand, QuotesProgramPathsOnlyWhenNeeded) {
  struct Case {
    const char* name;
    std::string program;
    Agent agent;
    std::string want;
  };
  const Case cases[] = {
      {"plain path", "/usr/local/bin/kestrove-1.2_x", Agent::Claude,
       "/usr/local/bin/kestrove-1.2_x hook claude"},
      {"space", "/Applications/My Apps/kestrove", Agent::Cursor,
       "'/Applications/My Apps/kestrove' hook cursor"},
      {"single quote", "/opt/it's/kestrove", Agent::Codex, "'/opt/it'\\''s/kestrove' hook codex"},
      {"dollar is quoted", "/opt/$HOME/kestrove", Agent::Claude,
       "'/opt/$HOME/kestrove' hook claude"},
      {"invalid UTF-8 shown as U+FFFD", "/opt/\xff/kestrove", Agent::Claude,
       "'/opt/\xef\xbf\xbd/kestrove' hook claude"},
      {"empty", "", Agent::Claude, " hook claude"},
  };
  for (const Case& c : cases) EXPECT_EQ(hook_command(c.program, c.agent), c.want) << c.name;
}

// With two blanks before "hook", the ending matches from the second one and the first is trimmed
// off the program. A trailing slash does not hide the last component, so "/kestrove/" still
// counts, while "/usr/.." does not.
TEST(HookCommand, TellsOurHooksFromOthers) {
  struct Case {
    const char* name;
    std::string command;
    Agent agent;
    bool own;
  };
  const Case cases[] = {
      {"plain", "/usr/bin/kestrove hook claude", Agent::Claude, true},
      {"other folder still ours", "/old/place/kestrove hook codex", Agent::Codex, true},
      {"quoted path with space", "'/My Apps/kestrove' hook claude", Agent::Claude, true},
      {"windows name", "C/kestrove.exe hook claude", Agent::Claude, true},
      {"bare program name", "kestrove hook claude", Agent::Claude, true},
      {"surrounding blanks", "  /bin/kestrove  hook claude", Agent::Claude, true},
      {"text after the ending", "/usr/bin/kestrove hook claude --x", Agent::Claude, false},
      {"other agent's ending", "/usr/bin/kestrove hook codex", Agent::Claude, false},
      {"other program", "/usr/bin/kestrove2 hook claude", Agent::Claude, false},
      {"no program", " hook claude", Agent::Claude, false},
      {"cursor with event", "/usr/bin/kestrove hook cursor --event beforeReadFile", Agent::Cursor,
       true},
      {"cursor without event", "/usr/bin/kestrove hook cursor", Agent::Cursor, true},
      {"cursor event glued", "/usr/bin/kestrove hook cursor --eventx", Agent::Cursor, false},
      {"cursor bare --event", "/usr/bin/kestrove hook cursor --event", Agent::Cursor, false},
      {"quoted program, tail after", "'/My Apps/kestrove' hook claude; rm -rf /", Agent::Claude,
       false},
      {"folder named kestrove", "/kestrove/ hook claude", Agent::Claude, true},
      {"dot dot", "/usr/.. hook claude", Agent::Claude, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_kestrove_command(c.command, c.agent), c.own) << c.name;
}

// For the path /a'b/kestrove the written form still holds the escaped quote after the outer quotes
// are stripped, but that sits in the folder part, so the last component reads "kestrove".
TEST(HookCommand, OwnsWhatItWrites) {
  for (std::string program : {"/usr/bin/kestrove", "/My Apps/kestrove", "/a'b/kestrove"}) {
    for (Agent agent : kAgents) {
      EXPECT_TRUE(is_kestrove_command(hook_command(program, agent), agent)) << program;
    }
  }
}

}  // namespace
}  // namespace kestrove::install
