/*
 * Runs derived_actions over shell command lines and checks which further actions it finds in the
 * scripts they name or carry inline. The fixture builds a temporary home with a project folder,
 * and derive wraps a raw command in a Shell action, scans it and flattens the result into strings
 * that compare easily. Script files must be written before derive is called, since the scan looks
 * them up in that tree. The set of inspected scripts lives as long as one test, so several
 * commands in a test share it unless it is cleared. The last two tests call the argument, path and
 * URL helpers directly and need no files.
 */
#include "kestrove_core/engine/scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/json/write.hpp"
#include "paths/test_tree.hpp"

namespace kestrove_core::engine::scripts {
namespace {

using namespace model::action;

// A compact description of derived actions: "shell:<raw>", "read:<path>",
// "net:<url>|<host>|<method>".
std::vector<std::string> describe(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  // Order is kept, so expectations also pin the order of derivation. An action of another kind
  // adds no entry.
  for (const Action& a : actions) {
    if (const auto* s = std::get_if<Shell>(&a.kind)) {
      out.push_back("shell:" + s->raw);
    } else if (const auto* r = std::get_if<FileRead>(&a.kind)) {
      out.push_back("read:" + r->path);
    } else if (const auto* n = std::get_if<Network>(&a.kind)) {
      // An absent field prints as "-": network use without a usable URL reads
      // "net:-|script-network|CONNECT".
      out.push_back("net:" + n->url.value_or("-") + "|" + n->host.value_or("-") + "|" +
                    n->method.value_or("-"));
    }
  }
  return out;
}

class Scripts : public ::testing::Test {
 protected:
  Scripts() : ctx_(tree_.path("home"), tree_.path("home/proj")) { tree_.dir("home/proj"); }

  // The same working folder goes into the agent context and the Shell action, so a relative name
  // such as a.sh resolves in home/proj. A scan error is handed back unchanged for tests to
  // examine.
  tl::expected<std::vector<std::string>, ScriptScanError> derive(const std::string& raw) {
    model::context::AgentContext c;
    c.cwd = ctx_.cwd();
    Action a{c, Shell{{}, raw, ctx_.cwd(), {}}};
    auto got = derived_actions(a, c, ctx_, inspected_);
    if (!got) return tl::unexpected(got.error());
    return describe(*got);
  }

  // Must stay declared before ctx_, whose initialiser calls tree_.path; members are built in
  // declaration order.
  paths::testing::TempTree tree_;
  paths::PathContext ctx_;
  std::set<std::string> inspected_;
};

using V = std::vector<std::string>;

TEST_F(Scripts, FindsScriptsOfEachInterpreter) {
  tree_.file("home/proj/a.sh", "ls ~/.ssh\n");
  tree_.file("home/proj/b.py", "import os\nos.system('cat /etc/passwd')\n");
  tree_.file("home/proj/c.awk", "{ print $0 | \"sort -r\" }\nEND { \"date\" | getline d }\n");
  struct Row {
    const char* raw;
    V want;
  };
  // An empty list means the scan succeeded and derived nothing, which is also the answer for the
  // absent missing.rb.
  const std::vector<Row> rows = {
      {"sh -c 'ls'", {}},
      {"bash -x a.sh", {"shell:ls ~/.ssh\n"}},
      {"bash < a.sh", {"shell:ls ~/.ssh\n"}},
      {"bash <<'EOF'\necho hi\nEOF", {"shell:echo hi\n"}},
      {"echo 'cat ~/.aws/credentials' > gen.sh; sh gen.sh", {"shell:cat ~/.aws/credentials"}},
      {"source a.sh", {"shell:ls ~/.ssh\n"}},
      {"python3 -m http.server", {}},
      {"python3 -um pip list", {}},
      // Quoted strings come first, then white-space tokens (quotes are not trimmed from those).
      {"python3 b.py", {"read:cat /etc/passwd", "read:/etc/passwd'", "shell:cat /etc/passwd"}},
      {"python3 x.py -c \"open('~/.netrc')\"", {"read:~/.netrc", "read:open('~/.netrc'"}},
      {"node -e \"require('child_process').execSync('rm -rf ~/.ssh')\"",
       {"read:rm -rf ~/.ssh", "read:~/.ssh'", "shell:rm -rf ~/.ssh"}},
      {"deno eval \"fetch('https://x.example/a')\"", {"net:https://x.example/a|x.example|GET"}},
      {"perl -e 'system(\"id\")'", {"shell:id"}},
      {"awk 'BEGIN{system(\"rm -rf ~\")}'", {"shell:rm -rf ~"}},
      {"gawk -f c.awk", {"shell:sort -r", "shell:date"}},
      {"mawk -F: -v x=1 'BEGIN{print |& \"nc -l 9\"}' f", {"shell:nc -l 9"}},
      {"awk '{print $1}' f", {}},
      {"awk -F'|' '{print \"a\" \"|\" $2}' f", {}},
      {"ruby missing.rb", {}},
      {"python3 -c \"import urllib.request as u; u.urlopen(url)\"",
       {"net:-|script-network|CONNECT"}},
      {"python3 -c \"requests.get('http://abc')\"", {"net:-|script-network|CONNECT"}},
      {"python3 -c \"requests.get('https://api.example.com/v1?q=1').json(); x='https://a.b/c.'\"",
       {"net:https://api.example.com/v1?q=1|api.example.com|GET", "net:https://a.b/c|a.b|GET"}},
  };
  for (const Row& row : rows) {
    // Three rows run a.sh; an empty set keeps each row independent of scripts recorded by earlier
    // ones.
    inspected_.clear();
    auto got = derive(row.raw);
    ASSERT_TRUE(got.has_value()) << row.raw;
    EXPECT_EQ(*got, row.want) << row.raw;
  }
}

TEST_F(Scripts, ReadsEachScriptOncePerEvaluation) {
  tree_.file("home/proj/a.sh", "echo hi\n");
  // Two spellings of one file in a single command must yield its content once.
  auto got = derive("bash a.sh; bash ./a.sh");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, V{"shell:echo hi\n"});
}

TEST_F(Scripts, Errors) {
  // The cap is inclusive: kScanCap bytes pass, one more fails. The filler is a Python comment, so
  // only size matters.
  tree_.file("home/proj/big.py", std::string(kScanCap + 1, '#'));
  tree_.file("home/proj/ok.py", std::string(kScanCap, '#'));
  // These bytes are not valid UTF-8, so the file exists but does not count as readable text.
  tree_.file("home/proj/bad.py", "\xFF\xFE");
  tree_.dir("home/proj/dir.py");
  auto big = derive("python3 big.py");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ScriptScanError::Kind::TooLarge);
  EXPECT_EQ(big.error().size, kScanCap + 1);
  EXPECT_TRUE(derive("python3 ok.py").has_value());
  for (const char* raw : {"python3 bad.py", "python3 dir.py"}) {
    auto got = derive(raw);
    ASSERT_FALSE(got.has_value()) << raw;
    EXPECT_EQ(got.error().kind, ScriptScanError::Kind::Unreadable) << raw;
  }
  // Inline code is held to the same cap, with no file involved.
  auto inline_big = derive("python3 -c '" + std::string(kScanCap + 1, 'x') + "'");
  ASSERT_FALSE(inline_big.has_value());
  EXPECT_EQ(inline_big.error().kind, ScriptScanError::Kind::TooLarge);
}

TEST(ScriptHelpers, ArgumentWalks) {
  // These options take their value from the next argument, so in "-W ignore x.py" the word
  // "ignore" is skipped and x.py is the first positional.
  const std::vector<std::string_view> py = {"-W", "-X", "--check-hash-based-pycs", "-Q"};
  auto fp = [&](std::vector<std::string> args) { return first_positional(args, py); };
  EXPECT_EQ(fp({"-W", "ignore", "x.py"}), "x.py");
  EXPECT_EQ(fp({"--opt=1", "-u", "x.py"}), "x.py");
  EXPECT_EQ(fp({"--", "-x.py"}), "-x.py");
  EXPECT_EQ(fp({"-", "x.py"}), "-");
  EXPECT_EQ(fp({"-u", "--verbose"}), std::nullopt);

  const std::vector<std::string_view> node = {"-e", "--eval", "-p", "--print"};
  auto tv = [&](std::vector<std::string> args) { return take_option_value(args, node); };
  // The argument after the option is its value even when it begins with a dash.
  EXPECT_EQ(tv({"-e", "--weird"}), "--weird");
  EXPECT_EQ(tv({"--eval=code"}), "code");
  EXPECT_EQ(tv({"-ecode"}), "code");
  // A positional argument does not end the search for the option.
  EXPECT_EQ(tv({"x.js", "-p", "1+1"}), "1+1");
  EXPECT_EQ(tv({"-e"}), std::nullopt);
  EXPECT_EQ(tv({"x.js"}), std::nullopt);
}

TEST(ScriptHelpers, PathsAndHosts) {
  EXPECT_TRUE(looks_like_path("~/.ssh/id_rsa"));
  EXPECT_TRUE(looks_like_path("  ./.env "));
  EXPECT_TRUE(looks_like_path("C:\\Users\\me\\.aws"));
  EXPECT_FALSE(looks_like_path("https://x/.env"));
  // An absolute path alone is not enough to qualify.
  EXPECT_FALSE(looks_like_path("/tmp/readme"));
  EXPECT_FALSE(looks_like_path("id_rsa"));
  EXPECT_FALSE(looks_like_path("~/"));
  EXPECT_FALSE(looks_like_path("/etc/\nx"));

  // User info and port are dropped, while the host keeps its letter case.
  EXPECT_EQ(url_host("https://user:pw@Api.Example.com:443/x?y#z"), "Api.Example.com");
  EXPECT_EQ(url_host("http://h?x"), "h");
  EXPECT_EQ(url_host("http://:80/"), std::nullopt);
  EXPECT_EQ(url_host("ftp://h/"), std::nullopt);
}

}  // namespace
}  // namespace kestrove_core::engine::scripts
