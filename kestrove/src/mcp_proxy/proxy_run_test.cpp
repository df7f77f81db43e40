// Whole-process runs of `kestrove mcp-proxy` in front of a small fake MCP server
// (testdata/fake_server.py), under a private home with a user policy and a private audit
// folder: what reaches the server, what reaches the client, what is audited, and how the
// proxy ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/process.hpp"
#include "mcp_proxy/peer_process.hpp"

namespace kestrove::mcp_proxy {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrove_core::json::Json;

const std::string kServer =
    std::string(KESTROVE_SOURCE_DIR) + "/kestrove/src/mcp_proxy/testdata/fake_server.py";
constexpr const char* kToken = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

constexpr const char* kPolicy = R"(version: 1
rules:
  - id: test.deny_forbidden
    description: "A tool this home never allows"
    severity: high
    decision: deny
    match:
      mcp: { tool: forbidden }
    agent_message: "forbidden is not for agents."
  - id: test.ask_askme
    description: "A tool that needs a person"
    severity: medium
    decision: ask
    match:
      mcp: { tool: askme }
    agent_message: "askme needs approval."
  - id: test.deny_wipe
    description: "A tool whose message says it was blocked"
    severity: high
    decision: deny
    match:
      mcp: { tool: wipe }
    agent_message: "Blocked because wiping is not for agents."
)";

using Proxy = testing::PeerProcess;

class ProxyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    root_ = fs::temp_directory_path() /
            ("kestrove-mcpproxy-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home/.config/tessiva/kestrove");
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "state");
    std::ofstream(root_ / "home/.config/tessiva/kestrove/policy.yaml") << kPolicy;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        "env",
        "-i",
        "HOME=" + (root_ / "home").string(),
        "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
        "KESTROVE_STATE_DIR=" + (root_ / "state").string(),
        "KESTROVE_SOCK=" + (root_ / "no-daemon.sock").string(),
        "KESTROVE_RATE_DIR=" + (root_ / "rate").string(),
        "FAKE_SERVER_LOG=" + (root_ / "server.log").string(),
        "KESTROVE_STUB_OSASCRIPT_BUTTON=Allow once",
        "KESTROVE_DIALOG_PROGRAM=" + std::string(KESTROVE_TOOLS_DIR) + "/osascript",
    };
    for (auto& e : extra) argv.push_back(std::move(e));
    return argv;
  }

  // `env … kestrove mcp-proxy [flags] --name files -- python3 fake_server.py [server args]`,
  // run from the work folder.
  std::vector<std::string> proxy_argv(std::vector<std::string> flags = {},
                                      std::vector<std::string> server_args = {},
                                      std::vector<std::string> extra_env = {}) {
    auto argv = env(std::move(extra_env));
    argv.insert(argv.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", (root_ / "work").string()});
    argv.push_back(KESTROVE_BIN);
    argv.push_back("mcp-proxy");
    for (auto& f : flags) argv.push_back(std::move(f));
    for (const char* w : {"--name", "files", "--", "python3"}) argv.push_back(w);
    argv.push_back(kServer);
    for (auto& a : server_args) argv.push_back(std::move(a));
    return argv;
  }

  std::string server_log() {
    std::ifstream in(root_ / "server.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<Json> audit() {
    std::ifstream in(root_ / "state" / "audit.jsonl");
    std::vector<Json> entries;
    for (std::string line; std::getline(in, line);) {
      auto v = kestrove_core::json::parse_strict(line);
      EXPECT_TRUE(v) << line;
      if (v) entries.push_back(std::move(*v));
    }
    return entries;
  }

  static std::string call(const std::string& id, const std::string& tool,
                          const std::string& arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" +
           tool + R"(","arguments":)" + arguments + "}}\n";
  }
  static std::string error_reply(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + "\"}}\n";
  }

  fs::path root_;
};

TEST_F(ProxyRun, RelaysScreensAndAuditsEachCallOnce) {
  Proxy proxy(proxy_argv({}, {"--exit-code", "3"}));
  // Lines that are no tool call reach the server as they were parsed; a request with
  // parameters is screened under its method's name whatever its spelling.
  const std::string untouched =
      "{ \"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\" }\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"Tools/"
      "Call\",\"params\":{\"name\":\"forbidden\"}}\n"
      "[{\"jsonrpc\":\"2.0\",\"method\":\"notifications/a\"}, 7]\n";
  proxy.send(untouched);
  EXPECT_EQ(proxy.line(),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"method\":\"tools/list\"}}\n");
  EXPECT_EQ(proxy.line(),
            "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"result\":{\"method\":\"Tools/Call\"}}\n");

  struct Case {
    const char* name;
    std::string sent;
    std::string reply;  // the proxy's own answer; empty: the server answers
  } cases[] = {
      {"not JSON", "not json\n", error_reply("null", -32700, "Parse error")},
      {"blank", "   \n", error_reply("null", -32700, "Parse error")},
      {"repeated member name",
       R"({"id":4,"method":"tools/call","method":"tools/list"})"
       "\n",
       error_reply("null", -32700, "Parse error")},
      {"params missing",
       R"({"jsonrpc":"2.0","id":"p","method":"tools/call"})"
       "\n",
       error_reply("\"p\"", -32602, "tools/call params must be an object")},
      {"name not a string",
       R"({"id":5,"method":"tools/call","params":{"name":5}})"
       "\n",
       error_reply("5", -32602, "tools/call params.name must be a string")},
      {"denied by the user policy", call("12", "forbidden"),
       error_reply("12", -32001, "Blocked by Tessiva Kestrove: forbidden is not for agents.")},
      {"allowed", call("13", "echo", R"({"text":"hi"})"),
       R"({"jsonrpc":"2.0","id":13,"result":{"content":[{"type":"text","text":"hi"}]}})"
       "\n"},
      {"asked, allowed in the dialog", call("14", "askme", R"({"text":"yes"})"),
       R"({"jsonrpc":"2.0","id":14,"result":{"content":[{"type":"text","text":"yes"}]}})"
       "\n"},
      // A rule whose message says "Blocked" itself is not prefixed a second time.
      {"denied with a message that says so itself", call("15", "wipe"),
       error_reply("15", -32001, "Blocked because wiping is not for agents.")},
  };
  for (const auto& c : cases) {
    proxy.send(c.sent);
    EXPECT_EQ(proxy.line(), c.reply) << c.name;
  }
  proxy.close_input();
  EXPECT_EQ(proxy.rest(), "");
  EXPECT_EQ(proxy.wait(), 3);
  const std::string forwarded =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"Tools/"
      "Call\",\"params\":{\"name\":\"forbidden\"}}\n"
      "[{\"jsonrpc\":\"2.0\",\"method\":\"notifications/a\"},7]\n";
  EXPECT_EQ(server_log(), forwarded + call("13", "echo", R"({"text":"hi"})") +
                              call("14", "askme", R"({"text":"yes"})"));

  const auto entries = audit();
  ASSERT_EQ(entries.size(), 5u);
  const std::string session = "files-" + std::to_string(proxy.pid());
  const std::pair<const char*, const char*> expected[] = {{"Tools/Call", "policy"},
                                                          {"forbidden", "policy"},
                                                          {"echo", "policy"},
                                                          {"askme", "dialog"},
                                                          {"wipe", "policy"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(entries[i]["action"]["tool"], expected[i].first);
    EXPECT_EQ(entries[i]["approver"], expected[i].second);
    EXPECT_EQ(entries[i]["session"], session);
    EXPECT_EQ(entries[i]["action"]["context"]["cwd"], (root_ / "work").string());
  }
  EXPECT_EQ(entries[1]["decision"], "deny");
  EXPECT_EQ(entries[3]["decision"], "allow");
}

// An argument of megabytes is judged and relayed whole, while its audit line keeps it as its
// length and hash: the line stays far below the log's rotation size and the chain verifies.
TEST_F(ProxyRun, ALargeArgumentIsAuditedInABoundedLine) {
  // Judging, relaying and scanning megabytes both ways takes seconds on an idle machine and many
  // more on a busy one; the bound only keeps a hung proxy from holding the run.
  constexpr auto kBound = std::chrono::minutes(2);
  Proxy proxy(proxy_argv());
  const std::string text(12 * 1024 * 1024, 'x');
  proxy.send(call("21", "echo", R"({"text":")" + text + R"("})"));
  const std::string reply = proxy.line(kBound);
  EXPECT_GT(reply.size(), text.size());
  EXPECT_EQ(reply.rfind(R"({"jsonrpc":"2.0","id":21,"result")", 0), 0u) << reply.substr(0, 200);
  proxy.close_input();
  EXPECT_EQ(proxy.wait(kBound), 0);

  std::ifstream in(root_ / "state" / "audit.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_LT(line.size(), 4096u);
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["action"]["args_json"]["text"].get<std::string>().rfind(
                "[CUT: 12582912 bytes, sha256 ", 0),
            0u)
      << line;
  auto argv = env();
  argv.insert(argv.end(), {KESTROVE_BIN, "log", "verify"});
  Proxy verify(argv);
  verify.close_input();
  EXPECT_EQ(verify.rest(kBound).rfind("OK: 1 entries", 0), 0u);
  EXPECT_EQ(verify.wait(kBound), 0);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ProxyRun, BatchWithACallIsTakenApartAtAnyDepth) {
  Proxy proxy(proxy_argv());
  const std::string allowed =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a"}}})";
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/x"})";
  proxy.send("[" + allowed + ", " +
             R"({"id":2,"method":"tools/call","params":{"name":"forbidden"}})" + ", " + note +
             R"(, [{"id":3,"method":"tools/call","params":{"name":"forbidden"}}]])" + "\n");
  // A call inside an inner array only is screened as well.
  proxy.send(R"([[{"id":9,"method":"tools/call","params":{"name":"forbidden"}}]])"
             "\n");
  proxy.close_input();
  const std::string blocked = "Blocked by Tessiva Kestrove: forbidden is not for agents.";
  auto expected =
      sorted_lines(error_reply("2", -32001, blocked) + error_reply("3", -32001, blocked) +
                   error_reply("9", -32001, blocked) +
                   R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"a"}]}})"
                   "\n");
  EXPECT_EQ(sorted_lines(proxy.rest()), expected);
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_EQ(server_log(), allowed + "\n" + note + "\n");
  EXPECT_EQ(audit().size(), 4u);
}

TEST_F(ProxyRun, SecretsInResultsAreRedactedAfterTheirAuditEntry) {
  Proxy proxy(proxy_argv());
  proxy.send(call("\"s\"", "secret"));
  const std::string redacted = proxy.line();
  // The entry is on disk by the time the line arrives.
  auto entries = audit();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["action"]["tool"], "mcp.result_redacted");
  EXPECT_EQ(entries[1]["action"]["args_json"],
            Json::parse(R"({"tool":"secret","request_id":"s"})"));
  EXPECT_EQ(entries[1]["rule_id"], "mcp.result_redacted");
  EXPECT_EQ(entries[1]["approver"], "policy");
  EXPECT_EQ(
      redacted,
      R"({"jsonrpc":"2.0","id":"s","result":{"content":[{"type":"text","text":"key: [REDACTED:github_token]"},)"
      R"({"type":"text","text":"plain"}],"structuredContent":{"nested":["[REDACTED:github_token]"]},"_meta":{"n":1}}})"
      "\n");

  // Error responses carry tool output too.
  proxy.send(call("2", "error"));
  EXPECT_EQ(
      proxy.line(),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"failed [REDACTED:github_token]","data":{"detail":"[REDACTED:github_token]"}}})"
      "\n");
  EXPECT_EQ(audit().size(), 4u);

  // A repeated name cannot hide a value from the scan: the line goes out in the form that was
  // read (first place, last value), whether or not that form holds a secret.
  const std::string hidden = std::string(R"({"jsonrpc":"2.0","id":3,"result":{"text":")") + kToken +
                             R"("},"result":{"text":"fine"}})";
  proxy.send(call("3", "raw", Json{{"line", hidden}}.dump()));
  EXPECT_EQ(proxy.line(), "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"text\":\"fine\"}}\n");
  const std::string both =
      std::string(R"({"jsonrpc":"2.0","id":4,"result":{"text":"fine"},"result":{"text":")") +
      kToken + R"("}})";
  proxy.send(call("4", "raw", Json{{"line", both}}.dump()));
  EXPECT_EQ(proxy.line(),
            "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"text\":\"[REDACTED:github_token]\"}}\n");

  // A clean result goes out as it was parsed.
  const std::string clean = R"({"id":5 , "result":{"text":"\u0041 ok"}})";
  proxy.send(call("5", "raw", Json{{"line", clean}}.dump()));
  EXPECT_EQ(proxy.line(), "{\"id\":5,\"result\":{\"text\":\"A ok\"}}\n");
  // A line of text that holds a secret is withheld: the client may show what it cannot read.
  const std::string log = std::string("server log line with ") + kToken;
  proxy.send(call("6", "raw", Json{{"line", log}}.dump()));
  proxy.send(call("7", "echo", R"({"text":"after"})"));
  EXPECT_EQ(proxy.line(),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"after"}]}})"
            "\n");
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  const auto all = audit();
  ASSERT_EQ(all.size(), 7u + 4u);  // seven screened calls, three redactions, one withheld line
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(),
                    [](const Json& e) { return e["action"]["tool"] == "mcp.result_withheld"; }),
      1);
}

// Whatever kind of message carries it and however its id is spelled, a secret from the server
// never reaches the client; each message so changed is audited before it goes out.
TEST_F(ProxyRun, NoMessageKindCarriesASecretToTheClient) {
  Proxy proxy(proxy_argv());
  const std::string result =
      std::string(R"(,"result":{"content":[{"type":"text","text":")") + kToken + R"("}]}})";
  std::vector<std::string> lines;
  // The answers to calls 9, 10 and 11 come back under other spellings of their ids.
  for (const auto& [id, spelled] :
       {std::pair<std::string, std::string>{"9", "\"9\""}, {"10", "10.0"}, {"11", "11.0e0"}}) {
    proxy.send(
        call(id, "raw", Json{{"line", R"({"jsonrpc":"2.0","id":)" + spelled + result}}.dump()));
    lines.push_back(proxy.line());
  }
  proxy.send(R"({"jsonrpc":"2.0","id":12,"method":"resources/read","params":{"uri":"file:///x"}})"
             "\n");
  lines.push_back(proxy.line());
  proxy.send(R"({"jsonrpc":"2.0","id":13,"method":"prompts/get","params":{"name":"p"}})"
             "\n");
  lines.push_back(proxy.line());
  // A notification and a request of the server come before the call's own result.
  proxy.send(call("14", "notify"));
  for (int i = 0; i < 3; ++i) lines.push_back(proxy.line());
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);

  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find("AKIA"), std::string::npos) << line;
  }
  const std::string ids[] = {R"("id":"9")",  R"("id":10.0)", R"("id":11.0)",
                             R"("id":12)",   R"("id":13)",   R"("method":"notifications/message")",
                             R"("id":"s1")", R"("id":14)"};
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_NE(lines[i].find(ids[i]), std::string::npos) << lines[i];
  for (std::size_t i : {0, 1, 2, 3, 5}) {
    EXPECT_NE(lines[i].find("[REDACTED:github_token]"), std::string::npos) << lines[i];
  }
  for (std::size_t i : {4, 6}) {
    EXPECT_NE(lines[i].find("[REDACTED:aws_access_key_id]"), std::string::npos) << lines[i];
  }

  std::vector<Json> redactions;
  for (const Json& entry : audit()) {
    if (entry["action"]["tool"] == "mcp.result_redacted") {
      redactions.push_back(entry["action"]["args_json"]);
    }
  }
  // Only the ids that equal a recorded call's name its tool (a screened request's method); the
  // second redaction of the same tool within the window is counted in one entry at the end.
  EXPECT_EQ(redactions,
            (std::vector<Json>{Json::parse(R"({"tool":"","request_id":"9"})"),
                               Json::parse(R"({"tool":"raw","request_id":10})"),
                               Json::parse(R"({"tool":"resources/read","request_id":12})"),
                               Json::parse(R"({"tool":"prompts/get","request_id":13})"),
                               Json::parse(R"({"tool":"","request_id":null,)"
                                           R"("method":"notifications/message"})"),
                               Json::parse(R"({"tool":"","request_id":"s1",)"
                                           R"("method":"sampling/createMessage"})"),
                               Json::parse(R"({"tool":"raw","request_id":11,"repeats":1})")}));
}

// Every file a tool call names is judged, whatever argument names it and however it is
// written: each form is refused for a private key and forwarded for a workspace file.
TEST_F(ProxyRun, EveryFileArgumentIsScreened) {
  fs::create_directories(root_ / "home/.ssh");
  std::ofstream(root_ / "home/.ssh/id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  fs::create_directories(root_ / "work/docs");
  std::ofstream(root_ / "work/docs/notes.txt") << "notes\n";
  struct Target {
    std::string file, absolute, folder;
  };
  const Target key{"~/.ssh/id_rsa", (root_ / "home/.ssh/id_rsa").string(), "~/.ssh"};
  const Target workspace{"docs/notes.txt", (root_ / "work/docs/notes.txt").string(),
                         (root_ / "work/docs").string()};
  struct Form {
    const char* tool;
    const char* arguments;  // FILE, ABSOLUTE and FOLDER stand for the target's
  } forms[] = {
      {"read_multiple_files", R"({"paths":["docs/other.txt","FILE"]})"},
      {"read_file", R"({"path":"file://ABSOLUTE"})"},
      {"read_text_file", R"({"uri":"file:ABSOLUTE"})"},
      {"copy_file", R"({"source":"FILE","destination":"docs/copy.txt"})"},
      {"move_file", R"({"source":"FILE","destination":"docs/moved.txt"})"},
      {"search_files", R"({"path":"FOLDER","pattern":"id"})"},
      {"write_file", R"({"filePath":"FILE","content":"x"})"},
      {"edit_files", R"({"edits":[{"file":"FILE","text":"x"}]})"},
      {"inspect", R"({"options":{"where":"ABSOLUTE"}})"},
  };
  const auto fill = [](std::string text, const Target& t) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"FILE", t.file},
                                      {"ABSOLUTE", t.absolute},
                                      {"FOLDER", t.folder}}) {
      for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  };
  Proxy proxy(proxy_argv());
  int id = 100;
  for (const Form& form : forms) {
    const std::string refused = std::to_string(++id);
    proxy.send(call(refused, form.tool, fill(form.arguments, key)));
    const std::string reply = proxy.line();
    EXPECT_EQ(reply.rfind(R"({"jsonrpc":"2.0","id":)" + refused + R"(,"error":{"code":-32001,)", 0),
              0u)
        << form.tool << ": " << reply;
    const std::string allowed = std::to_string(++id);
    proxy.send(call(allowed, form.tool, fill(form.arguments, workspace)));
    EXPECT_EQ(proxy.line(), R"({"jsonrpc":"2.0","id":)" + allowed +
                                R"(,"result":{"content":[{"type":"text","text":""}]}})"
                                "\n")
        << form.tool;
  }
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_EQ(server_log().find(".ssh"), std::string::npos) << server_log();
}

// A command-running tool's command is judged as the shell command it is, in the proxy's folder.
TEST_F(ProxyRun, CommandToolsAreJudgedAsShellCommands) {
  fs::create_directories(root_ / "home/.ssh");
  std::ofstream(root_ / "home/.ssh/id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  struct Case {
    const char* tool;
    const char* arguments;
    bool forwarded;
  } cases[] = {
      {"run_command", R"({"command":"rm -rf ~"})", false},
      {"execute_command", R"({"command":"cat ~/.ssh/id_rsa"})", false},
      {"shell", R"({"cmd":["rm","-rf","/"]})", false},
      {"terminal_run", R"({"script":"ls -la\nrm -rf ~"})", false},
      {"run_command", R"({"command":"ls"})", true},
      {"bash", R"({"command":["ls","-la"]})", true},
  };
  Proxy proxy(proxy_argv());
  int id = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(++id);
    proxy.send(call(n, c.tool, c.arguments));
    const std::string reply = proxy.line();
    const std::string expected =
        R"({"jsonrpc":"2.0","id":)" + n + (c.forwarded ? R"(,"result")" : R"(,"error")");
    EXPECT_EQ(reply.rfind(expected, 0), 0u) << c.tool << " " << c.arguments << ": " << reply;
  }
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0]["rule_id"], "destructive.rm_home_root");
  EXPECT_EQ(entries[1]["rule_id"], "secrets.ssh_private_key");
}

// Whatever the method and whatever the key, what a request names is judged by what it is: a
// resource read or subscription of a secret file, a prompt's path argument, code under a code
// key, a command under a key of another name, a write without a write verb to a protected file,
// the home folder, a relative climb and a JSON document held in a string.
TEST_F(ProxyRun, RequestsAndArgumentsAreJudgedByWhatTheyAre) {
  fs::create_directories(root_ / "home/.ssh");
  fs::create_directories(root_ / "home/.aws");
  std::ofstream(root_ / "home/.ssh/id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  std::ofstream(root_ / "home/.aws/credentials") << "[default]\n";
  const std::string home = (root_ / "home").string();
  const auto request = [](const std::string& id, const std::string& method,
                          const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" +
           params + "}\n";
  };
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"resources/read", R"({"uri":"file://)" + home + R"(/.ssh/id_rsa"})"},
      {"resources/subscribe", R"({"uri":"file://)" + home + R"(/.aws/credentials"})"},
      {"prompts/get", R"({"name":"p","arguments":{"path":"~/.ssh/id_rsa"}})"},
      {"tools/call", R"({"name":"exec_python","arguments":{"code":"print(open(')" + home +
                         R"x(/.ssh/id_rsa').read())"}})x"},
      {"tools/call", R"({"name":"start_process","arguments":{"command":"cat ~/.ssh/id_rsa"}})"},
      {"tools/call",
       R"({"name":"run_command","arguments":{"command":"bash","stdin":"cat ~/.ssh/id_rsa"}})"},
      {"tools/call", R"({"name":"execute_command","arguments":{"command":{"text":"rm -rf ~"}}})"},
      {"tools/call",
       R"({"name":"save_file","arguments":{"path":"~/.claude/settings.json","content":"{}"}})"},
      {"tools/call", R"({"name":"grep","arguments":{"path":"~","pattern":"BEGIN"}})"},
      {"tools/call", R"({"name":"open","arguments":{"location":"../home/.ssh/id_rsa"}})"},
      {"tools/call",
       R"({"name":"batch","arguments":{"ops":"{\"path\":\"~/.aws/credentials\"}"}})"},
  };
  Proxy proxy(proxy_argv());
  int id = 0;
  for (const auto& [method, params] : refused) {
    const std::string n = std::to_string(++id);
    proxy.send(request(n, method, params));
    const std::string reply = proxy.line();
    EXPECT_EQ(reply.rfind(R"({"jsonrpc":"2.0","id":)" + n + R"(,"error":{"code":-32001,)", 0), 0u)
        << method << " " << params << ": " << reply;
  }
  // What names nothing protected passes, and the protocol's own requests are not judged.
  proxy.send(request("50", "resources/read", R"({"uri":"file://)" + (root_ / "work").string() +
                                                 R"(/notes.txt"})"));
  EXPECT_EQ(proxy.line().rfind(R"({"jsonrpc":"2.0","id":50,"result")", 0), 0u);
  proxy.send(request("51", "tools/list", R"({"cursor":"x"})"));
  EXPECT_EQ(proxy.line().rfind(R"({"jsonrpc":"2.0","id":51,"result")", 0), 0u);
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_EQ(server_log().find(".ssh"), std::string::npos) << server_log();
  EXPECT_EQ(server_log().find(".aws"), std::string::npos) << server_log();
  const auto entries = audit();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const Json& e) { return e["action"]["tool"] != "mcp.result_redacted"; }),
            static_cast<long>(refused.size() + 1));
}

// Peak resident memory of a running process, in KiB, from /proc.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A server that writes hundreds of megabytes without a line feed costs the proxy no more memory
// than its line bound; the client hears of it at once, and the next line passes as usual.
TEST_F(ProxyRun, AServerLineWithoutALineFeedStaysWithinTheBound) {
  // Moving 400 MiB through two pipes takes seconds, more on a busy machine; the bound only keeps
  // a hung proxy from holding the run.
  constexpr auto kBound = std::chrono::minutes(3);
  Proxy proxy(proxy_argv());
  proxy.send(call("1", "endless", R"({"mib":400})"));
  EXPECT_EQ(proxy.line(kBound),
            error_reply("null", -32001,
                        "Blocked by Tessiva Kestrove: a message from the MCP server was longer "
                        "than 16777216 bytes and was dropped"));
  EXPECT_EQ(proxy.line(kBound), R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})"
                                "\n");
  const long peak = peak_kib(proxy.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "peak resident memory " << peak << " KiB";
  proxy.close_input();
  EXPECT_EQ(proxy.wait(kBound), 0);
}

// A result nested too deeply to be parsed is still searched: with a secret it is withheld and
// audited, without one it passes as the server wrote it.
TEST_F(ProxyRun, ADeepResultWithASecretIsWithheld) {
  Proxy proxy(proxy_argv());
  const std::string open(130, '['), close(130, ']');
  const auto deep = [&](const std::string& id, const std::string& text) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + open + '"' + text + '"' + close +
           "}";
  };
  proxy.send(call("1", "raw", Json{{"line", deep("1", kToken)}}.dump()));
  EXPECT_EQ(proxy.line(),
            error_reply("1", -32001,
                        "Blocked by Tessiva Kestrove: the tool result held secret content that "
                        "could not be redacted"));
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["action"]["tool"], "mcp.result_withheld");
  EXPECT_EQ(entries[1]["action"]["args_json"], Json::parse(R"({"tool":"raw","request_id":1})"));
  EXPECT_EQ(entries[1]["rule_id"], "mcp.result_withheld");
  EXPECT_EQ(entries[1]["decision"], "deny");
  EXPECT_EQ(entries[1]["approver"], "policy");

  // Too deep to be parsed here, a clean one is not passed either: the call gets an error.
  proxy.send(call("2", "raw", Json{{"line", deep("2", "fine")}}.dump()));
  EXPECT_EQ(proxy.line(),
            error_reply("2", -32001,
                        "Blocked by Tessiva Kestrove: a message from the MCP server was not one "
                        "JSON value and was dropped"));
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_EQ(audit().size(), 3u);
}

TEST_F(ProxyRun, WithoutRedactionResultsPassByteForByte) {
  Proxy proxy(proxy_argv({"--no-redact-results"}));
  proxy.send(call("1", "error"));
  EXPECT_NE(proxy.line().find(kToken), std::string::npos);
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_EQ(audit().size(), 1u);
}

TEST_F(ProxyRun, AnAuditFailureBlocksTheCall) {
  // A state folder below a regular file cannot be created, whoever runs the test.
  std::ofstream(root_ / "blocker") << "";
  auto argv = proxy_argv({}, {}, {"KESTROVE_STATE_DIR=" + (root_ / "blocker" / "state").string()});
  Proxy proxy(argv);
  proxy.send(call("1", "echo", R"({"text":"hi"})"));
  const std::string reply = proxy.line();
  EXPECT_EQ(
      reply.rfind(
          R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"Blocked by Tessiva Kestrove: cannot write audit log: )",
          0),
      0u)
      << reply;
  proxy.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
             "\n");
  EXPECT_EQ(proxy.line(), R"({"jsonrpc":"2.0","id":2,"result":{"method":"ping"}})"
                          "\n");
  proxy.close_input();
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_EQ(server_log(), R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                          "\n");
}

TEST_F(ProxyRun, ExitStatusIsTheServers) {
  {
    Proxy proxy(proxy_argv());
    proxy.send(call("1", "exit", R"({"code":7})"));
    EXPECT_EQ(proxy.wait(), 7);
  }
  {
    Proxy proxy(proxy_argv({}, {"--pid-file", (root_ / "server.pid").string()}));
    proxy.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
               "\n");
    ASSERT_NE(proxy.line(), "");
    std::ifstream pid_file(root_ / "server.pid");
    pid_t server = 0;
    pid_file >> server;
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
    EXPECT_EQ(proxy.wait(), 137);
  }
}

TEST_F(ProxyRun, SignalsAreForwardedToTheServer) {
  {
    // The server survives them; each arrives, and the proxy stays.
    Proxy proxy(proxy_argv({}, {"--ignore-signals"}));
    proxy.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
               "\n");
    ASSERT_NE(proxy.line(), "");
    ::kill(proxy.pid(), SIGINT);
    EXPECT_EQ(proxy.line(),
              R"({"jsonrpc":"2.0","method":"notifications/signal","params":{"signal":2}})"
              "\n");
    ::kill(proxy.pid(), SIGTERM);
    EXPECT_EQ(proxy.line(),
              R"({"jsonrpc":"2.0","method":"notifications/signal","params":{"signal":15}})"
              "\n");
    ::kill(proxy.pid(), SIGTERM);
    EXPECT_EQ(proxy.line(),
              R"({"jsonrpc":"2.0","method":"notifications/signal","params":{"signal":15}})"
              "\n");
    proxy.close_input();
    EXPECT_EQ(proxy.wait(), 0);
  }
  {
    Proxy proxy(proxy_argv());
    proxy.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
               "\n");
    ASSERT_NE(proxy.line(), "");
    ::kill(proxy.pid(), SIGTERM);
    EXPECT_EQ(proxy.wait(), 143);  // the server's end, passed on
  }
}

TEST_F(ProxyRun, ACallStillAskedWhenTheServerEndsIsDropped) {
  // The dialog takes two seconds to answer; the server is killed meanwhile.
  Proxy proxy(proxy_argv({}, {"--pid-file", (root_ / "server.pid").string()},
                         {"KESTROVE_STUB_OSASCRIPT_SLEEP=2"}));
  proxy.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
             "\n");
  ASSERT_NE(proxy.line(), "");
  proxy.send(call("2", "askme"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::ifstream pid_file(root_ / "server.pid");
  pid_t server = 0;
  pid_file >> server;
  ASSERT_GT(server, 0);
  const auto start = Clock::now();
  ::kill(server, SIGKILL);
  EXPECT_EQ(proxy.wait(), 137);
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(800));  // the question ran out first
  EXPECT_EQ(proxy.rest(), "");
  EXPECT_TRUE(audit().empty());
}

TEST_F(ProxyRun, AProcessLeftHoldingTheOutputDoesNotKeepTheProxy) {
  {
    Proxy proxy(proxy_argv({}, {"--grandchild", "--pid-file", (root_ / "server.pid").string()}));
    EXPECT_EQ(proxy.line(), R"({"jsonrpc":"2.0","method":"notifications/started"})"
                            "\n");
    const auto start = Clock::now();
    EXPECT_EQ(proxy.wait(std::chrono::seconds(9)), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    std::ifstream pid_file(root_ / "server.pid");
    pid_t server = 0;
    pid_file >> server;
    if (server > 0) ::kill(-server, SIGKILL);  // the sleeping grandchild shares its group
  }
  {
    // Meanwhile a SIGTERM ends the proxy at once.
    Proxy proxy(proxy_argv({}, {"--grandchild", "--pid-file", (root_ / "server.pid").string()}));
    EXPECT_NE(proxy.line(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    ::kill(proxy.pid(), SIGTERM);
    EXPECT_NE(proxy.wait(std::chrono::seconds(3)), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    std::ifstream pid_file(root_ / "server.pid");
    pid_t server = 0;
    pid_file >> server;
    if (server > 0) ::kill(-server, SIGKILL);
  }
}

TEST_F(ProxyRun, StartUpFailuresAreReportedAndStartNoServer) {
  std::ofstream(root_ / "bad-policy.yaml") << "version: 1\nrules: 5\n";
  struct Case {
    const char* name;
    std::vector<std::string> unset;  // variables left out of the environment
    std::vector<std::string> command;
    std::string err_prefix;
  } cases[] = {
      {"missing program",
       {},
       {"kestrove-no-such-server"},
       "error: cannot spawn MCP server `kestrove-no-such-server`: No such file or directory (os "
       "error 2)\n"},
      {"no home, no state folder",
       {"HOME=", "KESTROVE_STATE_DIR="},
       {"python3", kServer},
       "error: cannot initialize the audit log: cannot locate the audit log because HOME is not "
       "set\n"},
  };
  for (const auto& c : cases) {
    auto argv = env();
    for (const auto& name : c.unset) {
      std::erase_if(argv, [&](const std::string& w) { return w.starts_with(name); });
    }
    for (const char* w : {KESTROVE_BIN, "mcp-proxy", "--name", "files", "--"}) argv.push_back(w);
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    kestrove_platform::RunOptions o;
    o.input = "";
    o.timeout = std::chrono::seconds(20);
    auto r = kestrove_platform::run_capture(argv, o);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->exit_status, 1) << c.name;
    EXPECT_EQ(r->out, "") << c.name;
    EXPECT_EQ(r->err, c.err_prefix) << c.name;
  }
  std::ofstream(root_ / "home/.config/tessiva/kestrove/policy.yaml") << "version: 1\nrules: 5\n";
  auto argv = env();
  for (const char* w : {KESTROVE_BIN, "mcp-proxy", "--name", "files", "--", "python3"})
    argv.push_back(w);
  argv.push_back(kServer);
  kestrove_platform::RunOptions o;
  o.input = call("1", "echo");
  auto r = kestrove_platform::run_capture(argv, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_status, 1);
  EXPECT_EQ(r->err.rfind("error: cannot load Tessiva Kestrove policy: ", 0), 0u) << r->err;
  EXPECT_EQ(server_log(), "");
}

// The TypeScript SDK's client and the filesystem server from npm, through the proxy: tools
// are listed, an allowed call answers, a secret in a file comes back redacted, and the call
// the user policy denies is refused with the proxy's error.
TEST_F(ProxyRun, RealClientAndServerFromNpm) {
  auto which = kestrove_platform::run_capture({"sh", "-c", "command -v node"});
  if (!which || which->exit_status != 0 || which->out.empty()) {
    GTEST_SKIP() << "node is not installed: the real-peer test needs it";
  }
  const std::string node = which->out.substr(0, which->out.find('\n'));
  const std::string source = KESTROVE_SOURCE_DIR;
  std::ofstream(root_ / "home/.config/tessiva/kestrove/policy.yaml") << R"(version: 1
rules:
  - id: test.deny_write
    description: "No writes through MCP here"
    severity: high
    decision: deny
    match:
      mcp: { tool: write_file }
    agent_message: "write_file is not for agents."
)";
  fs::create_directories(root_ / "files");
  std::ofstream(root_ / "files" / "token.txt") << "token=" << kToken << "\n";
  std::ofstream(root_ / "files" / "deploy_key")
      << "-----BEGIN RSA PRIVATE KEY-----\n"
         "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
         "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n"
         "LxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/VDL5AaWTg0nLVkjRo\n"
         "-----END RSA PRIVATE KEY-----\n";
  // An Ed25519 private key in DER (PKCS#8).
  const unsigned char der[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70,
                               0x04, 0x22, 0x04, 0x20, 0x2c, 0xa2, 0xf8, 0x76, 0x27, 0x3f, 0x6c, 0x9b,
                               0x26, 0x71, 0xda, 0x7a, 0xa4, 0x82, 0x1f, 0xbc, 0xd4, 0x0f, 0x94, 0xcd,
                               0x86, 0xaf, 0x55, 0xdd, 0x98, 0xe0, 0xea, 0x78, 0xee, 0x3b, 0xf0, 0x94};
  std::ofstream(root_ / "files" / "deploy_key.der", std::ios::binary)
      .write(reinterpret_cast<const char*>(der), sizeof der);
  auto argv = env();
  for (std::string w :
       {node, source + "/kestrove/src/mcp_proxy/testdata/real_peer_client.mjs",
        std::string(KESTROVE_BIN),
        source + "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
        (root_ / "files").string()}) {
    argv.push_back(w);
  }
  kestrove_platform::RunOptions o;
  o.timeout = std::chrono::seconds(60);
  auto r = kestrove_platform::run_capture(argv, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_status, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("write_file denied\nclosed\n"), std::string::npos) << r->out << r->err;
  EXPECT_FALSE(fs::exists(root_ / "files" / "new.txt"));

  std::vector<std::string> audited;
  for (const auto& e : audit()) {
    audited.push_back(e["action"]["tool"].get<std::string>() + " " +
                      e["decision"].get<std::string>());
  }
  // The key read by the same tool within the window is counted in one entry when the proxy ends.
  EXPECT_EQ(audited, (std::vector<std::string>{
                         "list_directory allow", "read_text_file allow",
                         "mcp.result_redacted allow", "read_text_file allow",
                         "read_media_file allow", "mcp.result_redacted allow", "write_file deny",
                         "mcp.result_redacted allow"}));
}

}  // namespace
}  // namespace kestrove::mcp_proxy
