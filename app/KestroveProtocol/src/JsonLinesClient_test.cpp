// The socket client against fake peers (a listener of ours on a test socket) and against the
// real daemon, with the built program's hook asking it.

#include "KestroveProtocol/JsonLinesClient.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "KestroveProtocol/Decision.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "TestSupport.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveProtocol {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

int listenAt(const std::string& path, mode_t mode) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
  }
  ::chmod(path.c_str(), mode);
  return fd;
}

void sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A listener that runs `script` on each accepted connection, on a thread of its own.
class FakePeer {
 public:
  FakePeer(std::string path, std::function<void(int)> script, mode_t mode = 0600)
      : path_(std::move(path)), listener_(listenAt(path_, mode)) {
    thread_ = std::thread([this, script = std::move(script)] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        connection_.store(fd);
        if (stopping_.load()) {
          ::close(fd);
          return;
        }
        script(fd);
        connection_.store(-1);
        ::close(fd);
      }
    });
  }
  // Ends the connection in hand too, so a script waiting for the client's end finishes.
  ~FakePeer() {
    stopping_.store(true);
    ::shutdown(listener_, SHUT_RDWR);
    if (int fd = connection_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  std::string path_;
  int listener_;
  std::atomic<int> connection_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Reads what the client wrote until it closes.
std::string drain(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

TEST(JsonLinesClientTest, SocketPathComesFromTheEnvironment) {
  const std::string suffix = "/Library/Application Support/Tessiva/kestrove.sock";
  struct Case {
    const char* name;
    Env::Variables vars;
    std::string expected;
  } cases[] = {
      {"KESTROVE_SOCK wins", {{"KESTROVE_SOCK", "/s/k.sock"}, {"HOME", "/h"}}, "/s/k.sock"},
      {"empty KESTROVE_SOCK falls to HOME", {{"KESTROVE_SOCK", ""}, {"HOME", "/h"}}, "/h" + suffix},
      {"empty HOME gives the suffix alone", {{"HOME", ""}}, suffix},
      {"no HOME: the account's home", {}, "/acct" + suffix},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonLinesClient::defaultSocketPath(Env::fixed(c.vars, "/acct")), c.expected)
        << c.name;
  }
}

TEST(JsonLinesClientTest, RefusesASocketThatIsNotOwnerOnly) {
  TempDir dir;
  const std::string path = dir / "open.sock";
  FakePeer peer(path, drain, 0644);
  JsonLinesClient client(path);
  auto r = client.connect(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(),
            "connect failed: socket " + path + " has mode 0o644; Tessiva Kestrove requires 0600");
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.send(IpcMessage{IpcMessage::Ping{}}).error(), SocketClientError::closed());
}

TEST(JsonLinesClientTest, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another user";
  TempDir dir;
  ::chmod(dir.path.c_str(), 0777);
  const std::string path = dir / "other.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The peer drops to "nobody", then listens on an owner-only socket.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = listenAt(path, 0600);
    char one = 1;
    (void)!::write(ready[1], &one, 1);
    int conn = ::accept(fd, nullptr, nullptr);
    ::pause();
    ::_exit(conn >= 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  JsonLinesClient client(path);
  auto r = client.connect(2);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "connect failed: peer uid 65534 does not match uid 0");
  EXPECT_FALSE(client.isConnected());
}

TEST(JsonLinesClientTest, PathFitsTheAddressWithItsNul) {
  TempDir dir;
  std::string base = dir / "";
  auto pathOf = [&](std::size_t length) {
    return base + std::string(length - base.size() - 5, 'p') + ".sock";
  };
  ASSERT_EQ(sizeof(sockaddr_un::sun_path), 108u);
  const std::string fits = pathOf(107);
  FakePeer peer(fits, drain);
  JsonLinesClient ok(fits);
  EXPECT_TRUE(ok.connect(2)) << fits;

  JsonLinesClient tooLong(pathOf(108));
  auto r = tooLong.connect(2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SocketClientError::connectFailed("socket path is too long"));
  EXPECT_FALSE(tooLong.isConnected());

  // Nothing listening: the refusal names the path, and the same client may try again.
  const std::string later = dir / "later.sock";
  JsonLinesClient again(later);
  auto refused = again.connect(1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            "connect failed: connect(" + later + "): errno 2 (No such file or directory)");
  FakePeer now(later, drain);
  EXPECT_TRUE(again.connect(1));
}

TEST(JsonLinesClientTest, ReadsLinesAsTheDaemonWritesThem) {
  TempDir dir;
  const std::string path = dir / "lines.sock";
  FakePeer peer(path, [](int fd) {
    sendAll(fd, "{\"type\":\"pi\rng\"}\r\n");  // a carriage return inside is dropped
    sendAll(fd, "\n");                         // a bare line feed is an empty line
    sendAll(fd, "{\"type\":\"hello\",\"role\":\"admin\",\"version\":1}\n");
    sendAll(fd, "{\"type\":\"subscribe\"}");  // the stream ends without a line feed
  });
  JsonLinesClient client(path);
  ASSERT_TRUE(client.connect(2));
  auto first = client.receive();
  ASSERT_TRUE(first) << describe(first.error());
  EXPECT_EQ(*first, IpcMessage{IpcMessage::Ping{}});
  auto empty = client.receive();
  ASSERT_FALSE(empty);
  EXPECT_EQ(describe(empty.error()), "empty JSON line");
  auto bad = client.receive();
  ASSERT_FALSE(bad);
  EXPECT_NE(describe(bad.error()).find("admin"), std::string::npos) << describe(bad.error());
  EXPECT_EQ(client.receive().value(), IpcMessage{IpcMessage::Subscribe{}});
  auto end = client.receive();
  ASSERT_FALSE(end);
  EXPECT_EQ(describe(end.error()), "socket closed");
}

TEST(JsonLinesClientTest, RefusesALineOverOneMebibyte) {
  TempDir dir;
  const std::string path = dir / "long.sock";
  FakePeer peer(path, [](int fd) {
    std::string line = "{\"type\":\"ping\",\"pad\":\"" + std::string(2 << 20, 'x') + "\"}\n";
    sendAll(fd, line);
    sendAll(fd, "{\"type\":\"ping\"}\n");
  });
  JsonLinesClient client(path);
  ASSERT_TRUE(client.connect(5));
  auto r = client.receive();
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "protocol error: IPC line too long");
  // Nothing of the rest of that line is ever read as a message.
  auto next = client.receive();
  ASSERT_FALSE(next);
  EXPECT_EQ(describe(next.error()), "socket closed");
}

TEST(JsonLinesClientTest, SilentPeerTimesOutUntilTheHandshake) {
  TempDir dir;
  const std::string path = dir / "silent.sock";
  FakePeer peer(path, drain);
  auto client = std::make_shared<JsonLinesClient>(path);
  ASSERT_TRUE(client->connect(0.3));
  auto start = std::chrono::steady_clock::now();
  auto r = client->receive();
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "socket timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  auto pinged = client->ping();
  ASSERT_FALSE(pinged);
  EXPECT_EQ(describe(pinged.error()), "socket timed out");

  // After the handshake a read waits without limit; shutdown() wakes it.
  ASSERT_TRUE(client->handshakeUI());
  auto waiting = std::async(std::launch::async, [client] { return client->receive(); });
  EXPECT_EQ(waiting.wait_for(600ms), std::future_status::timeout);
  client->shutdown();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto woken = waiting.get();
  ASSERT_FALSE(woken);
  EXPECT_EQ(describe(woken.error()), "socket closed");
}

TEST(JsonLinesClientTest, PingWantsAPingBack) {
  TempDir dir;
  const std::string path = dir / "ping.sock";
  FakePeer peer(path, [](int fd) {
    // Waits for the client's hello and ping, answers with another message, and stays until
    // the client goes.
    std::string got;
    char buf[256];
    while (got.find("\"type\":\"ping\"") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
    sendAll(fd, "{\"type\":\"subscribe\"}\n");
    drain(fd);
  });
  JsonLinesClient client(path);
  ASSERT_TRUE(client.connect(2));
  auto r = client.ping();
  ASSERT_FALSE(r);
  EXPECT_EQ(describe(r.error()), "protocol error: unexpected ping reply");
}

// The app lets the daemon examine it only from its hello until the daemon answers the ping
// behind its subscription; then it is untraceable again before it says "sealed", and stays so
// when the daemon cut it off instead.
TEST(JsonLinesClientTest, TheAppIsTraceableOnlyWhileTheDaemonExaminesIt) {
  TempDir dir;
  const std::string path = dir / "app.sock";
  struct Seen {
    std::string lines;
    bool traceable_while_asked = false;
    bool traceable_when_sealed = true;
    std::promise<void> done;
  };
  auto seen = std::make_shared<Seen>();
  // Reads until `what` came; false when the client went first.
  auto read_until = [](int fd, std::string& got, std::string_view what) {
    char buf[256];
    while (got.find(what) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  FakePeer daemon(path, [seen, read_until](int fd) {
    if (!read_until(fd, seen->lines, "\"type\":\"ping\"")) return;
    // The peer is a thread of the same process: the flag it reads is the client's.
    seen->traceable_while_asked = !kestrove_platform::tracing_forbidden();
    sendAll(fd, "{\"type\":\"ping\"}\n");
    if (!read_until(fd, seen->lines, "\"type\":\"sealed\"")) return;
    seen->traceable_when_sealed = !kestrove_platform::tracing_forbidden();
    seen->done.set_value();
    drain(fd);
  });
  auto done = seen->done.get_future();
  {
    JsonLinesClient client(path);
    ASSERT_TRUE(client.connect(2));
    auto shaken = client.handshakeApp();
    ASSERT_TRUE(shaken) << shaken.error().description();
    EXPECT_TRUE(kestrove_platform::tracing_forbidden());
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(seen->lines,
            "{\"role\":\"ui\",\"type\":\"hello\",\"version\":1}\n{\"type\":\"subscribe\"}\n"
            "{\"type\":\"ping\"}\n{\"type\":\"sealed\"}\n");
  EXPECT_TRUE(seen->traceable_while_asked);
  EXPECT_FALSE(seen->traceable_when_sealed);

  // A daemon that refuses the app ends the connection: no handshake, and no way in either.
  FakePeer refusing(dir / "refusing.sock", [](int fd) { ::shutdown(fd, SHUT_RDWR); });
  JsonLinesClient client(dir / "refusing.sock");
  ASSERT_TRUE(client.connect(2));
  auto refused = client.handshakeApp();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind(), SocketClientError::Kind::traced);
  EXPECT_TRUE(kestrove_platform::tracing_forbidden());
}

TEST(JsonLinesClientTest, WriteToAGonePeerFailsWithoutASignal) {
  TempDir dir;
  const std::string path = dir / "gone.sock";
  std::promise<void> closed;
  FakePeer peer(path, [&](int fd) {
    ::shutdown(fd, SHUT_RDWR);
    closed.set_value();
  });
  // The test process keeps SIGPIPE at its default: a signal would end it here.
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  JsonLinesClient client(path);
  ASSERT_TRUE(client.connect(2));
  closed.get_future().wait();
  std::this_thread::sleep_for(50ms);
  tl::expected<void, SocketClientError> r;
  for (int i = 0; i < 10 && r; ++i) r = client.respond("id", ApprovalVerdict::deny, "test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "send failed: errno 32 (Broken pipe)");

  client.close();
  client.close();
  EXPECT_EQ(client.send(IpcMessage{IpcMessage::Ping{}}).error().description(), "socket closed");
  client.setReceiveTimeout(1);  // nothing to do without a socket
}

TEST(JsonLinesClientTest, ReceiveAndRespondOnTwoThreads) {
  TempDir dir;
  const std::string path = dir / "threads.sock";
  constexpr int kRounds = 200;
  FakePeer peer(path, [](int fd) {
    std::thread writer([fd] {
      for (int i = 0; i < kRounds; ++i) sendAll(fd, "{\"type\":\"ping\"}\n");
    });
    std::string got = drain(fd);
    writer.join();
    EXPECT_NE(got.find("\"verdict\":\"allow_once\""), std::string::npos);
  });
  auto client = std::make_shared<JsonLinesClient>(path);
  ASSERT_TRUE(client->connect(5));
  ASSERT_TRUE(client->handshakeUI());
  std::thread reader([client] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(client->receive());
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(client->respond("r" + std::to_string(i), ApprovalVerdict::allowOnce, "ui"));
  }
  reader.join();
  client->shutdown();
}

// The real daemon on a test socket, the real hook asking it, this client answering as the
// app would.
TEST(JsonLinesClientTest, AnswersTheRealDaemonForTheHook) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string socket = dir / "run/k.sock";
  std::filesystem::create_directories(home);
  const std::map<std::string, std::string> env = {
      {"HOME", home},
      {"KESTROVE_SOCK", socket},
      {"KESTROVE_STATE_DIR", dir / "state"},
      {"PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin"},
      // This test and the probe answer as the app does: the daemon takes them for it.
      {"KESTROVE_APP_PROGRAMS",
       kestrove_platform::current_exe().value() + ":" + KESTROVE_PROTOCOL_PROBE}};
  testing::Daemon daemon(KESTROVE_BIN, {"daemon", "--foreground"}, env);
  ASSERT_TRUE(testing::eventually([&] {
    JsonLinesClient probe(socket);
    return probe.connect(0.5) && probe.ping();
  }));

  auto ui = std::make_shared<JsonLinesClient>(socket);
  ASSERT_TRUE(ui->connect(2));
  // The daemon takes this test for the app: it must seal itself as the app does.
  ASSERT_TRUE(ui->handshakeApp());
  // The subscription is in place once the daemon answers a ping on the same connection.
  ASSERT_TRUE(ui->send(IpcMessage{IpcMessage::Ping{}}));
  ASSERT_EQ(ui->receive().value(), IpcMessage{IpcMessage::Ping{}});

  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  // Without a dialog the fallback denies: an allow proves the answer came through the socket.
  argv.insert(argv.end(), {"KESTROVE_RATE_DIR=" + dir / "rate", "KESTROVE_UNDO_DIR=" + dir / "undo",
                           KESTROVE_BIN, "hook", "claude"});
  kestrove_platform::RunOptions options;
  options.input =
      R"({"session_id":"s-45","transcript_path":"/t","cwd":")" + home +
      R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"sudo ls"}})";
  options.timeout = 60s;
  ::signal(SIGPIPE, SIG_IGN);
  auto hook =
      std::async(std::launch::async, [&] { return kestrove_platform::run_capture(argv, options); });

  auto request = ui->receive();
  ASSERT_TRUE(request) << describe(request.error());
  auto asked = request->asRequest();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->rule, "priv.sudo");
  EXPECT_EQ(asked->agent.sessionId, "s-45");
  ASSERT_TRUE(ui->respond(asked->id, ApprovalVerdict::allowOnce, "Tessiva Kestrove"));

  auto event = ui->receive();
  ASSERT_TRUE(event) << describe(event.error());
  const auto* decided = std::get_if<IpcMessage::Event>(&event->value);
  ASSERT_NE(decided, nullptr);
  EXPECT_EQ(decided->decision.reasonAgent, "Allowed once by the user via Tessiva Kestrove.");
  EXPECT_EQ(decided->decision.decision, Outcome::allow);
  EXPECT_EQ(decided->decision, DecisionEvent::fromApproval(*asked, ApprovalVerdict::allowOnce));

  auto ran = hook.get();
  ASSERT_TRUE(ran) << ran.error();
  auto output = kestrove_core::json::parse_strict(ran->out);
  ASSERT_TRUE(output) << ran->out << ran->err;
  EXPECT_EQ((*output)["hookSpecificOutput"]["permissionDecision"], "allow") << ran->out;
  ::signal(SIGPIPE, SIG_DFL);

  // The service manager's probe, through the developer probe program too.
  JsonLinesClient probe(socket);
  ASSERT_TRUE(probe.connect(2));
  EXPECT_TRUE(probe.ping());
  std::vector<std::string> probeArgv = {"/usr/bin/env", "KESTROVE_SOCK=" + socket,
                                        KESTROVE_PROTOCOL_PROBE, "ping"};
  auto pinged = kestrove_platform::run_capture(probeArgv);
  ASSERT_TRUE(pinged);
  EXPECT_EQ(pinged->exit_status, 0) << pinged->err;
  EXPECT_EQ(pinged->out, "ping ok\n");

  // The probe as the approval interface: it answers the next request for the session.
  std::string command =
      "KESTROVE_SOCK='" + socket + "' '" + KESTROVE_PROTOCOL_PROBE + "' answer allow_session";
  FILE* answering = ::popen(command.c_str(), "r");
  ASSERT_NE(answering, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, answering), nullptr);
  EXPECT_STREQ(line, "subscribed\n");
  auto second = kestrove_platform::run_capture(argv, options);
  ASSERT_TRUE(second);
  EXPECT_NE(second->out.find("\"allow\""), std::string::npos) << second->out << second->err;
  std::string answered;
  while (std::fgets(line, sizeof line, answering)) answered += line;
  EXPECT_EQ(::pclose(answering), 0);
  EXPECT_EQ(answered.rfind("answered ", 0), 0u) << answered;
  EXPECT_NE(answered.find(" allow_session: "), std::string::npos) << answered;
}

TEST(JsonLinesClientTest, ProbeChecksThroughTheProgram) {
  TempDir dir;
  auto probe = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + dir.path.string(),
                                     std::string("KESTROVE_BIN=") + KESTROVE_BIN,
                                     KESTROVE_PROTOCOL_PROBE, "check"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kestrove_platform::run_capture(argv).value();
  };
  auto asked = probe({"shell", "sudo ls"});
  EXPECT_EQ(asked.exit_status, 10) << asked.err;
  auto decision = ProtocolJSON::decode<Decision>(asked.out);
  ASSERT_TRUE(decision) << asked.out;
  EXPECT_EQ(decision->outcome, Outcome::ask);
  auto empty = probe({"shell", " \n"});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_EQ(empty.err, "error: Type a command to test.\n");
  EXPECT_EQ(probe({"mcp", "fs"}).exit_status, 2);  // usage
}

}  // namespace
}  // namespace KestroveProtocol
