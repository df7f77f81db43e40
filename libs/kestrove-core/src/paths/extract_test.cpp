#include "kestrove_core/paths/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::paths::extract {
namespace {

// "path:access:program" per entry ("-" for no program), in order; "?" after a path whose
// folder is unknown, " -> " and the rules' path for a folder's contents; the access ends in
// "+" for a folder with all below it and in "~" when the program's use is guessed.
std::vector<std::string> extracted(std::string_view command, const FolderTest& is_folder = {}) {
  auto tree = shell::parse(command);
  EXPECT_TRUE(tree) << command << ": " << (tree ? "" : tree.error().to_string());
  std::vector<std::string> out;
  if (!tree) return out;
  for (const auto& p : extract_paths(*tree, is_folder)) {
    out.push_back(p.path + (p.unknown_folder ? "?" : "") +
                  (p.folder_contents ? " -> " + rule_path(p) : "") + ":" +
                  std::string(policy::schema::name(p.access)) + (p.below ? "+" : "") +
                  (p.guessed ? "~" : "") + ":" + p.program.value_or("-"));
  }
  return out;
}

TEST(ExtractPaths, Commands) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"echo hello world", {}},
      {"cat a.txt - b.txt", {"a.txt:read:cat", "b.txt:read:cat"}},
      {"./build.sh", {"./build.sh:exec:build.sh"}},
      {"/bin/rm x", {"/bin/rm:exec:rm", "x:delete:rm"}},
      {"head -n 5 f g", {"f:read:head", "g:read:head"}},
      {"base64 -w0 secret", {"secret:read:base64"}},
      {"ls -- -odd", {"-odd:read:ls"}},
      {"find . -name '*.py'", {".:read:find", "*.py:read:find"}},
      {"cp -r src1 src2 dst", {"src1:copy+:cp", "src2:copy+:cp", "dst:write+:cp"}},
      {"cp --backup a b", {"b:write:cp"}},
      {"mv only", {"only:write+:mv"}},
      {"zip -r out.zip d1 d2", {"out.zip:write:zip", "d1:read+:zip", "d2:read+:zip"}},
      {"zip out.zip d1", {"out.zip:write:zip", "d1:read:zip"}},
      {"xxd in out extra", {"in:read:xxd", "out:write:xxd"}},
      {"scp ~/.ssh/id_rsa host:/tmp/", {"~/.ssh/id_rsa:send:scp"}},
      {"scp host:/etc/hosts ./", {"./:write:scp"}},
      {"scp a b", {"a:copy:scp", "b:write:scp"}},
      {"rsync -e ssh local host:dst", {"local:send:rsync"}},
      {"rsync host:", {"host::write:rsync"}},
      {"rm http://x/y host:path", {"host:path:delete:rm"}},
      {"cat a:b/../x > c:d", {"a:b/../x:read:cat", "c:d:write:-"}},
      {"find . -name '*.log' -fprint found.txt",
       {"found.txt:write:find", ".:read:find", "*.log:read:find"}},
      {"find . -fprintf ~/.bashrc '%p' -fls l -fprint0 z",
       {"~/.bashrc:write:find", "l:write:find", "z:write:find", ".:read:find", "%p:read:find"}},
      {"tar czf out.tgz dir1 dir2", {"out.tgz:write:tar", "dir1:read+:tar", "dir2:read+:tar"}},
      {"tar -xzf in.tgz -C out", {"out:write+:tar", "in.tgz:read:tar"}},
      {"tar cf - dir", {"dir:read+:tar"}},
      {"tar -x --verbose -f a.tar", {".:write+:tar", "a.tar:read:tar"}},
      {"tar --file=x.tar -t", {"x.tar:read:tar"}},
      {"tar -cfarch.tar m", {"arch.tar:write:tar", "m:read+:tar"}},
      {"tar tf list.tar member", {"list.tar:read:tar"}},
      {"tar -c -- -f", {"-f:read+:tar"}},
      {"curl -T file https://x", {"file:send:curl"}},
      {"curl -F 'f=@doc.pdf;type=application/pdf' https://x", {"doc.pdf:send:curl"}},
      {"curl -d @payload.json https://x", {"payload.json:send:curl"}},
      {"curl --data plain https://x", {}},
      {"curl --weird @x https://x", {"x:send:curl"}},
      {"curl -K cfg https://x", {"cfg:read:curl"}},
      {"curl -T - https://x", {}},
      {"curl -Tup.bin --upload-file=two https://x", {"up.bin:send:curl", "two:send:curl"}},
      {"curl --form=a=@f1 -Fb=@f2 -o out https://x",
       {"f1:send:curl", "f2:send:curl", "out:write:curl"}},
      {"curl -d@p.json -sd@q.json --data=@r.json --data-binary @s https://x",
       {"p.json:send:curl", "q.json:send:curl", "r.json:send:curl", "s:send:curl"}},
      {"curl --data-urlencode k@f1 --data-urlencode @f2 --data-urlencode k=v@x https://x",
       {"f1:send:curl", "f2:send:curl"}},
      {"curl -F 'a=<f1' --json @f2 --data-raw @f3 -d '{\"a\":1}' https://x",
       {"f1:send:curl", "f2:send:curl"}},
      {"curl -H @h.txt --header=@i.txt -o out.html https://x",
       {"h.txt:send:curl", "i.txt:send:curl", "out.html:write:curl"}},
      // What curl writes: the download by name or by the address's last part, the headers,
      // the cookie jar.
      {"curl -sSLo a.bin --dump-header=h.txt -c jar https://x/p",
       {"a.bin:write:curl", "h.txt:write:curl", "jar:write:curl"}},
      {"curl -fsO https://x/d/file.tgz?v=1", {"file.tgz:write:curl"}},
      {"curl -O https://x", {}},
      // Members named for unpacking are written by name.
      {"tar -xf a.tar -C out x.txt", {"out:write+:tar", "out/x.txt:write:tar", "a.tar:read:tar"}},
      // Inner commands come first; a dynamic word is reported as written.
      {"cat $(cat inner) outer", {"inner:read:cat", "$(cat inner):read:cat", "outer:read:cat"}},
      // No row: a program of another name may do anything with what it is given.
      {"Cat x", {"x:read~:Cat", "x:write~:Cat"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command), c.want) << c.command;
}

// Each program's operands and options as the program itself reads them.
// Python's web server sends every file below the folder it serves; other Python runs are
// guessed as before.
TEST(ExtractPaths, ServedFolders) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"python3 -m http.server 8000", {".:send+:python3"}},
      {"python3 -m http.server --directory ~ 8000", {"~:send+:python3"}},
      {"python3 -m http.server --dir=/srv -b 127.0.0.1", {"/srv:send+:python3"}},
      {"python3.12 -u -mhttp.server -d /srv", {"/srv:send+:python3.12"}},
      {"python3 -Bm http.server -d/srv", {"/srv:send+:python3"}},
      {"python -m SimpleHTTPServer 8000", {".:send+:python"}},
      {"cd ~ && python3 -m http.server", {"~/.:send+:python3"}},
      {"python3 -m pip install x",
       {"pip:read~:python3", "pip:write~:python3", "install:read~:python3",
        "install:write~:python3", "x:read~:python3", "x:write~:python3"}},
      {"python3 -c 'import http.server' -m http.server",
       {"import http.server:read~:python3", "import http.server:write~:python3",
        "http.server:read~:python3", "http.server:write~:python3"}},
      {"python3 serve.py -m http.server",
       {"serve.py:read~:python3", "serve.py:write~:python3", "http.server:read~:python3",
        "http.server:write~:python3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command), c.want) << c.command;
}

TEST(ExtractPaths, ProgramTable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      // Readers: the pattern or script is not a file, unless an option gave it.
      {"grep -r . ~/.ssh", {"~/.ssh:read+:grep"}},
      {"grep -rn TODO src/", {"src/:read+:grep"}},
      {"grep -e x -f pats a", {"pats:read:grep", "a:read:grep"}},
      {"grep --reg=x a", {"a:read:grep"}},
      {"grep -A3 x a", {"a:read:grep"}},
      {"rg key ~/.aws", {"~/.aws:read+:rg"}},
      {"awk 1 k", {"k:read:awk"}},
      {"awk -F: -f prog.awk k", {"prog.awk:read:awk", "k:read:awk"}},
      {"sed -n p k", {"k:read:sed"}},
      {"sort -o out.txt names.txt", {"out.txt:write:sort", "names.txt:read:sort"}},
      {"sort --outp=o n", {"o:write:sort", "n:read:sort"}},
      {"head -n5 a", {"a:read:head"}},
      {"diff -ru a b", {"a:read+:diff", "b:read+:diff"}},
      {"uniq in out", {"in:read:uniq", "out:write:uniq"}},
      {"strings k", {"k:read:strings"}},
      {"openssl enc -d -in k -out o", {"k:read:openssl", "o:write:openssl"}},
      {"gzip -c data.csv", {"data.csv:read:gzip", "data.csv:write:gzip"}},
      {"dd if=/dev/zero of=./disk.img bs=1M", {"/dev/zero:read:dd", "./disk.img:write:dd"}},
      // Edits in place, bundles and attached values as sed and perl take them.
      {"sed -i 's/a/b/' x.js", {"x.js:read:sed", "x.js:write:sed"}},
      {"sed -ie 's/a/b/' x", {"x:read:sed", "x:write:sed"}},
      {"sed -i.bak -e s/a/b/ x", {"x:read:sed", "x:write:sed"}},
      {"perl -pi -e 's/a/b/' x", {"x:read:perl", "x:write:perl"}},
      {"perl -lne print k", {"k:read:perl"}},
      // Writers.
      {"tee -a a b", {"a:write:tee", "b:write:tee"}},
      {"truncate -s 0 k", {"k:write:truncate"}},
      {"touch -d yesterday -r ref f", {"ref:read:touch", "f:write:touch"}},
      {"shred -u k", {"k:write:shred"}},
      {"chmod -R 777 ~", {"~:write+:chmod"}},
      {"chmod -w f", {"f:write:chmod"}},
      {"chmod --reference=r f", {"r:read:chmod", "f:write:chmod"}},
      {"chown -R nobody ~", {"~:write+:chown"}},
      {"chattr -i f", {"f:write:chattr"}},
      {"vim -c wq f", {"f:read:vim", "f:write:vim"}},
      {"mkdir -p a/b", {"a/b:write:mkdir"}},
      // Keys used only to sign in, and programs that name no file.
      {"ssh -i ~/.ssh/id_rsa host ls", {}},
      {"ssh-add ~/.ssh/id_ed25519", {}},
      {"ssh-keygen -l -f k", {}},
      {"ssh-keygen -t ed25519 -f k", {"k:write:ssh-keygen"}},
      {"git -c core.sshCommand='ssh -i k' fetch", {"fetch:read~:git", "fetch:write~:git"}},
      {"echo ~/.ssh/id_rsa", {}},
      {"test -f k", {}},
      // crontab FILE installs it.
      {"crontab jobs", {"jobs:read:crontab", "/var/spool/cron/crontabs:write:crontab"}},
      {"crontab -l", {}},
      {"crontab -u bob -r", {}},
      // No row: every word, and the value of NAME=VALUE, read and written.
      {"python3 up.py --key=k",
       {"up.py:read~:python3", "up.py:write~:python3", "k:read~:python3", "k:write~:python3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command), c.want) << c.command;
}

// Loops over fixed words and calls with fixed arguments give their values; past a bound on
// how often bodies are lowered again the values stay unknown rather than grow without end.
TEST(ExtractPaths, LoopsAndCallsWithKnownValues) {
  using V = std::vector<std::string>;
  EXPECT_EQ(extracted("for d in a ~; do rm -rf $d; done"), (V{"a:delete+:rm", "~:delete+:rm"}));
  EXPECT_EQ(extracted("f(){ rm -rf \"$1\"; }; f ~"),
            (V{"_:delete+:rm", "~:read~:f", "~:write~:f", "~:delete+:rm"}));
  EXPECT_EQ(extracted("for d in $(ls); do rm -rf $d; done"), (V{"$d:delete+:rm"}));
  std::string chain;
  for (int i = 0; i < 30; ++i) {
    chain += "f" + std::to_string(i) + "(){ f" + std::to_string(i + 1) + " \"$1\"; f" +
             std::to_string(i + 1) + " \"$1\"; }; ";
  }
  chain += "f30(){ rm -rf \"$1\"; }; f0 ~";
  const std::vector<std::string> found = extracted(chain);
  EXPECT_LT(found.size(), 400u);
  EXPECT_NE(std::find(found.begin(), found.end(), "~:delete+:rm"), found.end());
}

TEST(ExtractPaths, Redirections) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"cmd <> f", {"f:read:-", "f:write:-"}},
      {"cmd 2>&1", {}},
      {"cat <<EOF\nbody\nEOF", {}},
      {"cmd > -", {}},
      {"cmd > /dev/null", {"/dev/null:write:-"}},
      {"cmd < in >> log &> both", {"in:read:-", "log:write:-", "both:write:-"}},
      {"cat a > b", {"a:read:cat", "b:write:-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command), c.want) << c.command;
}

TEST(ExtractPaths, WritesIntoFolders) {
  using V = std::vector<std::string>;
  // Only "dir" exists as a folder here, as the command names it.
  const FolderTest is_folder = [](std::string_view p) { return p == "dir" || p == "sub/dir"; };
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"cp -r src1 src2 dst/",
       {"src1:copy+:cp", "src2:copy+:cp", "dst/:write:cp", "dst/src1:write+:cp",
        "dst/src2:write+:cp"}},
      {"cp evil.plist ~/Library/LaunchAgents/",
       {"evil.plist:copy:cp", "~/Library/LaunchAgents/:write:cp",
        "~/Library/LaunchAgents/evil.plist:write:cp"}},
      {"mv a/b.txt dir",
       {"a/b.txt:copy+:mv", "a/b.txt:delete+:mv", "dir:write:mv", "dir/b.txt:write+:mv"}},
      {"mv a.txt b.txt", {"a.txt:copy+:mv", "a.txt:delete+:mv", "b.txt:write+:mv"}},
      {"cd sub && cp x dir", {"sub/x:copy:cp", "sub/dir:write:cp", "sub/dir/x:write:cp"}},
      {"cp --target-directory=out a b",
       {"a:copy:cp", "b:copy:cp", "out:write:cp", "out/a:write:cp", "out/b:write:cp"}},
      {"cp -vt out a", {"a:copy:cp", "out:write:cp", "out/a:write:cp"}},
      {"ln -s -t out ../lib.so", {"../lib.so:copy:ln", "out:write:ln", "out/lib.so:write:ln"}},
      {"install -m 644 a.plist /Library/LaunchDaemons/",
       {"a.plist:copy:install", "/Library/LaunchDaemons/:write:install",
        "/Library/LaunchDaemons/a.plist:write:install"}},
      {"install -d d1 d2", {"d1:write:install", "d2:write:install"}},
      {"rsync -a src/ f.txt host:x dst/",
       {"src/:copy+:rsync", "f.txt:copy+:rsync", "dst/:write:rsync", "dst/* -> dst:write+:rsync",
        "dst/f.txt:write+:rsync", "dst/x:write+:rsync"}},
      {"scp a dst/", {"a:copy:scp", "dst/:write:scp"}},
      // A source without a name of its own puts what is in it into the folder itself.
      {"cp -r . dst/", {".:copy+:cp", "dst/:write:cp", "dst/:write+:cp"}},
      {"cp . dst/", {".:copy:cp", "dst/:write:cp"}},
      {"cp -r src/. dir", {"src/.:copy+:cp", "dir:write:cp", "dir:write+:cp"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command, is_folder), c.want) << c.command;
}

// Folders taken with everything below them: recursive copies and archives of a folder, an
// archive unpacked into one, and the words find and xargs fill in from a start folder.
TEST(ExtractPaths, FoldersTakenWhole) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"cp -a ~/.ssh x", {"~/.ssh:copy+:cp", "x:write+:cp"}},
      {"cp --arch ~/.ssh x", {"~/.ssh:copy+:cp", "x:write+:cp"}},
      {"cp -Rv d x", {"d:copy+:cp", "x:write+:cp"}},
      {"cp -t out -r d", {"d:copy+:cp", "out:write:cp", "out/d:write+:cp"}},
      {"cp d x", {"d:copy:cp", "x:write:cp"}},
      {"zip -qr k.zip ~/.aws", {"k.zip:write:zip", "~/.aws:read+:zip"}},
      {"scp -rp ~/.ssh host:x", {"~/.ssh:send+:scp"}},
      {"rsync -avz ~/.ssh/ /tmp/k", {"~/.ssh/:copy+:rsync", "/tmp/k:write+:rsync"}},
      {"7z a k.7z ~/.ssh", {"k.7z:write:7z", "~/.ssh:read+:7z"}},
      {"7z x a.7z -ovendor", {"a.7z:read:7z", "vendor:write+:7z"}},
      {"7z x a.7z", {"a.7z:read:7z", ".:write+:7z"}},
      {"7z l a.7z", {"a.7z:read:7z"}},
      // Unpacking writes all below its folder, the one it runs in when none is named.
      {"tar xf a.tar -C ~", {"~:write+:tar", "a.tar:read:tar"}},
      {"tar -xC out -f a.tar", {"out:write+:tar", "a.tar:read:tar"}},
      {"tar xfC a.tar out", {"out:write+:tar", "a.tar:read:tar"}},
      {"tar --extract --file=a.tar --directory=out", {"out:write+:tar", "a.tar:read:tar"}},
      {"tar xOf a.tar", {"a.tar:read:tar"}},
      {"tar tvf a.tar", {"a.tar:read:tar"}},
      // Members are taken in the -C folder in force when they are named.
      {"tar czf k.tgz -C ~ .ssh", {"k.tgz:write:tar", "~:read:tar", "~/.ssh:read+:tar"}},
      {"tar cf a.tar --exclude x d", {"a.tar:write:tar", "d:read+:tar"}},
      {"unzip a.zip -d ~", {"a.zip:read:unzip", "~:write+:unzip"}},
      {"unzip -qd out a.zip", {"a.zip:read:unzip", "out:write+:unzip"}},
      {"unzip -o a.zip member", {"a.zip:read:unzip", ".:write+:unzip"}},
      {"unzip -l a.zip", {"a.zip:read:unzip"}},
      {"unzip -p a.zip f", {"a.zip:read:unzip"}},
      // find's {} and what find prints stand for all below each start folder, for whatever
      // program gets them.
      {"find ~/.ssh -exec cat {} +",
       {"~/.ssh:read:find", "cat:read:find", "{}:read:find", "+:read:find", "~/.ssh:read+:cat"}},
      {"find . -exec dd if={} \\;",
       {".:read:find", "dd:read:find", "if={}:read:find", ";:read:find", "./* -> .:read+:dd"}},
      {"find ~/.ssh -type f | xargs chmod 666",
       {"~/.ssh:read:find", "f:read:find", "~/.ssh:write+:chmod"}},
      {"find ~ -print0 | xargs -0 rm -f", {"~:read:find", "~:delete+:rm"}},
      // A recursive delete of them is the plain recursive delete of the folder.
      {"find ~ -delete", {"~:read:find", "~:delete+:rm"}},
      {"find a b | xargs -I{} cp {} backup/",
       {"a:read:find", "b:read:find", "a:copy+:cp", "b:copy+:cp", "backup/:write:cp",
        "backup/a:write:cp", "backup/b:write:cp"}},
      {"find ~ | xargs -a list cat", {"~:read:find"}},
      // An xargs replacement after a folder in a path: whatever lies below that folder.
      {"ls ~/.ssh | xargs -I{} cat ~/.ssh/{}", {"~/.ssh:read:ls", "~/.ssh/* -> ~/.ssh:read+:cat"}},
      {"ls | xargs -I{} cat {}", {"{}:read:cat"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command), c.want) << c.command;
}

// What a program deletes besides rm, with "**" after a delete of all below the path: what an
// archiver packed and was told to remove, a compressor's replaced input, find's deletes.
TEST(ExtractPaths, DeletesByOtherPrograms) {
  using V = std::vector<std::string>;
  const auto deletes = [](std::string_view command) {
    auto tree = shell::parse(command);
    V out;
    if (!tree) return out;
    for (const auto& p : extract_paths(*tree)) {
      if (p.access == Access::Delete) out.push_back(rule_path(p) + (p.recursive ? "**" : ""));
    }
    return out;
  };
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"rm -r a b", {"a**", "b**"}},
      {"rm a", {"a"}},
      {"mv a b", {"a"}},
      {"find ~ -delete", {"~**"}},
      {"tar --remove-files -czf x.tgz ~ -C /srv d", {"~**", "/srv/d**"}},
      {"tar --remove -cf x.tar f", {"f**"}},
      {"tar czf x.tgz d", {}},
      {"zip -m x.zip f", {"f"}},
      {"zip -rm x.zip d", {"d**"}},
      {"zip --move -b /tmp x.zip f", {"f"}},
      {"zip -b /m x.zip f", {}},
      {"7z a -sdel x.7z d", {"d**"}},
      {"7z a -SDEL x.7z d", {"d**"}},
      {"7z a x.7z d", {}},
      {"gzip log.txt", {"log.txt"}},
      {"xz -d a.xz", {"a.xz"}},
      {"gzip -k log.txt", {}},
      {"gzip -c log.txt", {}},
      {"gzip --stdout log.txt", {}},
      {"bzip2 -t a.bz2", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(deletes(c.command), c.want) << c.command;
}

TEST(ExtractPaths, FolderChanges) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"cd ~ && rm -rf .", {"~/.:delete+:rm"}},
      {"cd / && rm -rf *", {"/* -> /:delete+:rm"}},
      {"cd ~ && rm -rf *", {"~/* -> ~:delete+:rm"}},
      {"rm -rf * '*'", {"* -> .:delete+:rm", "* -> .:delete+:rm"}},
      {"ls *", {"*:read:ls"}},
      {"cd .. && rm -rf proj", {"../proj:delete+:rm"}},
      {"pushd ~ && rm -rf .", {"~/.:delete+:rm"}},
      {"cd && rm -rf x", {"~/x:delete+:rm"}},
      {"cd $HOME/a; cd b; cat c > d", {"$HOME/a/b/c:read:cat", "$HOME/a/b/d:write:-"}},
      {"cd -P /tmp -- ; rm x", {"x?:delete:rm"}},
      {"cd build && rm -rf out /abs ~/h",
       {"build/out:delete+:rm", "/abs:delete+:rm", "~/h:delete+:rm"}},
      // A redirect is opened before its command moves.
      {"cd / > log; rm x", {"/x:delete:rm", "log:write:-"}},
      {"builtin cd /; eval 'rm x'", {"/x:delete:rm"}},
      // Folders the words do not tell.
      {"cd - && rm -rf .", {".?:delete+:rm"}},
      {"cd \"$X\" && rm -rf . /abs", {".?:delete+:rm", "/abs:delete+:rm"}},
      {"cd a b; rm x", {"x?:delete:rm"}},
      {"pushd; rm x", {"x?:delete:rm"}},
      {"pushd -n /; rm x", {"x:delete:rm"}},
      {"popd; rm x", {"x?:delete:rm"}},
      {"(cd /); rm -rf x", {"x?:delete+:rm"}},
      {"(cd / && rm -rf x)", {"/x:delete+:rm"}},
      {"cd / | cat; rm x", {"x?:delete:rm"}},
      {"if true; then cd /; fi; rm x", {"x?:delete:rm"}},
      {"sudo cd /; rm x", {"x?:delete:rm"}},
      // A shell of its own: its folder changes last only inside it.
      {"bash -c 'cd ~ && rm -rf .'", {"~/.:delete+:rm"}},
      {"bash -c 'cd ~'; rm -rf x", {"x:delete+:rm"}},
      // A wrapper's folder counts for the command it runs, not for its redirections or after.
      {"env -C ~/.ssh cat id_rsa", {"~/.ssh/id_rsa:read:cat"}},
      {"env -i --chdir=$HOME/.aws cat credentials", {"$HOME/.aws/credentials:read:cat"}},
      {"env -u X -C sub cat a > log; rm x", {"sub/a:read:cat", "x:delete:rm", "log:write:-"}},
      {"unshare --wd /dev dd if=/dev/zero of=sda", {"/dev/zero:read:dd", "/dev/sda:write:dd"}},
      {"sudo -D / rm -rf x", {"/x:delete+:rm"}},
      {"cd a && env -C b env -C c cat x", {"a/b/c/x:read:cat"}},
      {"env -C \"$X\" cat x", {"x?:read:cat"}},
      {"env -C ~ bash -c 'cd .ssh && cat id_rsa'", {"~/.ssh/id_rsa:read:cat"}},
      {"env -C ~ find . -delete", {"~/.:read:find", "~/./* -> ~/.:delete+:rm"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted(c.command), c.want) << c.command;
}

TEST(ExtractPaths, Helpers) {
  EXPECT_TRUE(is_remote("scp://h/x"));
  EXPECT_TRUE(is_remote("rsync://h"));
  EXPECT_TRUE(is_remote("host:path"));
  EXPECT_FALSE(is_remote("host:"));
  EXPECT_FALSE(is_remote(":path"));
  EXPECT_FALSE(is_remote("./a:b"));
  EXPECT_FALSE(is_remote("plain"));
  EXPECT_FALSE(is_local_file(""));
  EXPECT_FALSE(is_local_file("-"));
  EXPECT_FALSE(is_local_file("file:///etc/passwd"));
  EXPECT_TRUE(is_local_file("x"));
  EXPECT_TRUE(is_local_file("/a:b"));
  EXPECT_TRUE(is_local_file("a:b/../x"));
  EXPECT_EQ(form_file("name=@file;type=text/plain"), "file");
  EXPECT_EQ(form_file("name=@-"), std::nullopt);
  EXPECT_EQ(form_file("name=value"), std::nullopt);
  const std::string_view args[] = {"-n", "5", "--lines=3", "-", "--", "-x"};
  const std::string_view opts[] = {"-n", "--lines"};
  EXPECT_EQ(simple_positionals(args, opts), (std::vector<std::string_view>{"-", "-x"}));
}

}  // namespace
}  // namespace kestrove_core::paths::extract

namespace kestrove_core::paths::extract {
namespace {

// Files the shell's own builtins read and write, and which paths hold a value nobody knows
// before the command runs ("!" after such a path).
TEST(ExtractPaths, BuiltinFilesAndUnknownValues) {
  const auto marked = [](std::string_view command) {
    std::vector<std::string> out;
    auto tree = shell::parse(command);
    EXPECT_TRUE(tree) << command;
    if (!tree) return out;
    for (const auto& p : extract_paths(*tree)) {
      out.push_back(p.path + (p.unknown_value ? "!" : "") + ":" +
                    std::string(policy::schema::name(p.access)));
    }
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
  } cases[] = {
      {"date -f dates.txt +%s", {"dates.txt:read"}},
      {"date --file=dates.txt", {"dates.txt:read"}},
      {"date -d 'next day' +%F", {}},
      {"history -r h.txt", {"h.txt:read"}},
      {"history -n -- h.txt", {"h.txt:read"}},
      {"history -a h.txt", {"h.txt:write"}},
      {"history -w h.txt", {"h.txt:write"}},
      {"history -s 'echo hi > x'", {}},
      {"history -d 3", {}},
      {"rm -f \"$x\"", {"$x!:delete"}},
      {"rm -f \"$HOME/a\" \"${PWD}/b\"", {"$HOME/a:delete", "$PWD/b:delete"}},
      {"rm -f \"$HOME/$x\"", {"$HOME/$x!:delete"}},
      {"rm -f '$x'", {"$x:delete"}},
      {"rm -f $(cat list)", {"list:read", "$(cat list)!:delete"}},
      {"echo > \"$f\"", {"$f!:write"}},
      {"echo > 'a$'", {"a$:write"}},
      {"cp --target-directory=$d a", {"a:copy", "$d!:write", "$d/a:write"}},
  };
  for (const Case& c : cases) EXPECT_EQ(marked(c.command), c.want) << c.command;
  EXPECT_EQ(unknown_value_at("cost: 5$"), std::string_view::npos);
  EXPECT_EQ(unknown_value_at("$HOME/`id`"), 6u);
  EXPECT_EQ(unknown_value_at("${HOMEDIR}/x"), 0u);
  EXPECT_EQ(unknown_value_at("$USERS"), 0u);
}

}  // namespace
}  // namespace kestrove_core::paths::extract
