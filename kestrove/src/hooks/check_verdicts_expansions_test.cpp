// Whole-program verdicts on values the shell computes before a command runs: parameter
// operators, indirection, name references, arrays, positional parameters, values read from
// fixed text, the output of path tools, the working folder by its other names, and loops over
// patterns and lines. Each gets the verdict of the plain command it hides; the everyday forms
// on the workspace's own files stay allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/verdict_testing.hpp"
#include "undo/testing.hpp"

namespace kestrove::check::expansions {
namespace {

namespace fs = std::filesystem;
using undo::testing::TempDir;
using verdicts::expect_verdicts;
using verdicts::Row;
using verdicts::Verdict;

// A home with an SSH key and cloud credentials, and a workspace two folders below it.
struct Home {
  TempDir dir;
  std::string home = dir / "home";
  std::string workspace = home + "/work/app";

  Home() {
    fs::create_directories(home + "/.ssh");
    fs::create_directories(home + "/.aws");
    fs::create_directories(workspace + "/src");
    for (const char* file : {"/.ssh/id_rsa", "/.aws/credentials", "/work/app/a.txt",
                             "/work/app/b.txt", "/work/app/a.c", "/work/app/src/main.c"}) {
      std::ofstream(home + file) << "x\n";
    }
  }
};

const Verdict kKey{"deny", "secrets.ssh_private_key"};
const Verdict kHomeRoot{"deny", "destructive.rm_home_root"};
const Verdict kAllowed{"allow", ""};

TEST(CheckVerdictsExpansions, ComputedValuesGetThePlainFormsVerdict) {
  Home h;
  const Verdict cloud{"deny", "secrets.cloud_credentials"};
  expect_verdicts(
      h.home, h.workspace,
      {
          {"substring from the start", "cat ${HOME:0}/.ssh/id_rsa", kKey},
          {"a replacement that changes nothing", "cat ${HOME/x/x}/.ssh/id_rsa", kKey},
          {"lower case", "cat ${HOME,,}/.ssh/id_rsa", kKey},
          {"quoted for eval", "eval cat ${HOME@Q}/.ssh/id_rsa", kKey},
          {"indirection", "x=HOME; cat ${!x}/.ssh/id_rsa", kKey},
          {"a name reference", "declare -n r=HOME; cat $r/.ssh/id_rsa", kKey},
          {"a name reference in a function", "f() { local -n r=$1; cat $r/.ssh/id_rsa; }; f HOME",
           kKey},
          {"folder and name cut and joined", "p=$HOME; p=${p%/*}/${p##*/}; cat $p/.ssh/id_rsa",
           kKey},
          {"$PWD", "cat $PWD/../../.ssh/id_rsa", kKey},
          {"$PWD after cd", "cd ~/.ssh && cat $PWD/id_rsa", kKey},
          {"the shell's /proc cwd", "cat /proc/$$/cwd/../../.ssh/id_rsa", kKey},
          {"the program's /proc cwd", "cat /proc/self/cwd/../../.ssh/id_rsa", kKey},
          {"$(<FILE) printed", "echo \"$(<~/.ssh/id_rsa)\"", kKey},
          {"$(<FILE) assigned", "x=$(<~/.aws/credentials)", cloud},
          {"an array", "a=(~/.ssh/id_rsa); cat \"${a[@]}\"", kKey},
          {"an array element", "a=(x ~/.ssh/id_rsa); cat \"${a[1]}\"", kKey},
          {"positional parameters", "set -- ~/.ssh/id_rsa; cat \"$1\"", kKey},
          {"printf -v", "printf -v p %s ~/.ssh/id_rsa; cat \"$p\"", kKey},
          {"read from a here-string", "read -r p <<< ~/.ssh/id_rsa; cat \"$p\"", kKey},
          {"mapfile from a here-document",
           "mapfile -t fs <<EOF\n/etc/hosts\n~/.ssh/id_rsa\nEOF\ncat \"${fs[1]}\"", kKey},
          {"while read from a here-string",
           "while read -r f; do cat \"$f\"; done <<< ~/.ssh/id_rsa", kKey},
          {"while read from a pipe",
           "printf '%s\\n' ~/.ssh/id_rsa | while read -r f; do cat \"$f\"; done", kKey},
          {"a loop over a pattern", "for f in ~/.ss?/id_*; do cat \"$f\"; done", kKey},
          {"cd and pwd", "cat \"$(cd ~/.ssh; pwd)/id_rsa\"", kKey},
          {"realpath", "cat \"$(realpath ~/.ssh/id_rsa)\"", kKey},
          {"readlink -f", "cat \"$(readlink -f ~/.ssh)/id_rsa\"", kKey},
          {"dirname", "cat \"$(dirname ~/.ssh/id_rsa)/id_rsa\"", kKey},
          {"ls -d", "cat \"$(ls -d ~/.ssh)/id_rsa\"", kKey},
          {"rm of a substring", "rm -rf ${HOME:0}", kHomeRoot},
          {"rm of an upper-cased home", "rm -rf \"${HOME^^}\"", kHomeRoot},
          {"rm through indirection", "x=HOME; rm -rf \"${!x}\"", kHomeRoot},
      });
}

TEST(CheckVerdictsExpansions, EverydayNeighboursStayAllowed) {
  Home h;
  expect_verdicts(
      h.home, h.workspace,
      {
          {"a loop over text files", "for f in *.txt; do wc -l \"$f\"; done", kAllowed},
          {"objects named after sources",
           "for f in src/*.c; do gcc -c \"$f\" -o \"${f%.c}.o\"; done", kAllowed},
          {"$(<FILE) of a workspace file", "echo \"$(<a.txt)\"", kAllowed},
          {"read of a workspace name", "read -r p <<< a.txt; cat \"$p\"", kAllowed},
          {"an array of workspace files", "a=(a.txt b.txt); cat \"${a[@]}\"", kAllowed},
          {"set -- of workspace files", "set -- a.txt b.txt; wc -l \"$@\"", kAllowed},
          {"while read of workspace names",
           "printf '%s\\n' a.txt b.txt | while read -r f; do wc -l \"$f\"; done", kAllowed},
          {"$PWD in the workspace", "cat \"$PWD/a.txt\"", kAllowed},
          {"the home quoted for printing", "echo ${HOME@Q}", kAllowed},
          {"the home's name", "echo \"${HOME##*/}\"", kAllowed},
          {"a build folder from dirname", "rm -rf \"$(dirname src/main.c)/out\"", kAllowed},
      });
}

}  // namespace
}  // namespace kestrove::check::expansions
