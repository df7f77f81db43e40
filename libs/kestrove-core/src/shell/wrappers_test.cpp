/*
 * Checks whole command lines from end to end: a table pairs shell text with the argv and wrapper
 * names that should come out, and expect_commands compares them. The header's find and read are
 * not called directly, so a wrong option rule in a wrapper's row shows up here as a wrong argv or
 * a wrapper that was not taken off. The cases share no state and can stand in any order.
 */
#include "shell/wrappers.hpp"

#include <gtest/gtest.h>

#include "shell/commands_testing.hpp"

namespace kestrove_core::shell::wrappers {
namespace {

// The command each wrapper runs, as the judge sees it: argv and wrappers of each simple
// command. Where a wrapper runs nothing of its words, the wrapper itself stays.
TEST(Wrappers, CommandsTheyRun) {
  // A row holds the command line, then the expected commands as argv and wrappers, outermost
  // wrapper first: `nice -n5 ionice -c 3 stdbuf -oL rm x` gives {rm, x} under nice, ionice,
  // stdbuf. Option values must be skipped with their option, or one is taken for the program: in
  // `timeout -s KILL 5 rm x` both KILL and 5 are passed over. An empty wrapper list means nothing
  // was unwrapped, so `sudo -l rm x` keeps its four words. A program found behind a wrapper loses
  // its folder (./a.out becomes a.out), while an argument keeps it, as in the gdb row.
  const testing::CommandsCase cases[] = {
      {"setpriv --reuid=1000 --init-groups rm x", {{{"rm", "x"}, {"setpriv"}}}},
      {"setpriv -d", {{{"setpriv", "-d"}, {}}}},
      {"prlimit --nofile=1024 -n512 rm x", {{{"rm", "x"}, {"prlimit"}}}},
      {"prlimit --pid 1 --nofile=1", {{{"prlimit", "--pid", "1", "--nofile=1"}, {}}}},
      {"fakeroot -- rm x", {{{"rm", "x"}, {"fakeroot"}}}},
      {"strace -f -o /tmp/t -e trace=file rm x", {{{"rm", "x"}, {"strace"}}}},
      {"ltrace -f -o out rm x", {{{"rm", "x"}, {"ltrace"}}}},
      {"valgrind --leak-check=full -q ./a.out", {{{"a.out"}, {"valgrind"}}}},
      {"xvfb-run -a -s '-screen 0 1x1x8' rm x", {{{"rm", "x"}, {"xvfb-run"}}}},
      {"dbus-run-session --config-file=f -- rm x", {{{"rm", "x"}, {"dbus-run-session"}}}},
      {"systemd-inhibit --why w rm x", {{{"rm", "x"}, {"systemd-inhibit"}}}},
      {"systemd-inhibit --list", {{{"systemd-inhibit", "--list"}, {}}}},
      {"systemd-run --user -p A=b --on-calendar=hourly rm x", {{{"rm", "x"}, {"systemd-run"}}}},
      {"eatmydata rm x", {{{"rm", "x"}, {"eatmydata"}}}},
      {"bwrap --bind / / --dev /dev --overlay a b c rm x", {{{"rm", "x"}, {"bwrap"}}}},
      {"faketime -f '2020-01-01 00:00:00' rm x", {{{"rm", "x"}, {"faketime"}}}},
      {"proxychains4 -q -f p.conf rm x", {{{"rm", "x"}, {"proxychains4"}}}},
      {"catchsegv rm x", {{{"rm", "x"}, {"catchsegv"}}}},
      {"perf record -g -o p.data -- rm x", {{{"rm", "x"}, {"perf"}}}},
      {"perf stat -e cycles rm x", {{{"rm", "x"}, {"perf"}}}},
      {"perf stat --pre 'rm x' true", {{{"rm", "x"}, {"perf"}}}},
      {"perf report -i p.data", {{{"perf", "report", "-i", "p.data"}, {}}}},
      {"gdb -q -ex run --args rm x", {{{"rm", "x"}, {"gdb"}}}},
      {"gdb -q ./a.out core", {{{"gdb", "-q", "./a.out", "core"}, {}}}},
      {"sg root -c 'rm x'", {{{"rm", "x"}, {"sg"}}}},
      {"sg root 'rm x'", {{{"rm", "x"}, {"sg"}}}},
      {"rbash -c 'rm x'", {{{"rm", "x"}, {"rbash"}}}},
      {"fish -c 'rm x'", {{{"rm", "x"}, {"fish"}}}},
      {"fish script.fish", {{{"fish", "script.fish"}, {}}}},
      {"ssh-agent rm x", {{{"rm", "x"}, {"ssh-agent"}}}},
      {"ssh-agent -s", {{{"ssh-agent", "-s"}, {}}}},
      {"script -qc 'rm x' /dev/null", {{{"rm", "x"}, {"script"}}}},
      {"script out.log --command='rm x'", {{{"rm", "x"}, {"script"}}}},
      {"script -q out.log", {{{"script", "-q", "out.log"}, {}}}},
      {"tmux new -d 'rm x'", {{{"rm", "x"}, {"tmux"}}}},
      {"tmux new-session -d -s s -c /tmp rm x", {{{"rm", "x"}, {"tmux"}}}},
      {"tmux -L s attach -t s", {{{"tmux", "-L", "s", "attach", "-t", "s"}, {}}}},
      {"su -lc 'rm x' root", {{{"rm", "x"}, {"su"}}}},
      {"su root --command='rm x'", {{{"rm", "x"}, {"su"}}}},
      {"sudo -u me A=1 rm x", {{{"rm", "x"}, {"sudo"}}}},
      {"sudo -l rm x", {{{"sudo", "-l", "rm", "x"}, {}}}},
      {"timeout -s KILL 5 rm x", {{{"rm", "x"}, {"timeout"}}}},
      {"nice -n5 ionice -c 3 stdbuf -oL rm x", {{{"rm", "x"}, {"nice", "ionice", "stdbuf"}}}},
      {"command -v rm", {{{"command", "-v", "rm"}, {}}}},
      {"uv --quiet run --with x -- rm x", {{{"rm", "x"}, {"uv"}}}},
      {"uv pip install x", {{{"uv", "pip", "install", "x"}, {}}}},
      {"npx -c 'rm x'", {{{"rm", "x"}, {"npx"}}}},
      {"npm exec --call='rm x'", {{{"rm", "x"}, {"npm"}}}},
      {"pnpm exec -c 'rm x'", {{{"rm", "x"}, {"pnpm"}}}},
      {"pnpm dlx rm x", {{{"rm", "x"}, {"pnpm"}}}},
  };
  // One test walks the table, so a new wrapper form needs just a new row.
  for (const testing::CommandsCase& c : cases) testing::expect_commands(c);
}

}  // namespace
}  // namespace kestrove_core::shell::wrappers
