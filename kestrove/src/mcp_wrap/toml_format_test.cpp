#include "mcp_wrap/toml_format.hpp"

#include <gtest/gtest.h>

#include "mcp_wrap/diff.hpp"

namespace kestrove::mcp_wrap::toml {
namespace {

const std::string kExe = "/opt/kestrove";

// Every way a server table can be written; each wrap must change only the command and args
// values (or add one args pair), and unwrapping gives the text back with `args = []` left
// where there were no arguments.
TEST(EditToml, WrapsEveryTableFormInPlace) {
  struct Case {
    const char* name;
    std::string before;
    std::string wrapped;
    std::vector<std::string> servers;
  } cases[] = {
      {"header tables with comments and a multi-line array",
       R"(# Codex settings
model = "o3"

# the file server
[mcp_servers.fs]   # files
command = 'npx'  # runs it
args = [
  "-y",  # yes
  "pkg",
]
env = { TOKEN = "t" }

[mcp_servers.web]
type = "SSE"
url = "https://x"

[mcp_servers.fs.env2]
A = 1
)",
       R"(# Codex settings
model = "o3"

# the file server
[mcp_servers.fs]   # files
command = "/opt/kestrove"  # runs it
args = ["mcp-proxy", "--name", "fs", "--", "npx", "-y", "pkg"]
env = { TOKEN = "t" }

[mcp_servers.web]
type = "SSE"
url = "https://x"

[mcp_servers.fs.env2]
A = 1
)",
       {"fs"}},
      {"header table without args gains one after its last key",
       "[mcp_servers]\n\n[mcp_servers.b]\n  command = \"srv\"\n  env.A = \"1\"\n\n# next\n[x]\n",
       "[mcp_servers]\n\n[mcp_servers.b]\n  command = \"/opt/kestrove\"\n  env.A = \"1\"\n"
       "  args = [\"mcp-proxy\", \"--name\", \"b\", \"--\", \"srv\"]\n\n# next\n[x]\n",
       {"b"}},
      {"dotted keys at the root",
       "mcp_servers.fs.command = \"npx\"\nmcp_servers.fs.args = [\"a\"]\nz = 1\n",
       "mcp_servers.fs.command = \"/opt/kestrove\"\n"
       "mcp_servers.fs.args = [\"mcp-proxy\", \"--name\", \"fs\", \"--\", \"npx\", \"a\"]\nz = 1\n",
       {"fs"}},
      {"dotted keys under the mcp_servers header, no args, no final line feed",
       "[mcp_servers]\nfs . command = \"npx\"\nfs.env.A = \"1\"\ngo.command = \"g\"",
       "[mcp_servers]\nfs . command = \"/opt/kestrove\"\nfs.env.A = \"1\"\n"
       "fs . args = [\"mcp-proxy\", \"--name\", \"fs\", \"--\", \"npx\"]\n"
       "go.command = \"/opt/kestrove\"\n"
       "go.args = [\"mcp-proxy\", \"--name\", \"go\", \"--\", \"g\"]",
       {"fs", "go"}},
      {"inline tables at the root",
       "mcp_servers = { fs = { command = \"npx\", args = [\"-y\"] }, b = { command = \"b\" } }\n",
       "mcp_servers = { fs = { command = \"/opt/kestrove\", args = [\"mcp-proxy\", \"--name\", "
       "\"fs\", \"--\", \"npx\", \"-y\"] }, b = { command = \"/opt/kestrove\", args = "
       "[\"mcp-proxy\", \"--name\", \"b\", \"--\", \"b\"] } }\n",
       {"fs", "b"}},
      {"inline table under the header, CR LF endings",
       "[mcp_servers]\r\nfs = {command = \"npx\"}   # c\r\n'q s'.command = \"x\"\r\n",
       "[mcp_servers]\r\nfs = {command = \"/opt/kestrove\", args = [\"mcp-proxy\", \"--name\", "
       "\"fs\", \"--\", \"npx\"]}   # c\r\n'q s'.command = \"/opt/kestrove\"\r\n'q s'.args = "
       "[\"mcp-proxy\", \"--name\", \"q s\", \"--\", \"x\"]\r\n",
       {"fs", "q s"}},
      {"servers in the order the text names them",
       "[mcp_servers.z]\ncommand = \"1\"\nargs = []\n[mcp_servers.a]\ncommand = \"2\"\nargs = []\n",
       "[mcp_servers.z]\ncommand = \"/opt/kestrove\"\nargs = [\"mcp-proxy\", \"--name\", \"z\", "
       "\"--\", \"1\"]\n[mcp_servers.a]\ncommand = \"/opt/kestrove\"\nargs = [\"mcp-proxy\", "
       "\"--name\", \"a\", \"--\", \"2\"]\n",
       {"z", "a"}},
  };
  for (const auto& c : cases) {
    auto wrapped = edit_toml(c.before, kExe, false);
    ASSERT_TRUE(wrapped) << c.name << ": " << wrapped.error().full();
    EXPECT_EQ(wrapped->text, c.wrapped) << c.name;
    EXPECT_TRUE(wrapped->changed) << c.name;
    EXPECT_EQ(wrapped->wrapped, c.servers) << c.name;

    auto again = edit_toml(c.wrapped, kExe, false);
    ASSERT_TRUE(again) << c.name;
    EXPECT_FALSE(again->changed) << c.name;
    EXPECT_EQ(again->text, c.wrapped) << c.name;

    auto back = edit_toml(c.wrapped, kExe, true);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->unwrapped, c.servers) << c.name;
    auto rewrapped = edit_toml(back->text, kExe, false);
    ASSERT_TRUE(rewrapped) << c.name;
    EXPECT_EQ(rewrapped->text, c.wrapped) << c.name;
  }
}

TEST(EditToml, DiffOfAWrapTouchesOnlyCommandAndArgsLines) {
  const std::string before =
      "# top\n[mcp_servers.fs]\ncommand = \"npx\"\nenv = {}\n\n[mcp_servers.x]\ncommand = "
      "\"y\"\nargs = [\n  \"1\",\n]\n";
  auto wrapped = edit_toml(before, kExe, false);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(unified_diff("c", before, wrapped->text),
            "--- c\n+++ c\n@@ -1,10 +1,9 @@\n"
            " # top\n"
            " [mcp_servers.fs]\n"
            "+command = \"/opt/kestrove\"\n"
            "-command = \"npx\"\n"
            " env = {}\n"
            "+args = [\"mcp-proxy\", \"--name\", \"fs\", \"--\", \"npx\"]\n"
            " \n"
            " [mcp_servers.x]\n"
            "+command = \"/opt/kestrove\"\n"
            "+args = [\"mcp-proxy\", \"--name\", \"x\", \"--\", \"y\", \"1\"]\n"
            "-command = \"y\"\n"
            "-args = [\n"
            "-  \"1\",\n"
            "-]\n");
}

TEST(EditToml, StringsAreEscapedAndComeBackWhole) {
  const std::string before =
      "[mcp_servers.s]\ncommand = 'C:\\bin\\srv'\nargs = ['say \"hi\"', \"tab\\there\", "
      "\"\\u00e9\\u007F\"]\n";
  auto wrapped = edit_toml(before, kExe, false);
  ASSERT_TRUE(wrapped) << wrapped.error().full();
  EXPECT_NE(wrapped->text.find(R"("C:\\bin\\srv", "say \"hi\"", "tab\there", "é\u007F"])"),
            std::string::npos)
      << wrapped->text;
  auto back = edit_toml(wrapped->text, kExe, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text,
            "[mcp_servers.s]\ncommand = \"C:\\\\bin\\\\srv\"\nargs = [\"say \\\"hi\\\"\", "
            "\"tab\\there\", \"é\\u007F\"]\n");
}

TEST(EditToml, UnchangedAndRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: unchanged, nothing listed but `skipped`
    std::vector<std::string> skipped = {};
  } cases[] = {
      {"empty file", "", ""},
      {"no servers", "model = \"o3\"\n[profiles.x]\nmcp_servers = 1\n", ""},
      {"empty servers table", "# c\n[mcp_servers]\n", ""},
      {"a server that is a string", "mcp_servers.s = \"x\"\n", ""},
      {"array of tables as an entry", "[[mcp_servers.s]]\ncommand = \"x\"\n", ""},
      {"command that is not a string", "[mcp_servers.s]\ncommand = 1\nargs = \"x\"\n", ""},
      {"stdio with only a url", "[mcp_servers.s]\ntype = \"stdio\"\nurl = \"u\"\n", ""},
      {"remote servers",
       "[mcp_servers.a]\ntype = \"SSE\"\ncommand = \"x\"\n[mcp_servers.b]\nurl = \"u\"\n"
       "args = 3\n",
       "",
       {"a", "b"}},
      {"not UTF-8", "a = \"caf\xe9\"\n",
       "Codex config is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 8"},
      {"not TOML", "[mcp_servers\n",
       "Codex config is not valid TOML: Error while parsing table header: expected ']', saw "
       "'\\n' at line 1 column 13"},
      {"duplicate key", "a = 1\na = 2\n", "Codex config is not valid TOML: "},
      {"servers as a number", "mcp_servers = 1\n", "mcp_servers must be a TOML table"},
      {"servers as an array of tables", "[[mcp_servers]]\nx = 1\n",
       "mcp_servers must be a TOML table"},
      {"args as a string", "[mcp_servers.s]\ncommand = \"x\"\nargs = \"-y\"\n",
       "mcp_servers.s.args must be an array"},
      {"args holding a number", "[mcp_servers.s]\ncommand = \"x\"\nargs = [\"a\", 1]\n",
       "mcp_servers.s.args entries must be strings"},
      {"args as an array of tables", "[mcp_servers.s]\ncommand = \"x\"\n[[mcp_servers.s.args]]\n",
       "mcp_servers.s.args must be an array"},
  };
  for (const auto& c : cases) {
    for (bool unwrap : {false, true}) {
      auto got = edit_toml(c.text, kExe, unwrap);
      if (!c.error.empty()) {
        ASSERT_FALSE(got) << c.name;
        EXPECT_TRUE(got.error().full().starts_with(c.error))
            << c.name << ": " << got.error().full();
        continue;
      }
      ASSERT_TRUE(got) << c.name << ": " << got.error().full();
      EXPECT_FALSE(got->changed) << c.name;
      EXPECT_EQ(got->text, c.text) << c.name;
      EXPECT_EQ(got->skipped, c.skipped) << c.name;
      EXPECT_TRUE(got->wrapped.empty() && got->unwrapped.empty()) << c.name;
    }
  }
}

TEST(EditToml, UnwrapsOnlyWrappedEntries) {
  const std::string text =
      "[mcp_servers.a]\ncommand = \"/usr/bin/kestrove\"\nargs = [\"mcp-proxy\", \"--name\", "
      "\"a\", \"--\", \"npx\"]\n[mcp_servers.b]\ncommand = \"npx\"\n";
  auto got = edit_toml(text, kExe, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->unwrapped, std::vector<std::string>{"a"});
  EXPECT_EQ(got->text,
            "[mcp_servers.a]\ncommand = \"npx\"\nargs = []\n[mcp_servers.b]\ncommand = "
            "\"npx\"\n");
  // A moved program: every entry is wrapped again around its inner command, one layer only.
  auto rewrapped = edit_toml(text, kExe, false);
  ASSERT_TRUE(rewrapped);
  EXPECT_EQ(rewrapped->wrapped, (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(rewrapped->text.find("command = \"/opt/kestrove\"\nargs = [\"mcp-proxy\", \"--name\", "
                                 "\"a\", \"--\", \"npx\"]"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrove::mcp_wrap::toml
