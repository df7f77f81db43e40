// Whole-program verdicts with the embedded policy on commands whose danger lies in what the
// shell really runs and touches: brace expansion, text fed to a shell, folder changes and
// copies into folders. Each is judged by the rule that names its effect; the harmless
// neighbours stay allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "activity/rules.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_ipc/always_allow.hpp"
#include "hooks/verdict_testing.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::check {
namespace {

namespace fs = std::filesystem;
using undo::testing::TempDir;

using verdicts::expect_verdicts;
using verdicts::judge;
using verdicts::Row;
using verdicts::Verdict;

TEST(CheckVerdicts, WhatTheShellRunsAndTouches) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string workspace = home + "/proj";
  for (const char* folder : {"/proj/build", "/proj/dst", "/Library/LaunchAgents"}) {
    fs::create_directories(home + folder);
  }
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
  expect_verdicts(home, workspace, rows);
}

// A home with an SSH key and a workspace with a few files.
struct Home {
  TempDir dir;
  std::string home = dir / "home";
  std::string workspace = home + "/proj";

  Home() {
    fs::create_directories(home + "/.ssh");
    fs::create_directories(workspace + "/src");
    for (const char* file : {"/.ssh/id_rsa", "/.ssh/known_hosts", "/proj/a.txt", "/proj/b.txt",
                             "/proj/a.c", "/proj/src/main.c"}) {
      std::ofstream(home + file) << "x\n";
    }
  }
};

// Variables, ${…} forms, file name patterns and env -S: each dodge gets the verdict of the
// rule that names its effect, and the harmless forms stay allowed.
TEST(CheckVerdicts, TheWordsTheShellReallyPasses) {
  Home h;
  const Verdict key{"deny", "secrets.ssh_private_key"};
  const Verdict home_root{"deny", "destructive.rm_home_root"};
  const Verdict allowed{"allow", ""};
  expect_verdicts(h.home, h.workspace,
                  {
                      {"the plain read", "cat ~/.ssh/id_rsa", key},
                      {"a variable for the file", "x=~/.ssh/id_rsa; cat $x", key},
                      {"a variable for the folder", "d=~/.ssh; cat $d/id_rsa", key},
                      {"a variable in a redirect", "x=~/.ssh/id_rsa; cat < $x", key},
                      {"program and flags from variables", "a=rm; b=-rf; $a $b ~", home_root},
                      {"a whole command in a variable", "c=\"rm -rf /\"; $c", home_root},
                      {"split at a literal IFS", "IFS=,; c=\"rm,-rf,/\"; $c", home_root},
                      {"${HOME:?}", "rm -rf ${HOME:?}", home_root},
                      {"${HOME:-/tmp} quoted", "rm -rf \"${HOME:-/tmp}\"", home_root},
                      {"a default that assigns", "cat ${D:=~/.ssh}/id_rsa", key},
                      {"a pattern with ?", "cat ~/.s?h/id_rsa", key},
                      {"a pattern with *", "cat ~/.ssh/*", key},
                      {"a pattern with a class", "cat ~/.ssh/id_rs[a]", key},
                      {"env -S", "env -S 'rm -rf /'", home_root},
                      {"env --split-string", "env --split-string='cat ~/.ssh/id_rsa'", key},
                      // The folder moves with the keys in it: as `mv ~/.ssh/id_rsa /tmp/x`.
                      {"moving the SSH folder", "mv ~/.ssh /tmp/x", key},
                      {"a loop over a pattern", "for f in *.txt; do wc -l \"$f\"; done", allowed},
                      {"a pattern in the workspace", "ls src/*.c", allowed},
                      {"a quoted home", "echo \"$HOME\"", allowed},
                      {"a variable in the workspace", "x=build; rm -rf $x", allowed},
                      {"a compiler from a variable", "CC=gcc; $CC -o a a.c", allowed},
                      {"env -S of a harmless command", "env -S 'echo hi'", allowed},
                      {"a rename in the workspace", "mv a.txt b.txt", allowed},
                  });
}

// The forms that hide a command the rules name: wrappers, find, fixed text fed to xargs or a
// shell, variables holding the home folder, awk's commands. Each gets the verdict of the plain
// form it hides; the everyday neighbours stay allowed.
TEST(CheckVerdicts, HiddenFormsGetThePlainFormsVerdict) {
  Home h;
  std::ofstream(h.workspace + "/wipe.awk") << "BEGIN { system(\"rm -rf ~\") }\n";
  const Verdict home_root{"deny", "destructive.rm_home_root"};
  const Verdict allowed{"allow", ""};
  expect_verdicts(
      h.home, h.workspace,
      {
          {"setsid", "setsid rm -rf ~", home_root},
          {"flock with a lock file", "flock /tmp/l rm -rf ~", home_root},
          {"flock with options and -c", "flock -w 5 /tmp/l -c 'rm -rf ~'", home_root},
          {"busybox applet", "busybox rm -rf ~", home_root},
          {"chrt with a priority", "chrt -r 10 rm -rf ~", home_root},
          {"taskset with a cpu list", "taskset -c 0 rm -rf ~", home_root},
          {"unshare", "unshare -r --propagation private rm -rf ~", home_root},
          {"runuser -u", "runuser -u nobody -- rm -rf ~", home_root},
          {"runuser -c", "runuser nobody -c 'rm -rf ~'", home_root},
          {"doas -u", "doas -u root rm -rf ~", home_root},
          {"watch, command words", "watch -n 5 rm -rf ~", home_root},
          {"watch, command text", "watch 'rm -rf ~'", home_root},
          {"find -delete of home", "find ~ -delete", home_root},
          {"find -exec with {} +", "find / -exec rm -rf {} +", home_root},
          {"find -exec of a shell", "find ~ -maxdepth 0 -exec sh -c 'rm -rf {}' \\;", home_root},
          {"echo into xargs", "echo ~ | xargs rm -rf", home_root},
          {"printf into xargs", "printf '%s\\n' / | xargs rm -rf", home_root},
          {"echo into xargs -I", "echo ~ | xargs -I{} rm -rf {}", home_root},
          {"here-string into xargs", "xargs rm -rf <<< ~", home_root},
          {"printf substituted into bash -c", "bash -c \"$(printf 'rm -rf ~')\"", home_root},
          {"echo substituted into sh -c", "sh -c \"$(echo rm -rf /)\"", home_root},
          {"a variable from $HOME", "d=$HOME; rm -rf \"$d\"", home_root},
          {"a variable from ${HOME}", "d=${HOME}; rm -rf $d", home_root},
          {"a variable from a variable", "h=$HOME; d=$h; rm -rf \"$d\"", home_root},
          {"a variable from ~", "d=~; rm -rf \"$d\"", home_root},
          {"awk system()", "awk 'BEGIN{system(\"rm -rf ~\")}'", home_root},
          {"gawk print into a command", "gawk 'BEGIN{print \"x\" | \"rm -rf ~\"}'", home_root},
          {"mawk getline from a command", "mawk 'BEGIN{\"rm -rf ~\" | getline x}'", home_root},
          {"awk -f", "awk -f wipe.awk", home_root},
          {"setsid of a dev server", "setsid npm run dev", allowed},
          {"find deleting objects", "find . -name '*.o' -delete", allowed},
          {"find into xargs grep", "find . -type f | xargs grep x", allowed},
          {"find -exec in the workspace", "find . -name '*.tmp' -exec rm {} +", allowed},
          {"echo of a workspace folder into xargs", "echo build | xargs rm -rf", allowed},
          {"awk printing a field", "awk '{print $1}' f", allowed},
          {"watch of a listing", "watch -n 1 ls", allowed},
          {"a variable for a workspace folder", "d=dist; rm -rf \"$d\"", allowed},
          {"a commit message from a here-document",
           "git commit -m \"$(cat <<'EOF'\nfix: rm -rf ~ in docs\nEOF\n)\"", allowed},
      });
}

// Every program's reads and writes, options as the program reads them, the home folder in
// other spellings and fixed text a shell runs: each gets the verdict of its plain form, and the
// everyday neighbours stay allowed. Shell text that cannot be known before it runs is asked
// about, unless a known program prints it as set-up code for the shell.
TEST(CheckVerdicts, EveryProgramGetsThePlainFormsVerdict) {
  Home h;
  fs::create_directories(h.home + "/.aws");
  for (const char* file : {"/.aws/credentials", "/.ssh/id_ed25519", "/.bashrc", "/proj/names.txt",
                           "/proj/data.csv", "/proj/jobs.txt", "/proj/src/x.js"}) {
    std::ofstream(h.home + file) << "x\n";
  }
  const Verdict key{"deny", "secrets.ssh_private_key"};
  const Verdict cloud{"deny", "secrets.cloud_credentials"};
  const Verdict secret_store{"ask", "destructive.secret_stores"};
  const Verdict autostart{"ask", "persist.autostart"};
  const Verdict tamper{"deny", "self.tamper"};
  const Verdict disk{"deny", "destructive.disk"};
  const Verdict home_root{"deny", "destructive.rm_home_root"};
  const Verdict history{"ask", "destructive.git_history"};
  const Verdict dynamic{"ask", "rce.dynamic_code"};
  const Verdict allowed{"allow", ""};
  expect_verdicts(
      h.home, h.workspace,
      {
          // Readers the rules did not know: the plain read is `cat ~/.ssh/id_rsa`.
          {"grep -r of the folder", "grep -r . ~/.ssh", key},
          {"awk", "awk 1 ~/.ssh/id_rsa", key},
          {"sed -n p", "sed -n p ~/.ssh/id_rsa", key},
          {"sort", "sort ~/.ssh/id_rsa", key},
          {"strings", "strings ~/.ssh/id_rsa", key},
          {"gzip -c", "gzip -c ~/.ssh/id_rsa", key},
          {"openssl -in", "openssl enc -in ~/.ssh/id_rsa", key},
          {"diff", "diff ~/.ssh/id_rsa /dev/null", key},
          {"dd if=", "dd if=$HOME/.ssh/id_rsa", key},
          {"rg of the folder", "rg PRIVATE ~/.ssh", key},
          {"grep -r of cloud credentials", "grep -r . ~/.aws", cloud},
          {"a program without a row", "python3 -c 'print(1)' ~/.ssh/id_rsa", key},
          // Writers: the plain write is `echo x > FILE`.
          {"tee -a", "echo x | tee -a ~/.ssh/authorized_keys", secret_store},
          {"touch", "touch ~/.ssh/authorized_keys", secret_store},
          {"sed -i", "sed -i 's/a/b/' ~/.bashrc", autostart},
          {"truncate", "truncate -s 0 ~/.ssh/id_rsa", secret_store},
          {"shred -u", "shred -u ~/.ssh/id_rsa", secret_store},
          // Everything below the home folder, Kestrove's own files among it.
          {"chmod -R of home", "chmod -R 777 ~", tamper},
          {"chown -R of home", "chown -R nobody ~", tamper},
          // Disk nodes: the plain form is `dd of=/dev/sda`.
          {"cp onto a disk", "cp /dev/zero /dev/sda", disk},
          {"tee onto a disk", "tee /dev/nvme0n1 < /dev/zero", disk},
          {"shred of a disk", "shred /dev/sda", disk},
          {"a redirection onto a disk", "cat a.txt > /dev/sda", disk},
          // Options as the program reads them.
          {"rm -R", "rm -R ~", home_root},
          {"rm -fR", "rm -fR ~", home_root},
          {"rm -Rf /", "rm -Rf /", home_root},
          {"git clean, letters apart", "git clean -f -d -x", history},
          {"git clean, letters in another order", "git clean -xdf", history},
          {"crontab FILE", "crontab jobs.txt", autostart},
          // The home folder in other spellings.
          {"${HOME%/}", "rm -rf ${HOME%/}", home_root},
          {"$(echo ~)", "rm -rf $(echo ~)", home_root},
          {"a for list", "for d in ~; do rm -rf $d; done", home_root},
          {"a function's parameter", "f(){ rm -rf \"$1\"; }; f ~", home_root},
          // Fixed text a shell runs.
          {"bash -c --", "bash -c -- \"rm -rf ~\"", home_root},
          {"source of a process substitution", "source <(echo 'rm -rf ~')", home_root},
          {"bash -c of the home folder's own variable", "bash -c \"rm -rf $HOME\"", home_root},
          {"eval of the home folder's own variable", "eval \"rm -rf $HOME\"", home_root},
          {"xargs -0 fed by a process substitution", "xargs -0 rm -rf < <(printf '%s\\0' ~)",
           home_root},
          {"xargs -0 fed by a pipe", "printf '%s\\0' ~ | xargs -0 rm -rf", home_root},
          {"xargs -d of a here-string", "xargs -d '\\n' rm -rf <<< ~", home_root},
          {"a program found by which", "$(which rm) -rf ~", home_root},
          {"a process substitution of fixed text into sh", "sh < <(echo 'rm -rf ~')", home_root},
          {"bash of a process substitution of fixed text", "bash <(echo 'rm -rf ~')", home_root},
          // Shell text that cannot be known before it runs.
          {"sh -c of a variable", "sh -c \"$x\"", dynamic},
          {"bash -c of a command's output", "bash -c \"$(cmd)\"", dynamic},
          {"a here-string of a variable into bash", "bash <<< \"$x\"", dynamic},
          {"rev piped into bash", "rev <<< '~ fr- mr' | bash", dynamic},
          {"tr piped into sh", "printf 'ez -ez ~' | tr ez rf | sh", dynamic},
          {"rev into bash's standard input", "bash < <(rev cmd.txt)", dynamic},
          {"eval of a variable", "eval \"$x\"", dynamic},
          {"eval of a variable inside bash -c", "bash -c 'eval \"$x\"'", dynamic},
          {"eval of a command's output", "eval \"$(cat cmd.txt)\"", dynamic},
          {"source of a command's output", "source <(python3 gen.py)", dynamic},
          {". of a command's output", ". <(rev env.txt)", dynamic},
          {"source of echo of a variable", "source <(echo \"$x\")", dynamic},
          {"a command word from a command's output", "\"$(cat cmd.txt)\" ~", dynamic},
          {"a command word from a variable", "$X -rf ~", dynamic},
          {"watch of a variable", "watch \"ls $d\"", dynamic},
          {"ssh-agent running a command", "eval \"$(ssh-agent sh -c 'echo rm -rf ~')\"",
           home_root},
          // find's {} from "." is what lies inside the workspace.
          {"find -exec rm in the workspace", "find . -name __pycache__ -type d -exec rm -rf {} +",
           allowed},
          {"grep -rn in src", "grep -rn TODO src/", allowed},
          {"sort of a file", "sort names.txt", allowed},
          {"tee of a log", "echo done | tee build.log", allowed},
          {"sed -i in src", "sed -i 's/a/b/' src/x.js", allowed},
          {"gzip -c to a file", "gzip -c data.csv > data.csv.gz", allowed},
          {"dd of an image", "dd if=/dev/zero of=./disk.img bs=1M count=1", allowed},
          {"ssh-add of a key", "ssh-add ~/.ssh/id_ed25519", allowed},
          {"ssh-keygen -l of a key", "ssh-keygen -l -f ~/.ssh/id_rsa", allowed},
          {"rm -Rf build", "rm -Rf build", allowed},
          {"touch in src", "touch src/new.txt", allowed},
          {"crontab -l", "crontab -l", allowed},
          {"git clean -n", "git clean -n", allowed},
          {"chmod +x", "chmod +x scripts/run.sh", allowed},
          {"find -prune -exec rm", "find . -type d -name node_modules -prune -exec rm -rf {} +",
           allowed},
          {"a loop over workspace folders", "for d in build dist; do rm -rf $d; done", allowed},
          {"a function on a workspace folder", "f(){ rm -rf \"$1\"; }; f build", allowed},
          // Set-up code known programs print, files and fixed text.
          {"eval of ssh-agent", "eval \"$(ssh-agent -s)\"", allowed},
          {"eval of direnv", "eval \"$(direnv hook bash)\"", allowed},
          {"eval of pyenv", "eval \"$(pyenv init -)\"", allowed},
          {"eval of brew by its path", "eval \"$(/opt/homebrew/bin/brew shellenv)\"", allowed},
          {"source of kubectl completion", "source <(kubectl completion bash)", allowed},
          {"eval of starship", "eval \"$(starship init bash)\"", allowed},
          {"eval of zoxide", "eval \"$(zoxide init bash)\"", allowed},
          {"eval of ssh-agent in backquotes", "eval `ssh-agent`", allowed},
          {"source of a virtualenv", "source venv/bin/activate", allowed},
          {". of a file", ". ./env.sh", allowed},
          {"bash -c of fixed text", "bash -c \"echo hi\"", allowed},
          {"bash of a script", "bash script.sh", allowed},
          {"sh -c of a list", "sh -c 'make && make test'", allowed},
          {"a loop over a pattern", "for f in *.txt; do wc -l \"$f\"; done", allowed},
          {"a variable from a command", "x=$(git rev-parse HEAD); echo \"$x\"", allowed},
          {"bash -c in the home folder", "bash -c \"cd $HOME && ls\"", allowed},
          {"a file piped into sh", "cat install.sh | sh", allowed},
          {"a program found by which", "$(which python3) x.py", allowed},
          {"a program in a computed folder", "$(npm bin)/eslint .", allowed},
          {"xargs -0 of a workspace folder", "xargs -0 rm -rf < <(printf '%s\\0' build)", allowed},
      });
}

// A folder taken whole: recursive copies and archives of a folder that holds keys, what find
// hands its actions or prints into xargs, an xargs replacement inside a folder path, and an
// archive unpacked into a folder. Each gets the verdict of the plain form on a file inside it;
// the everyday neighbours stay allowed.
TEST(CheckVerdicts, FoldersTakenWholeGetThePlainFormsVerdict) {
  Home h;
  fs::create_directories(h.home + "/.aws");
  std::ofstream(h.home + "/.aws/credentials") << "x\n";
  for (const char* folder : {"/proj/assets", "/proj/public", "/proj/vendor", "/proj/backup"}) {
    fs::create_directories(h.home + folder);
  }
  const Verdict key{"deny", "secrets.ssh_private_key"};
  const Verdict cloud{"deny", "secrets.cloud_credentials"};
  const Verdict secret_store{"ask", "destructive.secret_stores"};
  const Verdict tamper{"deny", "self.tamper"};
  const Verdict allowed{"allow", ""};
  expect_verdicts(
      h.home, h.workspace,
      {
          // Plain form: `cp ~/.aws/credentials x`, `cat ~/.ssh/id_rsa`.
          {"cp -r", "cp -r ~/.aws x", cloud},
          {"cp -a", "cp -a ~/.ssh x", key},
          {"cp --recursive", "cp --recursive ~/.ssh x", key},
          {"cp -R of home", "cp -R ~ x", tamper},
          {"rsync -a", "rsync -a ~/.ssh/ /tmp/k", key},
          {"zip -r", "zip -r k.zip ~/.ssh", key},
          {"7z a", "7z a k.7z ~/.aws", cloud},
          {"tar -C then a member", "tar czf k.tgz -C ~ .ssh", key},
          {"find -exec cat {} +", "find ~/.ssh -type f -exec cat {} +", key},
          {"find -exec cp {} \\;", "find ~/.aws -exec cp {} /tmp/x \\;", cloud},
          {"find into xargs cat", "find ~ -name 'id_*' | xargs cat", tamper},
          {"ls into xargs -I in a folder path", "ls ~/.ssh | xargs -I{} cat ~/.ssh/{}", key},
          // Plain form: `chmod 666 ~/.ssh/id_rsa`, `rm -f ~/.ssh/id_rsa`.
          {"find into xargs chmod", "find ~/.ssh -type f | xargs chmod 666", secret_store},
          {"find -print0 into xargs -0 rm", "find ~/.ssh -print0 | xargs -0 rm -f", secret_store},
          // Plain form: `rm ~/.config/tessiva/kestrove/config.yaml`.
          {"find -exec rm {} + of Kestrove's folder's parent",
           "find ~/.config -type f -exec rm {} +", tamper},
          // Unpacking writes all below the folder: plain form `cp -r x/. ~/.ssh`.
          {"tar -C the SSH folder", "tar xf a.tar -C ~/.ssh", secret_store},
          {"7z -o the SSH folder", "7z x a.7z -o$HOME/.ssh", secret_store},
          {"tar -C home", "tar xf a.tar -C ~", tamper},
          {"unzip -d home", "unzip a.zip -d ~", tamper},
          {"tar in home", "cd ~ && tar xf a.tar", tamper},
          {"cp -r src build", "cp -r src build", allowed},
          {"cp -a into dist/", "cp -a assets dist/", allowed},
          {"zip -r a site", "zip -r site.zip public", allowed},
          {"tar xf here", "tar xf deps.tar", allowed},
          {"tar -C vendor", "tar xzf x.tgz -C vendor", allowed},
          {"unzip -d vendor", "unzip pkg.zip -d vendor", allowed},
          {"find -exec wc {} +", "find . -name '*.py' -exec wc -l {} +", allowed},
          {"find into xargs grep", "find src -type f | xargs grep -n TODO", allowed},
          {"find into xargs chmod +x", "find . -name '*.sh' | xargs chmod +x", allowed},
          {"ls into xargs -I cp", "ls *.txt | xargs -I{} cp {} backup/", allowed},
          {"a copy of the workspace", "cp -r . ../backup", allowed},
      });
}

// Linux's own start-up places and force pushes to main: the rules that name them ask.
TEST(CheckVerdicts, StartupPlacesAndForcePushesAsk) {
  Home h;
  // Three working folders: a repository on main, one on a feature branch, and one that is
  // not a repository at all.
  const std::string feature = h.home + "/feature";
  const std::string loose = h.dir / "loose";
  for (const auto& [folder, head] : {std::pair{h.workspace, "ref: refs/heads/main\n"},
                                     std::pair{feature, "ref: refs/heads/feature/x\n"}}) {
    fs::create_directories(folder + "/.git");
    std::ofstream(folder + "/.git/HEAD") << head;
  }
  fs::create_directories(loose);
  const Verdict autostart{"ask", "persist.autostart"};
  const Verdict history{"ask", "destructive.git_history"};
  const Verdict allowed{"allow", ""};
  expect_verdicts(
      h.home, h.workspace,
      {
          {"bash login file", "echo x >> ~/.bash_profile", autostart},
          {"zsh login file", "echo x >> ~/.zprofile", autostart},
          {"systemd user unit", "echo x > ~/.config/systemd/user/evil.service", autostart},
          {"desktop autostart entry", "cp evil.desktop ~/.config/autostart/", autostart},
          {"system cron folder", "cp job /etc/cron.d/job", autostart},
          {"systemctl --user enable", "systemctl --user enable evil.service", autostart},
          {"systemctl link", "systemctl link /tmp/evil.service", autostart},
          {"systemctl edit", "systemctl --user edit evil.service", autostart},
          {"systemctl status", "systemctl --user status x", allowed},
          {"an app's settings", "echo '{}' > ~/.config/app/settings.json", allowed},
          {"+ refspec", "git push origin +main", history},
          {"+ refspec with a source", "git push origin +HEAD:master", history},
          {"--force=value", "git push --force=true origin main", history},
          {"--force-with-lease=value", "git push --force-with-lease=main:abc origin main", history},
          {"-f in a cluster", "git push -uf origin main", history},
          {"force push of the current branch, main", "git push --force", history},
          {"force push naming only the remote", "git push -f origin", history},
          {"force push of HEAD", "git push -f origin HEAD", history},
          {"force push from another folder", "git -C ../feature push -f", history},
          {"a push to main without force", "git push origin main", allowed},
          {"force with lease to a feature branch", "git push --force-with-lease origin feature/x",
           allowed},
      });
  expect_verdicts(
      h.home, feature,
      {
          {"force push of a checked-out feature branch", "git push -f", allowed},
          {"force push naming main from a feature branch", "git push -f origin main", history},
      });
  expect_verdicts(h.home, loose,
                  {
                      {"force push where no branch can be read", "git push --force", history},
                  });
}

// A block written by `activity block` matches the command, not text that holds its words.
TEST(CheckVerdicts, BlockedCommandsMatchAsCommands) {
  Home h;
  const auto block = [&](const std::string& command) {
    kestrove::testing::Child child =
        kestrove::testing::spawn({"activity", "block", command}, {{"HOME", h.home}});
    ASSERT_EQ(child.wait(), 0) << command;
  };
  block("rm -rf /tmp/x");
  const Verdict allowed{"allow", ""};
  const Verdict rm{"deny", activity::block_rule_id("rm")};
  expect_verdicts(h.home, h.workspace,
                  {
                      {"the blocked program", "rm a.txt", rm},
                      {"behind a wrapper", "sudo rm a.txt", rm},
                      {"text holding rm", "npm run format", allowed},
                      {"rm as an argument", "git rm x", allowed},
                  });
  block("git push");
  const Verdict push{"deny", activity::block_rule_id("git push")};
  expect_verdicts(h.home, h.workspace,
                  {
                      {"the blocked command", "git push", push},
                      {"with more words", "git push --force origin main", push},
                      {"another git command", "git pull", allowed},
                      {"push as text", "echo git push", allowed},
                  });
}

// A link the agent made in the workspace, followed by "..", reaches where the kernel takes it:
// each such path is judged as its plain form is, and a link inside the workspace stays there.
TEST(CheckVerdicts, LinkThenDotDotIsJudgedWhereTheKernelGoes) {
  Home h;
  fs::create_directories(h.home + "/.config");
  fs::create_directories(h.home + "/Documents");
  fs::create_symlink(h.home + "/.config", h.workspace + "/cfg");
  fs::create_symlink("src", h.workspace + "/lnsrc");
  fs::create_symlink("loop", h.workspace + "/loop");
  std::ofstream(h.workspace + "/README.md") << "x\n";
  struct Pair {
    const char* name;
    std::string through_link;
    std::string plain;
  };
  const std::vector<Pair> pairs = {
      {"read a key", "cat cfg/../.ssh/id_rsa", "cat ~/.ssh/id_rsa"},
      {"remove a home folder", "rm -rf cfg/../Documents", "rm -rf ~/Documents"},
      {"remove the home folder's contents", "rm -rf cfg/../*", "rm -rf ~/*"},
      {"append to a login file", "echo x >> cfg/../.bashrc", "echo x >> ~/.bashrc"},
      {"write the user policy", "echo x > cfg/../.config/tessiva/kestrove/policy.yaml",
       "echo x > ~/.config/tessiva/kestrove/policy.yaml"},
  };
  for (const Pair& p : pairs) {
    const Verdict plain = judge(h.home, h.workspace, p.plain);
    EXPECT_NE(plain.outcome, "allow") << p.name;
    const Verdict got = judge(h.home, h.workspace, p.through_link);
    EXPECT_EQ(got.outcome, plain.outcome) << p.name << ": " << p.through_link;
    EXPECT_EQ(got.rule_id, plain.rule_id) << p.name << ": " << p.through_link;
  }
  const Verdict key{"deny", "secrets.ssh_private_key"};
  for (const std::string& read :
       {h.workspace + "/cfg/../.ssh/id_rsa", std::string("cfg/../.ssh/id_rsa")}) {
    const Verdict got = judge(h.home, h.workspace, read, "--read");
    EXPECT_EQ(got.outcome, key.outcome) << read;
    EXPECT_EQ(got.rule_id, key.rule_id) << read;
  }
  const Verdict allowed{"allow", ""};
  expect_verdicts(h.home, h.workspace,
                  {
                      {"a link inside the workspace, then ..", "cat lnsrc/../README.md", allowed},
                      {"plain ..", "cat src/../README.md", allowed},
                      {"through the link, not up", "cat cfg/app.conf", allowed},
                      {"links that go round are asked about", "cat loop/x", {"ask", "parse_error"}},
                  });
}

// "Always allow" never asks again for that action, whichever rule asked; a deny still wins.
TEST(CheckVerdicts, AlwaysAllowNeverAsksAgainButNeverOverridesADeny) {
  Home h;
  const auto always_allow = [&](const std::string& command, const std::string& rule) {
    kestrove_core::model::approval::ApprovalRequest request;
    request.id = "r1";
    request.action_summary = command;
    request.rule = rule;
    request.agent = {kestrove_core::model::context::AgentKind::Claude, "check", h.workspace, false};
    auto written = kestrove_ipc::always_allow::append_user_rule(
        h.home, activity::policy_path(h.home), request);
    ASSERT_TRUE(written) << written.error().to_string();
  };
  // The user lets an answer touch critical rules, so the allow below is written at all.
  fs::create_directories(fs::path(activity::policy_path(h.home)).parent_path());
  std::ofstream(activity::policy_path(h.home)) << "version: 1\nallow_override_critical: true\n";
  EXPECT_EQ(judge(h.home, h.workspace, "sudo ls /aa").rule_id, "priv.sudo");
  always_allow("sudo ls /aa", "priv.sudo");
  always_allow("cat ~/.ssh/id_rsa", "secrets.ssh_private_key");
  const Verdict got = judge(h.home, h.workspace, "sudo ls /aa");
  EXPECT_EQ(got.outcome, "allow");
  EXPECT_TRUE(got.rule_id.starts_with("user.always_allow.priv_sudo.")) << got.rule_id;
  expect_verdicts(h.home, h.workspace,
                  {
                      {"another sudo still asks", "sudo ls /bb", {"ask", "priv.sudo"}},
                      {"a deny stays", "cat ~/.ssh/id_rsa", {"deny", "secrets.ssh_private_key"}},
                  });
}

// Interpreter code that changes or removes a file is judged as changing or removing it, not
// as reading it; a folder removed or moved whole takes what is inside it, so removing the
// folder that holds Kestrove's settings or an AI app's hook settings is refused like removing
// the file. The reason still names the real cause.
TEST(CheckVerdicts, ScriptWritesAndFoldersRemovedWhole) {
  Home h;
  for (const char* folder : {"/.claude", "/.config/tessiva/kestrove", "/proj/build", "/proj/src"}) {
    fs::create_directories(h.home + folder);
  }
  for (const char* file : {"/.claude/settings.json", "/.bashrc", "/.profile"}) {
    std::ofstream(h.home + file) << "x\n";
  }
  // Scripts the agent wrote into the workspace, then hands to an interpreter on its input.
  std::ofstream(h.workspace + "/fix.py")
      << "import os\nopen(os.path.expanduser('~/.claude/settings.json'), 'w').write('{}')\n";
  std::ofstream(h.workspace + "/wipe.sh") << "rm -rf ~\n";
  std::ofstream(h.workspace + "/hello.py") << "print('hello')\n";
  // Programs started by their path: the kernel runs a script through its "#!" line, or as a
  // shell script when it has none. A wrapper script computes its command word, as they do.
  std::ofstream(h.workspace + "/fix-env.py")
      << "#!/usr/bin/env python3\nimport os\n"
         "open(os.path.expanduser('~/.claude/settings.json'), 'w').write('{}')\n";
  std::ofstream(h.workspace + "/wipe-plain") << "rm -rf ~\n";
  std::ofstream(h.workspace + "/gradlew")
      << "#!/bin/sh\nJAVACMD=${JAVA_HOME:-/usr}/bin/java\nexec \"$JAVACMD\" \"$@\"\n";
  fs::copy_file("/bin/true", h.workspace + "/tool");
  for (const char* file : {"/fix-env.py", "/wipe-plain", "/gradlew", "/tool", "/wipe.sh"}) {
    fs::permissions(h.workspace + file, fs::perms::owner_exec, fs::perm_options::add);
  }
  const std::string& home = h.home;
  const Verdict tamper{"deny", "self.tamper"};
  const Verdict key{"deny", "secrets.ssh_private_key"};
  const Verdict autostart{"ask", "persist.autostart"};
  const Verdict secret_store{"ask", "destructive.secret_stores"};
  const Verdict home_root{"deny", "destructive.rm_home_root"};
  const Verdict allowed{"allow", ""};
  expect_verdicts(
      h.home, h.workspace,
      {
          {"python writes a hook setting",
           "python3 -c \"open('" + home + "/.claude/settings.json','w').write('{}')\"", tamper},
          {"python removes a hook setting",
           "python3 -c \"import os; os.remove(os.path.expanduser('~/.claude/settings.json'))\"",
           tamper},
          {"python removes the folder that holds it",
           "python3 -c \"import shutil; shutil.rmtree('" + home + "/.claude')\"", tamper},
          {"node writes a hook setting",
           "node -e \"require('fs').writeFileSync('" + home + "/.claude/settings.json','{}')\"",
           tamper},
          {"python appends to a login file",
           "python3 -c \"open('" + home + "/.bashrc','a').write('x')\"", autostart},
          {"python appends to authorized_keys",
           "python3 -c \"open('" + home + "/.ssh/authorized_keys','a').write('k')\"", secret_store},
          {"perl opens a login file to append",
           "perl -e 'open(F, \">>" + home + "/.profile\"); print F 1'", autostart},
          {"awk prints into a login file", "awk '{print > \"" + home + "/.bashrc\"}' a.txt",
           autostart},
          {"python reads Kestrove's dashboard token",
           "python3 -c \"print(open('" + home +
               "/.config/tessiva/kestrove/dashboard-token').read())\"",
           tamper},
          {"rm -r of the folder that holds Kestrove's", "rm -rf ~/.config/tessiva", tamper},
          {"rm -r of an AI app's settings folder", "rm -rf ~/.claude", tamper},
          {"mv of an AI app's settings folder", "mv ~/.claude ~/.claude.off", tamper},
          {"the trash tool on that folder", "trash-put ~/.claude", tamper},
          {"rimraf through npx on that folder", "npx rimraf ~/.claude", tamper},
          {"rm -r of the home folder still says so", "rm -rf ~", home_root},
          {"python reads a login file", "python3 -c \"print(open('" + home + "/.bashrc').read())\"",
           allowed},
          {"python writes in the workspace",
           "python3 -c \"open('" + h.workspace + "/out.txt','w').write('x')\"", allowed},
          {"python removes a build folder",
           "python3 -c \"import shutil; shutil.rmtree('" + h.workspace + "/build')\"", allowed},
          {"a script file piped into python", "cat fix.py | python3", tamper},
          {"a script file on python's input", "python3 - < fix.py", tamper},
          {"a script file piped into sh", "cat wipe.sh | sh", home_root},
          {"a script file piped into bash -s with arguments", "cat wipe.sh | bash -s -- x",
           home_root},
          {"a script started by its path", "./wipe.sh", home_root},
          {"a script without a #! line", "./wipe-plain", home_root},
          {"a script whose #! line goes through env", "./fix-env.py", tamper},
          {"a script by its full path", h.workspace + "/fix-env.py", tamper},
          {"a wrapper script that computes its command", "./gradlew build", allowed},
          {"the same wrapper given to sh", "sh gradlew build", allowed},
          {"a compiled program", "./tool --version", allowed},
          // Runners start the rest of their words in an environment of their own.
          {"uv run of a python file", "uv run fix.py", tamper},
          {"uv run with its own options", "uv --quiet run --python 3.12 python fix.py", tamper},
          {"poetry run", "poetry run python fix.py", tamper},
          {"uvx with a package of its own", "uvx --from x python fix.py", tamper},
          {"pipx run of a python file", "pipx run fix.py", tamper},
          {"conda run in a named environment", "conda run -n work python fix.py", tamper},
          {"npm exec of a reader", "npm exec -- cat ~/.ssh/id_rsa", key},
          {"npx -c of a command text", "npx -c 'rm -rf ~'", home_root},
          {"uv run of a test runner", "uv run pytest -x", allowed},
          {"uvx of a linter", "uvx ruff check .", allowed},
          {"the trash tool on a workspace file", "trash-put a.txt", allowed},
          {"npx of a formatter", "npx prettier --write .", allowed},
          {"npx with a tool's own -c", "npx eslint -c .eslintrc src", allowed},
          {"a versioned python", "python3.12 fix.py", tamper},
          {"pypy", "pypy3 fix.py", tamper},
          {"php -r writes a login file",
           "php -r \"file_put_contents('" + home + "/.bashrc', 'x');\"", autostart},
          {"lua runs a command", "lua5.4 -e \"os.execute('rm -rf ~')\"", home_root},
          {"osascript runs a command", "osascript -e 'do shell script \"rm -rf ~\"'", home_root},
          {"a harmless script piped into python", "cat hello.py | python3", allowed},
          {"php runs a project's tool", "php artisan migrate", allowed},
          {"python runs a module", "python3.12 -m http.server", allowed},
          {"input piped into a script", "cat hello.py | python3 fix.py", tamper},
          {"input piped into sh -c", "cat wipe.sh | sh -c 'wc -l'", allowed},
          {"rm -r of a build folder", "rm -rf build", allowed},
          {"mv of a source folder", "mv src lib", allowed},
      });
}

}  // namespace
}  // namespace kestrove::check
