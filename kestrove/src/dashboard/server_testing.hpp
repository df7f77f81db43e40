#pragma once
// A running `kestrove dashboard` on a free port under a private home, and the clients the
// whole-program tests talk to it with: curl, and a raw socket for bytes curl will not send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/process.hpp"
#include "online/settings.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard::testing {

// A port below the kernel's range for outgoing connections, so the client sockets and
// TIME_WAIT leftovers of tests running beside this one can never hold it by chance between
// this check and the server's own bind (a port from bind(0) could be taken that way).
inline std::uint16_t free_port() {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> in_range(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(in_range(pick));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return port;
  }
  return 0;
}

// A connected socket to 127.0.0.1:`port`, or -1.
inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends on `fd` until it closes, or until `limit`.
inline std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends `bytes` and returns the whole answer ("" when the server closed without one).
inline std::string exchange(std::uint16_t port, const std::string& bytes) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

struct Reply {
  std::string status;  // "404 Not Found"; "" when there was no answer
  std::string type;
  std::string body;
  std::string head;
};

inline Reply parse_reply(const std::string& text) {
  Reply r;
  auto end = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  r.head = text.substr(0, end + 4);
  r.body = text.substr(end + 4);
  r.status = text.substr(9, text.find("\r\n") - 9);
  auto at = r.head.find("\r\nContent-Type: ");
  if (at != std::string::npos) {
    at += 16;
    r.type = r.head.substr(at, r.head.find("\r\n", at) - at);
  }
  return r;
}

// `kestrove dashboard --port N` in the background with exactly `environment`.
class Dashboard {
 public:
  Dashboard(const std::string& program, std::uint16_t port, std::vector<std::string> environment)
      : port_(port) {
    auto started = kestrove_platform::start_background(
        {program, "dashboard", "--port", std::to_string(port)}, environment);
    if (!started) return;
    pid_ = *started;
    for (int i = 0; i < 500; ++i) {
      int fd = connect_to(port);
      if (fd >= 0) {
        ::close(fd);
        ready_ = true;
        return;
      }
      if (!kestrove_platform::child_running(pid_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Dashboard() { kestrove_platform::end_child(pid_, std::chrono::seconds(2)); }
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  bool ready() const { return ready_; }
  // Threads of the server process (connections being served, plus the main thread).
  int threads() const {
    std::string status = undo::testing::read_file("/proc/" + std::to_string(pid_) + "/status");
    auto at = status.find("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
  }
  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // One request through curl, headers as "Name: value" ("Host:" alone drops curl's own).
  Reply curl(const std::string& method, const std::string& path,
             const std::vector<std::string>& headers = {}) const {
    std::vector<std::string> argv = {"curl", "-s",   "-i",         "--path-as-is",
                                     "-X",   method, "--max-time", "20"};
    for (const auto& h : headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    argv.push_back(origin() + path);
    auto r = kestrove_platform::run_capture(argv);
    if (!r) return {};
    return parse_reply(r->out);
  }

 private:
  std::uint16_t port_;
  int pid_ = -1;
  bool ready_ = false;
};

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
        "KESTROVE_STUB_LOG=" + stub_log(), "KESTROVE_PUBLIC_URL=" + origin()};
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
