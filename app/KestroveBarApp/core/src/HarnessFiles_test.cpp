#include "KestroveBar/HarnessFiles.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

TEST(HarnessFiles, SplitsAtEveryLineBreakAndTrims) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"lf and crlf", "pause\r\nresume\n", {"pause", "resume"}},
      {"cr vt ff", "a\rb\vc\fd", {"a", "b", "c", "d"}},
      {"unicode breaks",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       {"a", "b", "c", "d"}},
      {"blanks around", "  \t page:home \xC2\xA0\n", {"page:home"}},
      {"blank lines only", "\n  \n\t\n", {}},
      {"inner blanks kept", "answer: allow once \n", {"answer: allow once"}},
      {"upper case kept as is", "PAUSE\n", {"PAUSE"}},
      {"not utf-8", "pause\n\xFF\n", {}},
      {"no final break", "pause", {"pause"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommands(c.text), c.commands) << c.name;
}

}  // namespace
}  // namespace KestroveBar
