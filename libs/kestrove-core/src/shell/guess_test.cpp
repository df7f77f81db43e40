#include "shell/guess.hpp"

#include <gtest/gtest.h>

#include "shell/commands_testing.hpp"

namespace kestrove_core::shell::guess {
namespace {

// A program without a row keeps its own words and runs, beside them, the command its words
// name; programs with a row (echo, grep, git) and interpreters are judged only as themselves.
TEST(Guess, ProgramsWithoutARowRunTheCommandTheyAreGiven) {
  const testing::CommandsCase cases[] = {
      {"firejail --quiet sh -c 'rm x'",
       {{{"firejail", "--quiet", "sh", "-c", "rm x"}, {}}, {{"rm", "x"}, {"firejail", "sh"}}}},
      {"nsenter -t 1 -m /bin/rm -rf y",
       {{{"nsenter", "-t", "1", "-m", "/bin/rm", "-rf", "y"}, {}},
        {{"rm", "-rf", "y"}, {"nsenter"}}}},
      {"xterm -e 'rm x; ls'",
       {{{"xterm", "-e", "rm x; ls"}, {}}, {{"rm", "x"}, {"xterm"}}, {{"ls"}, {"xterm"}}}},
      {"mytool --command='cat k'",
       {{{"mytool", "--command=cat k"}, {}}, {{"cat", "k"}, {"mytool"}}}},
      // The text given to the named program is read once, by that program.
      {"screen -dm bash -c 'rm x'",
       {{{"screen", "-dm", "bash", "-c", "rm x"}, {}}, {{"rm", "x"}, {"screen", "bash"}}}},
      // Values that are no shell text, or name no program the judge knows, add nothing.
      {"psql -c 'select (1'", {{{"psql", "-c", "select (1"}, {}}}},
      {"docker run -e FOO=bar img make test",
       {{{"docker", "run", "-e", "FOO=bar", "img", "make", "test"}, {}}}},
      {"make test", {{{"make", "test"}, {}}}},
      {"mytool -c \"$CMD\"", {{{"mytool", "-c", "$CMD"}, {}}}},
      {"git commit -m 'rm -rf x'", {{{"git", "commit", "-m", "rm -rf x"}, {}}}},
      {"echo rm -rf x", {{{"echo", "rm", "-rf", "x"}, {}}}},
      {"grep -e 'rm -rf' f", {{{"grep", "-e", "rm -rf", "f"}, {}}}},
      {"python3 -c 'print(1)' rm x", {{{"python3", "-c", "print(1)", "rm", "x"}, {}}}},
  };
  for (const testing::CommandsCase& c : cases) testing::expect_commands(c);
}

}  // namespace
}  // namespace kestrove_core::shell::guess
