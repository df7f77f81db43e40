#pragma once
// A running `kestrove dashboard` on a free port under a private home, for the whole-program
// tests; the clients they talk to it with are in server_clients.hpp.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dashboard/server_clients.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/process.hpp"
#include "online/settings.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard::testing {

// A private home, a free port and the program run under them with the stand-in tools first
// on PATH; `extra_env` adds to the environment (TALK_URL, say).
class DashboardHome : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(home());
    port_ = free_port();
  }

  std::string home() const { return dir_ / "home"; }
  std::string stub_log() const { return dir_ / "stub.log"; }
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "HOME=" + home(), "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
        "KESTROVE_STUB_LOG=" + stub_log(), "KESTROVE_PUBLIC_URL=" + origin(),
        "KESTROVE_DESKTOP=macos"};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    return env;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
  std::string token() const {
    return undo::testing::read_file(online::config_dir(home()) + "/dashboard-token");
  }
  std::string auth() const { return "X-Kestrove-Token: " + token(); }

  kestrove_platform::RunResult program(std::vector<std::string> args,
                                       const std::string& input = "") const {
    std::vector<std::string> argv = {"env", "-i"};
    for (const auto& e : environment()) argv.push_back(e);
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions options;
    options.timeout = std::chrono::seconds(90);
    if (!input.empty()) options.input = input;
    auto r = kestrove_platform::run_capture(argv, options);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : kestrove_platform::RunResult{};
  }

  // A new share link: its id and its key (base64url), from `dashboard --link --json`.
  std::pair<std::string, std::string> make_link() const {
    auto r = program({"dashboard", "--link", "--json"});
    auto v = kestrove_core::json::parse_strict(r.out);
    EXPECT_TRUE(v) << r.out << r.err;
    if (!v) return {};
    std::string url = (*v)["url"].get<std::string>();
    auto at = url.find("/l/");
    auto hash = url.find('#');
    return {url.substr(at + 3, hash - at - 3), url.substr(hash + 1)};
  }

  // The plaintext of an envelope, opened by Node's WebCrypto with the link's key.
  std::string node_open(const std::string& envelope, const std::string& key) const {
    undo::testing::write_file(dir_ / "envelope.json", envelope);
    undo::testing::write_file(
        dir_ / "open.mjs",
        "import { readFileSync } from 'node:fs';\n"
        "const env = JSON.parse(readFileSync(process.argv[2], 'utf8'));\n"
        "const raw = Buffer.from(process.argv[3], 'base64url');\n"
        "if (raw.length !== 32) throw new Error('key of ' + raw.length + ' bytes');\n"
        "const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);\n"
        "const pt = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: Buffer.from(env.iv, "
        "'base64url') }, key, Buffer.from(env.ct, 'base64url'));\n"
        "process.stdout.write(Buffer.from(pt));\n");
    auto r =
        kestrove_platform::run_capture({"node", dir_ / "open.mjs", dir_ / "envelope.json", key});
    EXPECT_TRUE(r && r->exit_status == 0) << (r ? r->err : r.error());
    return r ? r->out : "";
  }

  // An allowed Write by Claude Code through the hook, which saves the file's bytes first: an
  // event that can be undone.
  void hook_write(const std::string& path) const {
    const std::string request =
        R"({"session_id":"s1","transcript_path":"/t","cwd":")" + home() +
        R"(","hook_event_name":"PreToolUse","tool_name":"Write","tool_input":{"file_path":")" +
        path + R"(","content":"new"}})";
    auto r = program({"hook", "claude"}, request);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_NE(r.out.find(R"("permissionDecision":"allow")"), std::string::npos) << r.out;
  }

  undo::testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::vector<std::string> extra_env_;
};

}  // namespace kestrove::dashboard::testing
