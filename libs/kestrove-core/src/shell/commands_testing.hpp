#pragma once
// Test helper: the simple commands a parse makes, as argv and wrappers of each, checked
// against a table row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell::testing {

struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> wrappers;
};

struct CommandsCase {
  const char* text;
  std::vector<Command> want;
};

inline void expect_commands(const CommandsCase& c) {
  auto tree = parse(c.text);
  ASSERT_TRUE(tree) << c.text << ": " << tree.error().to_string();
  const auto commands = tree->simple_commands();
  ASSERT_EQ(commands.size(), c.want.size()) << c.text;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i]->argv(), c.want[i].argv) << c.text;
    EXPECT_EQ(commands[i]->wrappers, c.want[i].wrappers) << c.text;
  }
}

}  // namespace kestrove_core::shell::testing
