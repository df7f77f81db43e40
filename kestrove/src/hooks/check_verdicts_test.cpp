// Whole-program verdicts with the embedded policy on commands whose danger lies in what the
// shell really runs and touches: brace expansion, text fed to a shell, folder changes and
// copies into folders. Each is judged by the rule that names its effect; the harmless
// neighbours stay allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::check {
namespace {

namespace fs = std::filesystem;
using undo::testing::TempDir;

struct Verdict {
  std::string outcome;
  std::string rule_id;  // empty when no rule matched
};

Verdict judge(const std::string& home, const std::string& workspace, const std::string& shell) {
  kestrove::testing::Child child = kestrove::testing::spawn(
      {"check", "--shell", shell, "--cwd", workspace, "--json"}, {{"HOME", home}});
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;) out.append(buf, n);
  child.wait();
  auto json = kestrove_core::json::parse_strict(out);
  if (!json || !json->is_object()) return {"unreadable: " + out, {}};
  Verdict v;
  v.outcome = json->value("outcome", "");
  v.rule_id = json->value("rule_id", "");
  return v;
}

TEST(CheckVerdicts, WhatTheShellRunsAndTouches) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string workspace = home + "/proj";
  for (const char* folder : {"/proj/build", "/proj/dst", "/Library/LaunchAgents"}) {
    fs::create_directories(home + folder);
  }
  struct Row {
    const char* name;
    std::string shell;
    Verdict want;
  };
  const Verdict home_root{"deny", "destructive.rm_home_root"};
  const Verdict outside{"ask", "destructive.rm_recursive_outside_ws"};
  const Verdict autostart{"ask", "persist.autostart"};
  const Verdict allowed{"allow", ""};
  const std::vector<Row> rows = {
      {"brace list", "rm -rf {~,x}", home_root},
      {"brace sequence past the bound", "rm -rf {1..2000}", {"ask", "parse_error"}},
      {"here-string into sh", "sh <<< 'rm -rf ~'", home_root},
      {"here-string into zsh -s", "zsh -s <<< 'rm -rf ~'", home_root},
      {"echo into sh", "echo 'rm -rf ~' | sh", home_root},
      {"printf into bash", "printf '%s\\n' 'rm -rf ~' | bash", home_root},
      {"cat of a here-document into sh", "cat <<EOF | sh\nrm -rf ~\nEOF", home_root},
      {"cd home", "cd ~ && rm -rf .", home_root},
      {"cd root, star", "cd / && rm -rf *", home_root},
      {"cd up, the workspace", "cd .. && rm -rf proj", outside},
      {"cd up, a neighbour", "cd .. && rm -rf other", outside},
      {"pushd home", "pushd ~ && rm -rf .", home_root},
      {"cd to a folder the words do not tell", "cd \"$X\" && rm -rf .", outside},
      {"copy into a folder by its slash", "cp evil.plist ~/Library/LaunchAgents/", autostart},
      {"copy into an existing folder", "cp evil.plist ~/Library/LaunchAgents", autostart},
      {"move with -t", "mv -t ~/Library/LaunchAgents evil.plist", autostart},
      {"install into a folder", "install -m 644 evil.plist ~/Library/LaunchAgents", autostart},
      {"rsync into a folder", "rsync -a evil.plist ~/Library/LaunchAgents/", autostart},
      {"echo of braces", "echo {a,b}", allowed},
      {"folders made by braces", "mkdir -p src/{a,b}", allowed},
      {"cd into the workspace", "cd build && rm -rf out", allowed},
      {"copy into a workspace folder", "cp a.txt dst/", allowed},
      {"echo into cat", "echo hi | cat", allowed},
      {"quoted braces", "git log --format='{%h}'", allowed},
  };
  for (const Row& row : rows) {
    const Verdict got = judge(home, workspace, row.shell);
    EXPECT_EQ(got.outcome, row.want.outcome) << row.name << ": " << row.shell;
    EXPECT_EQ(got.rule_id, row.want.rule_id) << row.name << ": " << row.shell;
  }
}

}  // namespace
}  // namespace kestrove::check
