/*
 * Tests process matching against the built-in table and the recognition of interpreter names, with
 * made-up processes and no real ones.
 */
#include "kestrove_core/protect/process.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::protect {
namespace {

// The three trailing numbers are filler: match_process reads only the executable, the arguments
// and the bundle id.
ProcessIdentity proc(std::string exe, std::vector<std::string> args,
                     std::optional<std::string> bundle = std::nullopt) {
  return ProcessIdentity{std::move(exe), std::move(args), std::move(bundle), 1, 0, 1};
}

// The cases pair each kind of evidence with a near miss. "/x/runner" with "/a/cline" as its
// argument matches only when argument 0 names an interpreter, and "/" or ".." as executable shows
// that argument 0 and markers still work without a usable name.
TEST(MatchProcess, BuiltinTable) {
  const auto& catalog = *builtin_agents();
  struct Case {
    const char* name;
    ProcessIdentity p;
    const char* want;  // nullptr: no app
  } cases[] = {
      {"host bundle: first entry wins", proc("/x/Code", {"Code"}, "com.microsoft.VSCode"),
       "github-copilot-vscode"},
      {"interpreted script after options",
       proc("/opt/homebrew/bin/node", {"node", "--no-warnings", "/opt/homebrew/bin/codex"}),
       "codex-cli"},
      {"script marker",
       proc("node", {"node", "/usr/local/lib/node_modules/@openai/codex/bin/codex.js"}),
       "codex-cli"},
      {"python module", proc("/usr/bin/python3", {"python3", "-m", "aider"}), "aider"},
      {"shell command string", proc("/bin/zsh", {"zsh", "-c", "claude"}), "claude-code"},
      {"executable name", proc("/usr/local/bin/q", {}), "kiro-cli"},
      {"argument 0 without usable exe", proc("/", {"/usr/bin/gemini"}), "gemini-cli"},
      {"marker without usable exe", proc("..", {"x", "C:\\npm\\@github\\copilot\\npm-loader.js"}),
       "github-copilot-cli"},
      {"no arguments, only exe", proc("/usr/bin/node", {}), nullptr},
      {"case matters", proc("/usr/bin/Claude", {"Claude"}), nullptr},
      {"marker before later bundle",
       proc("/x", {"x", "@openai/codex/bin/codex.js"}, "com.meta.endo"), "codex-cli"},
      {"bundle of a later entry", proc("/x", {"x"}, "com.meta.endo"), "muse-app"},
      {"interpreter name from argument 0", proc("/x/runner", {"nodejs", "-e", "/a/cline"}),
       "cline"},
      {"not an interpreter", proc("/x/runner", {"runner", "/a/cline"}), nullptr},
      {"nothing matches", proc("/bin/ls", {"ls", "-l"}), nullptr},
  };
  for (const auto& c : cases) {
    const AgentSpec* got = match_process(c.p, catalog);
    if (c.want == nullptr) {
      // The streamed text is evaluated only when the check fails, which means `got` is not null,
      // so reading got->id is valid there.
      EXPECT_EQ(got, nullptr) << c.name << " gave " << got->id;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(got->id, c.want) << c.name;
    }
  }
  // An empty catalog gives null even for a name that the built-in table would match.
  EXPECT_EQ(match_process(proc("/usr/bin/claude", {"claude"}), {}), nullptr);
}

// Covers exact names and the two prefixes, python and node.
TEST(MatchProcess, Interpreters) {
  for (const char* name : {"sh", "env", "python", "python3.12", "nodejs", "deno"}) {
    EXPECT_TRUE(is_interpreter(name)) << name;
  }
  // "pyth" is shorter than the prefix and "Python3" differs in case, so neither counts.
  for (const char* name : {"fish", "pyth", "Python3", ""})
    EXPECT_FALSE(is_interpreter(name)) << name;
}

}  // namespace
}  // namespace kestrove_core::protect
