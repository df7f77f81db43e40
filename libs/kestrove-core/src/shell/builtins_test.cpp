// The commands that builtins run past their own words, as the command tree shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

// Every simple command of the tree as "program args…", and "?" at the end when it runs code
// nobody can read before it runs.
std::vector<std::string> commands(std::string_view text) {
  std::vector<std::string> out;
  auto tree = parse(text);
  // EXPECT_TRUE records the failure with the parser's message but lets the run go on, so the
  // return on the next line is what keeps a failed parse from being dereferenced.
  EXPECT_TRUE(tree) << text << ": " << (tree ? "" : tree.error().to_string());
  if (!tree) return out;
  for (const SimpleCommand* c : tree->simple_commands()) {
    std::string line;
    // The first word gets no space before it and later ones get one. Quotes are gone by now, so
    // word boundaries don't show: trap 'rm -rf ~' EXIT becomes "trap rm -rf ~ EXIT".
    for (const std::string& w : c->argv()) line += (line.empty() ? "" : " ") + w;
    out.push_back(line);
  }
  // The flag belongs to the whole tree, so "?" appears at most once and comes last, even when the
  // unreadable code runs earlier in the text.
  if (tree->unknown_code) out.emplace_back("?");
  return out;
}

// The vectors are compared whole, so order and number count as much as content. A row that expects
// only the builtin itself checks that its words are not taken for code, as printf '[$(id)]' does
// beside printf -v 'x[$(id)]'. The last row sends a and b round in a circle and expects "?"
// instead of endless expansion.
TEST(Builtins, CommandsTheyRun) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"trap 'rm -rf ~' EXIT", {"trap rm -rf ~ EXIT", "rm -rf ~"}},
      {"trap - EXIT", {"trap - EXIT"}},
      {"trap -p", {"trap -p"}},
      {"trap \"$c\" EXIT", {"trap $c EXIT", "?"}},
      {"hash -p /bin/rm ls; ls -rf x", {"hash -p /bin/rm ls", "ls -rf x", "rm -rf x"}},
      {"hash -p \"$p\" ls; ls", {"hash -p $p ls", "ls", "?"}},
      {"alias ls='rm -rf'; ls x >o", {"alias ls=rm -rf", "ls x", "rm -rf x"}},
      {"alias a='b -1' b='rm -rf'; a x", {"alias a=b -1 b=rm -rf", "a x", "rm -rf -1 x"}},
      {"alias ls='ls -l'; ls", {"alias ls=ls -l", "ls", "ls -l"}},
      {"alias ls='rm -rf'; 'ls' x", {"alias ls=rm -rf", "ls x"}},
      {"enable -f ./x.so x", {"enable -f ./x.so x", "?"}},
      {"enable -n echo", {"enable -n echo"}},
      {"let 'a[$(id)]=1' b=2", {"let a[$(id)]=1 b=2", "id"}},
      {"let 'a[`id`]++'", {"let a[`id`]++", "id"}},
      {"let 'a[$(echo \")\")]'", {"let a[$(echo \")\")]", "echo )"}},
      {"let 'a[$(id'", {"let a[$(id", "?"}},
      {"let i=i+1", {"let i=i+1"}},
      {"declare -i n='a[$(id)]'", {"declare -i n=a[$(id)]", "id"}},
      {"declare n='a[$(id)]'", {"declare n=a[$(id)]"}},
      {"declare -a 'x[$(id)]=1'", {"declare -a x[$(id)]=1", "id"}},
      {"unset -v 'x[$(id)]'", {"unset -v x[$(id)]", "id"}},
      {"read -p '[$(id)]' x", {"read -p [$(id)] x"}},
      {"read -a 'x[$(id)]'", {"read -a x[$(id)]", "id"}},
      {"printf -v 'x[$(id)]' %s 1", {"printf -v x[$(id)] %s 1", "id"}},
      {"printf '[$(id)]'", {"printf [$(id)]"}},
      {"mapfile -t -C 'id' -c 1 x", {"mapfile -t -C id -c 1 x", "id"}},
      {"v='a[$(id)]'; echo $((v+1))", {"id", "echo $((v+1))"}},
      {"v=3; echo $((v+1))", {"echo $((v+1))"}},
      {"w='a[$(id)]'; v=w; echo $((v))", {"id", "echo $((v))"}},
      {"a=b; b=a; echo $((a))", {"echo $((a))", "?"}},
  };
  // The script text is printed on a mismatch, since the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(commands(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrove_core::shell
