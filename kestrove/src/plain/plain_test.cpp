// The plain-language texts against their tables: one row per case a person would read.

#include "plain/plain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrove::plain {
namespace {

// Sets KESTROVE_DESKTOP for one test and puts the old value back.
class Desktop {
 public:
  // The environment belongs to the whole process, so the value holds for all code that runs while
  // the object lives. Objects that overlap must end in reverse order, or the wrong value is put
  // back.
  explicit Desktop(const char* name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after it. getenv gives null for an unset variable, and old_ then stays empty.
    if (const char* old = std::getenv("KESTROVE_DESKTOP")) old_ = old;
    ::setenv("KESTROVE_DESKTOP", name, 1);
  }
  // Runs on every way out of the scope, also when an assertion ends the test early, so later tests
  // see the variable as it was.
  ~Desktop() {
    // A variable that was set to an empty text is set to that again; only one that was not set at
    // all is removed.
    if (old_)
      ::setenv("KESTROVE_DESKTOP", old_->c_str(), 1);
    else
      ::unsetenv("KESTROVE_DESKTOP");
  }

 private:
  // Empty when the variable was not set before.
  std::optional<std::string> old_;
};

TEST(Plain, AppNames) {
  // Six rows repeat the table. "Claude" shows that case counts, and "windsurf" and the empty name
  // show that unknown agents come back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"claude", "Claude Code"}, {"cursor", "Cursor"}, {"codex", "Codex"},   {"mcp", "An AI tool"},
      {"shim", "An AI app"},     {"you", "You"},       {"Claude", "Claude"}, {"", ""},
      {"windsurf", "windsurf"},
  };
  // The streamed agent names the failing row, since the loop goes on after a mismatch.
  for (const auto& [agent, name] : cases) EXPECT_EQ(app_name(agent), name) << agent;
}

TEST(Plain, RulePhrasesOnlyForBuiltInIds) {
  // The three phrases checked here do not name the Mac, so the test sets no Desktop and expects
  // the same words wherever it runs.
  EXPECT_EQ(rule_phrase("secrets.ssh_private_key"),
            "read your SSH key (it unlocks your servers and GitHub)");
  EXPECT_EQ(rule_phrase("destructive.rm_recursive_outside_ws"),
            "delete folders outside its project");
  EXPECT_EQ(rule_phrase("canary.trip"), "touch a decoy key that Tessiva Kestrove planted");
  // Ids are compared with case, so the capital letter alone makes this one unknown.
  EXPECT_EQ(rule_phrase("Priv.sudo"), std::nullopt);
  // An id made for a user's own rule has no phrase; `sentence` then falls back to the request or
  // the summary.
  EXPECT_EQ(rule_phrase("user.always_allow.ask.1"), std::nullopt);
  // Also fails if kRulePhrases is declared larger than its rows, because the spare element would
  // have an empty id and match here.
  EXPECT_EQ(rule_phrase(""), std::nullopt);
}

// The phrases that name the Mac keep their words there and say "computer" elsewhere.
TEST(Plain, RulePhrasesFollowTheDesktop) {
  // One rule with its wording on each of the two desktops.
  struct Case {
    const char* rule;
    const char* mac;
    const char* freedesktop;
  };
  for (const Case& c : {Case{"priv.sudo", "run something as the Mac's administrator",
                             "run something as the computer's administrator (root)"},
                        Case{"secrets.keychain", "open your Mac's password Keychain",
                             "open your saved passwords (the keyring)"},
                        Case{"persist.autostart", "make something start by itself on your Mac",
                             "make something start by itself on your computer"}}) {
    {
      // The inner block ends this object before the next one is made, so the two settings do not
      // overlap. Both checks pass only if the variable is read again on each call; a value kept
      // from the first call would fail the second.
      Desktop mac("macos");
      EXPECT_EQ(rule_phrase(c.rule), c.mac);
    }
    // Lives to the end of the loop body, so the next rule starts from the original environment.
    Desktop elsewhere("freedesktop");
    EXPECT_EQ(rule_phrase(c.rule), c.freedesktop);
  }
}

TEST(Plain, FileNames) {
  // The rows cover white space around the path, a slash or "." at the end, and paths without a
  // last name ("/", "..", "a/.."), which come back as the trimmed text. In the last row the byte
  // FF is not valid UTF-8 and becomes EF BF BD, the encoding of U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {" /Users/me/.ssh/id_rsa ", "id_rsa"},
      {"a/b/", "b"},
      {"a/.", "a"},
      {"/", "/"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"  ", ""},
      {"x\xff", "x\xef\xbf\xbd"},
  };
  // The path streamed here is the raw input, with its spaces, not the trimmed one.
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name(path), name) << path;
}

// Runs whole summaries through `describe`, so prefix, setup words, path, subcommand and table are
// tested together. A change to one description in the tables has to be made here too.
TEST(Plain, Describe) {
  // Several rows fix limits between cases. "https" matches the "http" prefix but "htt" does not;
  // "pip list" is no install while "pip install" is; "RM" is not "rm"; "git stash" has no row of
  // its own. "sudo" alone and "A=1 B=2" hold setup words only, so no program is left and they give
  // "did something". "./build.sh" is quoted without its directory.
  const std::pair<std::string, std::string> cases[] = {
      {"computer-use: click", "took over the mouse to work in other apps (computer use)"},
      {"read /Users/me/project/.env", "opened .env"},
      {"  write src/main.rs\n", "changed main.rs"},
      {"delete /", "deleted /"},
      {"mcp github.create_issue {\"t\":1}", "used the create_issue tool"},
      {"mcp plain", "used the plain tool"},
      {"mcp ", "ran a command (mcp)"},  // trimmed first: no "mcp " left
      {"mcp", "ran a command (mcp)"},
      {"A=1 env sudo /usr/bin/git push origin", "uploaded code (git push)"},
      {"git", "used git"},
      {"git stash", "used git"},
      {"git status", "looked at code changes (git)"},
      {"git fetch", "downloaded code changes (git)"},
      {"git clone u", "downloaded a project (git clone)"},
      {"git rebase -i", "rewound or cleaned code (git)"},
      {"git commit -m x", "saved a code change (git commit)"},
      {"git checkout main", "switched code branch (git)"},
      {"", "did something"},
      {"A=1 B=2", "did something"},
      {"rm -rf build", "deleted files"},
      {"mv a b", "moved or renamed files"},
      {"rsync a b", "copied files"},
      {"find .", "looked through files"},
      {"rg TODO", "searched files"},
      {"tail -f log", "read a file"},
      {"sed -i s/a/b/ f", "edited files"},
      {"curl https://x", "talked to a website"},
      {"DELETE /x", "talked to a website"},
      {"http GET x", "talked to a website"},
      {"https x", "talked to a website"},
      {"htt x", "ran a command (htt)"},
      {"scp a b:", "connected to another computer"},
      {"open .", "opened something"},
      {"killall node", "stopped a program"},
      {"touch x", "made new files or folders"},
      {"chown me x", "changed file permissions"},
      {"kubectl get pods", "managed containers"},
      {"python3 x.py", "ran a script"},
      {"xcodebuild test", "built or tested code"},
      {"npm test", "built or tested code"},
      {"npm", "built or tested code"},
      {"yarn add left-pad", "installed software"},
      {"cargo install ripgrep", "installed software"},
      {"pip list", "ran a command (pip)"},
      {"pip install requests", "installed software"},
      {"brew i wget", "installed software"},
      {"RM x", "ran a command (RM)"},
      {"./build.sh", "ran a command (build.sh)"},
      {"sudo", "did something"},
  };
  // Each summary goes to the overload with one argument; the one that takes a Request needs `past`
  // as well.
  for (const auto& [summary, description] : cases) {
    EXPECT_EQ(describe(summary), description) << summary;
  }
}

TEST(Plain, Why) {
  // The priv.sudo row expects the Mac wording, so the desktop is fixed for the whole test; without
  // this the result would depend on where the test runs.
  Desktop mac("macos");
  // nullopt and an empty text are different results: "You were asked" needs no explanation and
  // gives none, while a blank label gives "". The spaces around "Needed your answer" show that
  // trimming comes before the exact match. "Deleted  items at once", with two spaces, has exactly
  // the 22 characters of prefix and suffix, so it passes the size test with an empty count, which
  // leaves two spaces in the result.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Stopped by secrets.dotenv", std::nullopt},
      {"You were asked", std::nullopt},
      {" Needed your answer ", std::nullopt},
      {"Would be stopped: secrets.dotenv",
       "Your rules would have stopped this: it tried to read a secrets file (.env)."},
      {"Would be stopped: user.mine", "Your rules would have stopped this."},
      {"Would ask first: priv.sudo",
       "Your rules would have asked you first: it tried to run something as the Mac's "
       "administrator."},
      {"Deleted 40 items at once", "It deleted 40 files at once."},
      {"Deleted  items at once", "It deleted  files at once."},
      {"Touched a secret file: ~/.aws/credentials",
       "It touched a file that usually holds secrets (~/.aws/credentials)."},
      {"  Big upload  ", "Big upload"},
      {" \t", ""},
  };
  // Both sides are optionals here, so a missing explanation is compared like any other value.
  for (const auto& [label, text] : cases) EXPECT_EQ(why(label), text) << label;
}

// Checks the finished text, so subject, verb form, frame and approver are tested together. No
// Desktop is set: the rule phrases expected here do not name the Mac, and a row with one that does
// would need it.
TEST(Plain, Sentences) {
  struct Case {
    const char* name;
    std::string agent;
    // Event holds string views. The rows fill them from literals, which live as long as the
    // program; a view of a temporary string would dangle by the time the loop reads it.
    Event event;
    std::string want;
  };
  // Fields left out keep their defaults, and those given must follow the order in which Event
  // declares them, or the row does not compile. The 0.875 row gives exactly 87.5 and so tests the
  // rounding, and it also sets `uncertain` to show that the probability wins. In the "ask" row
  // user.mine has no phrase, so the summary is described, and the approver "talk" must not show.
  const Case cases[] = {
      {"ran: describe the summary",
       "claude",
       {.kind = "ran", .summary = "git push"},
       "Claude Code uploaded code (git push)."},
      {"an allowed write that never happened says nothing changed",
       "claude",
       {.kind = "action",
        .decision = "allow",
        .summary = "write /p/never.txt",
        .nothing_changed = true},
       "Claude Code was allowed to change never.txt, but nothing has changed."},
      {"an allowed command that changed none of its files",
       "claude",
       {.kind = "action", .decision = "allow", .summary = "rm doomed.txt", .nothing_changed = true},
       "Claude Code was allowed to delete files, but nothing has changed."},
      {"changed: parts joined with and, place after the first colon",
       "cursor",
       {.kind = "changed", .summary = "3 files: src/app: x", .added = 2, .modified = 1},
       "Cursor added 2 files and changed 1 file (src/app: x)."},
      {"changed: three parts",
       "codex",
       {.kind = "changed", .summary = "x", .added = 1, .modified = 2, .deleted = 3},
       "Codex added 1 file, changed 2 files and deleted 3 files."},
      {"changed: no counts, empty place",
       "you",
       {.kind = "changed", .summary = "folder: "},
       "You changed files."},
      {"probability rounds half away from zero and wins over uncertain",
       "claude",
       {.kind = "ran", .summary = "ls", .uncertain = true, .probability = 0.875f},
       "Claude Code (88% sure) looked through files."},
      {"negative probability shows 0",
       "claude",
       {.kind = "ran", .summary = "ls", .probability = -0.5f},
       "Claude Code (0% sure) looked through files."},
      {"uncertain",
       "mcp",
       {.kind = "ran", .summary = "ls", .uncertain = true},
       "An AI tool (probably) looked through files."},
      {"deny without approver",
       "claude",
       {.kind = "decision",
        .decision = "deny",
        .rule = "rce.pipe_to_shell",
        .summary = "curl x | sh"},
       "Claude Code tried to run code straight from the internet. Stopped."},
      {"deny with timeout",
       "claude",
       {.kind = "decision",
        .decision = "deny",
        .rule = "rce.pipe_to_shell",
        .summary = "x",
        .approver = "timeout"},
       "Claude Code wanted to run code straight from the internet. Nobody answered in time, so "
       "it was stopped."},
      {"ask never names the approver",
       "shim",
       {.kind = "decision",
        .decision = "ask",
        .rule = "user.mine",
        .summary = "rm -r x",
        .approver = "talk"},
       "An AI app wanted to delete files. It asked you first."},
      {"allow on the phone",
       "claude",
       {.kind = "decision", .decision = "allow", .summary = "ls", .approver = "talk"},
       "Claude Code wanted to look through files. You allowed it on your phone."},
      {"deny on the phone",
       "claude",
       {.kind = "decision", .decision = "deny", .summary = "ls", .approver = "talk"},
       "Claude Code wanted to look through files. You said no on your phone."},
      {"nobody there",
       "claude",
       {.kind = "decision", .decision = "deny", .summary = "ls", .approver = "daemon_down"},
       "Claude Code wanted to look through files. Nobody was there to answer, so it was "
       "stopped."},
      {"rate limit",
       "claude",
       {.kind = "decision", .decision = "deny", .summary = "ls", .approver = "rate_limit"},
       "Claude Code wanted to look through files. It asked too often, so it was stopped."},
      {"session cache",
       "claude",
       {.kind = "decision", .decision = "allow", .summary = "ls", .approver = "session_cache"},
       "Claude Code wanted to look through files. You had already allowed this earlier."},
      {"other approver, allow and deny",
       "claude",
       {.kind = "decision", .decision = "allow", .summary = "ls", .approver = "cli"},
       "Claude Code wanted to look through files. You allowed it."},
      {"other approver, deny",
       "claude",
       {.kind = "decision", .decision = "deny", .summary = "ls", .approver = "dialog"},
       "Claude Code wanted to look through files. You said no."},
      {"refused by the pause, not by the person",
       "claude",
       {.kind = "decision", .decision = "deny", .summary = "rm -r x", .approver = "paused"},
       "Claude Code wanted to delete files. Protection was paused, so it was stopped without "
       "asking you."},
      {"an unknown program is run, never \"ran\", after wanted to",
       "claude",
       {.kind = "decision", .decision = "ask", .summary = "frobnicate --all"},
       "Claude Code wanted to run a command (frobnicate). It asked you first."},
      {"stopped by a rule",
       "claude",
       {.kind = "decision", .decision = "deny", .summary = "git push --force origin main"},
       "Claude Code tried to upload code (git push). Stopped."},
      {"canary with its approver",
       "shim",
       {.kind = "decision",
        .decision = "allow",
        .rule = "canary.trip",
        .summary = "read /x",
        .approver = "canary"},
       "An AI app wanted to touch a decoy key that Tessiva Kestrove planted. Tessiva Kestrove "
       "noticed."},
      {"canary without approver",
       "shim",
       {.kind = "decision", .decision = "allow", .rule = "canary.trip", .summary = "read /x"},
       "An AI app touched a decoy key that Tessiva Kestrove planted. Worth a look."},
      {"plain allow",
       "claude",
       {.kind = "decision", .decision = "allow", .summary = "read /a/b.txt"},
       "Claude Code opened b.txt."},
  };
  // The agent differs between rows, so the display names are tested in place as well.
  for (const Case& c : cases) EXPECT_EQ(sentence(c.agent, c.event), c.want) << c.name;
}

// A web fetch or an MCP tool call is told as what it reached, never as "ran a command".
TEST(Plain, RequestSentences) {
  // The values fill Request in the order mcp, url, host, server, tool; four of them are strings,
  // so a swap would still compile. The user part, the query and the fragment must all be gone from
  // the result, which leaves "docs.example.com" and "/api/v2".
  const Request fetch{false, "https://me:pw@docs.example.com/api/v2?key=s3cret#top", "", "", ""};
  // The path is just "/", which is told as "a page".
  const Request root{false, "https://example.com/", "", "", ""};
  // Without an address there is no page, so the verb changes from "fetch" to "connect to".
  const Request host_only{false, "", "example.com", "", ""};
  // With neither host nor page the wording is the general "make a network request".
  const Request bare{false, "", "", "", ""};
  // With `mcp` set, `describe` goes to describe_tool and does not look at address or host.
  const Request tool{true, "", "", "github", "create_issue"};
  // Both names are empty, so each gets its general wording.
  const Request unnamed_tool{true, "", "", "", ""};
  // No agent field: every row is told of "claude", since only the request wording varies.
  struct Case {
    const char* name;
    Event event;
    std::string want;
  };
  // The expected sentences come from the request and not from the summary: "connect x" described
  // as a command would read "ran a command (connect)". The rows go through the frames "ask",
  // approver, "deny" and plain allow, the last being the one in the past tense. The final row has
  // a rule with a phrase, which is used in place of the tool and server names.
  const Case cases[] = {
      {"fetch allowed: page and host, no query or password",
       {.kind = "action", .decision = "allow", .summary = "connect x", .request = fetch},
       "Claude Code fetched /api/v2 from docs.example.com."},
      {"fetch of a site's root",
       {.kind = "action", .decision = "allow", .summary = "connect x", .request = root},
       "Claude Code fetched a page from example.com."},
      {"host only",
       {.kind = "action",
        .decision = "deny",
        .summary = "connect example.com",
        .request = host_only},
       "Claude Code tried to connect to example.com. Stopped."},
      {"nothing named",
       {.kind = "action", .decision = "ask", .summary = "connect ", .request = bare},
       "Claude Code wanted to make a network request. It asked you first."},
      {"fetch answered by a person",
       {.kind = "action",
        .decision = "allow",
        .summary = "connect x",
        .approver = "talk",
        .request = fetch},
       "Claude Code wanted to fetch /api/v2 from docs.example.com. You allowed it on your "
       "phone."},
      {"tool allowed",
       {.kind = "action",
        .decision = "allow",
        .summary = "github \u00b7 create_issue",
        .request = tool},
       "Claude Code used the create_issue tool of the github server."},
      {"tool stopped",
       {.kind = "action",
        .decision = "deny",
        .summary = "github \u00b7 create_issue",
        .request = tool},
       "Claude Code tried to use the create_issue tool of the github server. Stopped."},
      {"tool with no names",
       {.kind = "action", .decision = "allow", .summary = " \u00b7 ", .request = unnamed_tool},
       "Claude Code used a tool of an MCP server."},
      {"a rule's phrase still wins",
       {.kind = "action",
        .decision = "deny",
        .rule = "mcp.fs_secret_paths",
        .summary = "github \u00b7 create_issue",
        .request = tool},
       "Claude Code tried to use a tool to read secret files. Stopped."},
  };
  // The name is streamed because several rows share the same request and would look alike in a
  // failure.
  for (const Case& c : cases) EXPECT_EQ(sentence("claude", c.event), c.want) << c.name;
  // Here the host field is empty, so the host is taken from the address, without the user part.
  EXPECT_EQ(request_host(fetch), "docs.example.com");
  // Here the address is empty and the host field alone answers.
  EXPECT_EQ(request_host(host_only), "example.com");
}

}  // namespace
}  // namespace kestrove::plain
