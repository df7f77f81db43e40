#include "kestrove_ipc/daemon.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "kestrove_ipc/client.hpp"
#include "testing/socket_fixture.hpp"

namespace kestrove_ipc::daemon {
namespace {

using namespace std::chrono_literals;
using protocol::ApprovalResponse;
using protocol::ApprovalVerdict;
using protocol::IpcMessage;
using protocol::IpcRole;
using testing::DaemonThread;
using testing::Peer;
using testing::sample_request;
using testing::TempDir;
using testing::test_config;
using kestrove_platform::UniqueFd;

const std::string kHelloClient = R"({"type":"hello","role":"client","version":1})" "\n";
const std::string kHelloUi = R"({"type":"hello","role":"ui","version":1})" "\n";
const std::string kPing = R"({"type":"ping"})" "\n";

// A subscribed interface; the ping round trip proves the subscription is in place.
Peer subscribed_ui(const std::string& path) {
  Peer ui = testing::connect_peer(path);
  ui.send(kHelloUi + R"({"type":"subscribe"})" "\n" + kPing);
  EXPECT_EQ(ui.line(), R"({"type":"ping"})");
  return ui;
}

std::future<tl::expected<ApprovalResponse, error::IpcError>> ask_async(
    const std::string& path, protocol::ApprovalRequest request) {
  return std::async(std::launch::async, [path, request] {
    return client::request_approval_at(path, request, 10s);
  });
}

// The next message of `peer` that is of type T (events and requests interleave).
template <typename T>
std::optional<T> next_of(Peer& peer) {
  for (int i = 0; i < 10; ++i) {
    auto m = peer.message();
    if (!m) return std::nullopt;
    if (auto* v = std::get_if<T>(&m->value)) return *v;
  }
  return std::nullopt;
}

TEST(Daemon, ProtocolViolationsEndTheConnectionWithoutAWord) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  struct Case {
    const char* name;
    std::string lines;
  };
  std::vector<Case> cases = {
      {"ping before hello", kPing},
      {"version 2", R"({"type":"hello","role":"client","version":2})"
                    "\n"},
      {"client subscribes", kHelloClient + R"({"type":"subscribe"})"
                                           "\n"},
      {"client answers", kHelloClient +
                             R"({"type":"approval_response","id":"a","verdict":"deny","by":"x"})"
                             "\n"},
      {"interface asks",
       kHelloUi + *protocol::encode_line(IpcMessage{sample_request("q", std::nullopt)})},
      {"second hello", kHelloUi + kHelloUi},
      {"unparsable", kHelloClient + "{nope\n"},
      {"empty line", kHelloClient + "\r\n"},
      {"not UTF-8", kHelloClient + "{\"type\":\"ping\",\"x\":\"\xff\"}\n"},
      {"over-long line", kHelloClient + std::string(protocol::kMaxLineBytes + 1, ' ') + "\n"},
      // Nothing after a NUL byte may pass unread as if the line had ended there.
      {"NUL then a second message",
       kHelloClient + std::string("{\"type\":\"ping\"}\0garbage\n", 24)},
      {"NUL then a ping",
       kHelloClient + std::string("{\"type\":\"ping\"}\0{\"type\":\"ping\"}\n", 32)},
      {"NUL in a key", kHelloClient + std::string("{\"ty\0pe\":\"ping\"}\n", 17)},
  };
  for (const auto& c : cases) {
    Peer peer = testing::connect_peer(path);
    // A peer that is cut off mid-send sees EPIPE; what matters is what comes back.
    ::send(peer.fd(), c.lines.data(), c.lines.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(peer.closed_silently()) << c.name;
  }
  // The daemon keeps serving.
  EXPECT_TRUE(client::ping(path, 2s).has_value());
}

// The resident memory of this process (the daemon runs in it) in bytes.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A peer that sends and never reads must not make the daemon keep every answer for it: it is
// cut off once its unsent answers pass the bound, while other peers keep their answers.
TEST(Daemon, APeerThatNeverReadsIsCutOffAndTheDaemonStaysSmall) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  Peer flooder = testing::connect_peer(path);
  flooder.send(kHelloClient);
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += kPing;
  std::size_t sent = 0;
  std::size_t most = 0;
  bool cut_off = false;
  // 5 M pings at most; the bound is reached long before.
  while (sent < std::size_t{5000000} * kPing.size() && most < kLimit) {
    ssize_t n = ::send(flooder.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) {
      cut_off = errno == EPIPE || errno == ECONNRESET;
      break;
    }
    sent += static_cast<std::size_t>(n);
    if (sent % (chunk.size() * 16) == 0) {
      most = std::max(most, resident_bytes());
      // Other peers are answered while the flood goes on.
      ASSERT_TRUE(client::ping(path, 2s).has_value());
    }
  }
  most = std::max(most, resident_bytes());
  RecordProperty("most_resident_bytes", std::to_string(most));
  EXPECT_TRUE(cut_off) << "sent " << sent << " bytes without being cut off";
  EXPECT_LT(most, kLimit) << "resident " << most;
  EXPECT_TRUE(client::ping(path, 2s).has_value());
}

// A client's ping learns how many interfaces would be asked; an interface gets the plain answer.
TEST(Daemon, PingIsAnsweredForBothRolesAndCountsApproversForClients) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  {
    Peer peer = testing::connect_peer(path);
    peer.send(kHelloUi + kPing);
    EXPECT_EQ(peer.line(), R"({"type":"ping"})");
    // An escaped NUL inside a string is an ordinary character.
    peer.send(R"({"type":"ping","note":"a\u0000b"})"
              "\n");
    EXPECT_EQ(peer.line(), R"({"type":"ping"})");
  }
  Peer client = testing::connect_peer(path);
  client.send(kHelloClient + kPing);
  EXPECT_EQ(client.line(), R"({"type":"ping","approvers":0})");
  auto approvers = [&] { return client::ping(path, 2s).value_or(std::nullopt); };
  EXPECT_EQ(approvers(), std::optional<std::uint32_t>(0));
  Peer ui = subscribed_ui(path);
  EXPECT_EQ(approvers(), std::optional<std::uint32_t>(1));
}

TEST(Daemon, WithoutInterfaceEveryRequestIsDeniedByNoUi) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  auto got = client::request_approval_at(test_config(dir).socket_path, sample_request("q1", "a.b"), 5s);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, (ApprovalResponse{"q1", ApprovalVerdict::Deny, "no_ui"}));
}

TEST(Daemon, AnswerReachesTheClientAndTheEventEveryInterface) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  Peer first = subscribed_ui(path);
  Peer second = subscribed_ui(path);

  auto pending = ask_async(path, sample_request("q1", "fs.rm"));
  auto seen1 = next_of<protocol::ApprovalRequest>(first);
  auto seen2 = next_of<protocol::ApprovalRequest>(second);
  ASSERT_TRUE(seen1 && seen2);
  EXPECT_EQ(*seen1, sample_request("q1", "fs.rm"));
  // The first answer wins; the second for the same id is ignored.
  first.send(IpcMessage{ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "app"}});
  auto got = pending.get();
  second.send(IpcMessage{ApprovalResponse{"q1", ApprovalVerdict::Deny, "late"}});
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, (ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "app"}));
  for (Peer* ui : {&first, &second}) {
    auto event = next_of<protocol::Event>(*ui);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->decision.decision, kestrove_core::model::decision::Outcome::Allow);
    EXPECT_EQ(event->decision.reason_agent, "Allowed once by the user via Tessiva Kestrove.");
    // The id lets the interface that did not answer drop the request it still shows.
    EXPECT_EQ(event->request_id, "q1");
  }
}

// An id belongs to the connection that asked it: a second ask with an id that is waiting is
// refused (its connection ends without an answer, nothing is shown twice) and the approver's
// answer reaches the first asker only.
TEST(Daemon, ASecondAskWithAWaitingIdIsRefusedAndTheAnswerReachesTheFirstAsker) {
  TempDir dir;
  std::mutex log_lock;
  std::vector<std::string> log;
  DaemonThread daemon(test_config(dir), {}, nullptr, {}, [&](const std::string& line) {
    std::lock_guard guard(log_lock);
    log.push_back(line);
  });
  const std::string path = test_config(dir).socket_path;
  Peer ui = subscribed_ui(path);
  auto first = ask_async(path, sample_request("q1", "fs.rm"));
  ASSERT_TRUE(next_of<protocol::ApprovalRequest>(ui));

  Peer thief = testing::connect_peer(path);
  const std::string again =
      kHelloClient + *protocol::encode_line(IpcMessage{sample_request("q1", "net.fetch")});
  ::send(thief.fd(), again.data(), again.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(thief.closed_silently());

  ui.send(IpcMessage{ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "app"}});
  auto got = first.get();
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, (ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "app"}));
  // The interface saw the request once: what follows is the finished event.
  auto next = ui.message();
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<protocol::Event>(next->value)) << next->type();
  std::lock_guard guard(log_lock);
  EXPECT_EQ(log, std::vector<std::string>{
                     "kestrove daemon: refused an ask whose id is already waiting: q1"});
}

// The approver check sees the process that connected; a refused interface is cut off before
// it subscribes, with a line in the log, and asks go on as if it had never come.
TEST(Daemon, ARefusedApproverNeverSubscribes) {
  TempDir dir;
  std::mutex lock;
  std::vector<std::string> log;
  std::vector<std::uint32_t> checked;
  DaemonThread daemon(
      test_config(dir), {}, nullptr,
      [&](std::uint32_t pid) -> tl::expected<void, std::string> {
        std::lock_guard guard(lock);
        checked.push_back(pid);
        return tl::unexpected(std::string("process ") + std::to_string(pid) + " is a script");
      },
      [&](const std::string& line) {
        std::lock_guard guard(lock);
        log.push_back(line);
      });
  const std::string path = test_config(dir).socket_path;
  Peer ui = testing::connect_peer(path);
  const std::string lines = kHelloUi +
                            R"({"type":"subscribe"})"
                            "\n" +
                            kPing;
  ::send(ui.fd(), lines.data(), lines.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(ui.closed_silently());
  auto got = client::request_approval_at(path, sample_request("q1", "fs.rm"), 10s);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, (ApprovalResponse{"q1", ApprovalVerdict::Deny, "no_ui"}));
  std::lock_guard guard(lock);
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(checked, std::vector<std::uint32_t>{self});  // clients are not checked
  EXPECT_EQ(log, std::vector<std::string>{"kestrove daemon: refused as an approver: process " +
                                          std::to_string(self) + " is a script"});
}

// A client hands over a decision record; the daemon's appender answers for it, a daemon
// without one refuses, and an interface may not send records at all.
TEST(Daemon, AuditRecordsGoToTheAppenderAndItsRefusalBackToTheClient) {
  TempDir dir;
  std::mutex lock;
  std::vector<std::string> log;
  std::vector<protocol::AuditAppend> seen;
  auto logger = [&](const std::string& line) {
    std::lock_guard guard(lock);
    log.push_back(line);
  };
  const protocol::AuditAppend good{R"({"agent":"claude"})", "ab"};
  const protocol::AuditAppend bad{"not a record", std::nullopt};
  {
    DaemonThread daemon(
        test_config(dir), {}, nullptr, {}, logger,
        [&](const protocol::AuditAppend& r) -> tl::expected<std::string, std::string> {
          std::lock_guard guard(lock);
          seen.push_back(r);
          if (r == good) return std::string("c0ffee");
          return tl::unexpected(std::string("the record is not\x1b an entry"));
        });
    const std::string path = test_config(dir).socket_path;
    EXPECT_EQ(client::append_audit_at(path, good, 5s).value(),
              (protocol::AuditAppended{std::nullopt, "c0ffee"}));
    EXPECT_EQ(client::append_audit_at(path, bad, 5s).value(),
              protocol::AuditAppended{"the record is not\x1b an entry"});
    Peer ui = testing::connect_peer(path);
    const std::string lines = kHelloUi + *protocol::encode_line(IpcMessage{good}) + kPing;
    ::send(ui.fd(), lines.data(), lines.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ui.closed_silently());
  }
  DaemonThread without(test_config(dir), {}, nullptr, {}, logger);
  EXPECT_EQ(client::append_audit_at(test_config(dir).socket_path, good, 5s).value(),
            protocol::AuditAppended{"this daemon keeps no audit log"});
  std::lock_guard guard(lock);
  EXPECT_EQ(seen, (std::vector<protocol::AuditAppend>{good, bad}));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "kestrove daemon: refused an audit record: the record is not⟨ESC⟩ an entry",
                     "kestrove daemon: refused an audit record: this daemon keeps no audit log"}));
}

TEST(Daemon, SessionAnswersAreRememberedEvenAfterTheClientLeft) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  Peer ui = subscribed_ui(path);

  // The asking client gives up at once; the answer still enters the cache.
  {
    Peer gone = testing::connect_peer(path);
    gone.send(kHelloClient + *protocol::encode_line(IpcMessage{sample_request("q1", "fs.rm", "rm  -rf build")}));
    ASSERT_TRUE(next_of<protocol::ApprovalRequest>(ui));
  }
  ui.send(IpcMessage{ApprovalResponse{"q1", ApprovalVerdict::AllowSession, "app"}});
  ASSERT_TRUE(next_of<protocol::Event>(ui));

  auto cached = client::request_approval_at(
      path, sample_request("q2", "fs.rm", "\t rm -rf\u00a0 build "), 5s);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, (ApprovalResponse{"q2", ApprovalVerdict::AllowSession, "session_cache"}));
  auto event = next_of<protocol::Event>(ui);  // no request reached the interface, only the event
  ASSERT_TRUE(event);
  EXPECT_EQ(event->decision.session, "s1");
  EXPECT_EQ(event->request_id, "q2");

  // Another rule or another session is asked again.
  for (auto request : {sample_request("q3", "fs.other"), sample_request("q4", "fs.rm", "rm -rf build", "s2")}) {
    auto pending = ask_async(path, request);
    auto asked = next_of<protocol::ApprovalRequest>(ui);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->id, request.id);
    ui.send(IpcMessage{ApprovalResponse{request.id, ApprovalVerdict::Deny, "app"}});
    EXPECT_EQ(pending.get()->verdict, ApprovalVerdict::Deny);
    ASSERT_TRUE(next_of<protocol::Event>(ui));
  }
}

TEST(Daemon, UnansweredRequestIsDeniedByTimeout) {
  TempDir dir;
  DaemonThread daemon(test_config(dir, 1));
  const std::string path = test_config(dir).socket_path;
  Peer ui = subscribed_ui(path);
  auto start = std::chrono::steady_clock::now();
  auto got = client::request_approval_at(path, sample_request("q1", std::nullopt), 5s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (ApprovalResponse{"q1", ApprovalVerdict::Deny, "timeout"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  auto event = next_of<protocol::Event>(ui);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->request_id, "q1");
  EXPECT_EQ(event->decision.decision, kestrove_core::model::decision::Outcome::Deny);
  // An answer for an id nobody waits for any more is ignored.
  ui.send(IpcMessage{ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "app"}});
  EXPECT_TRUE(client::ping(path, 2s).has_value());
}

TEST(Daemon, AlwaysAllowCallsTheWriterAndItsFailureBecomesADeny) {
  TempDir dir;
  std::atomic<bool> fail{false};
  std::vector<std::string> calls;
  std::mutex calls_mutex;
  RuleWriter writer = [&](const std::string& home, const std::string& policy,
                          const protocol::ApprovalRequest& r) -> tl::expected<void, error::IpcError> {
    std::lock_guard lock(calls_mutex);
    calls.push_back(home + "|" + policy + "|" + r.id);
    if (fail) return tl::unexpected(error::IpcError(error::AlwaysAllow{"rule `x` is critical"}));
    return {};
  };
  DaemonThread daemon(test_config(dir), writer);
  const auto config = test_config(dir);
  Peer ui = subscribed_ui(config.socket_path);

  for (bool failing : {false, true}) {
    fail = failing;
    std::string id = failing ? "q2" : "q1";
    auto pending = ask_async(config.socket_path, sample_request(id, "x"));
    ASSERT_TRUE(next_of<protocol::ApprovalRequest>(ui));
    ui.send(IpcMessage{ApprovalResponse{id, ApprovalVerdict::AlwaysAllow, "app"}});
    auto got = pending.get();
    ASSERT_TRUE(got.has_value());
    auto event = next_of<protocol::Event>(ui);
    ASSERT_TRUE(event);
    if (failing) {
      EXPECT_EQ(*got, (ApprovalResponse{id, ApprovalVerdict::Deny,
                                        "always_allow_failed: always_allow could not write a user "
                                        "rule: rule `x` is critical"}));
      EXPECT_EQ(event->decision.decision, kestrove_core::model::decision::Outcome::Deny);
    } else {
      EXPECT_EQ(*got, (ApprovalResponse{id, ApprovalVerdict::AlwaysAllow, "app"}));
      EXPECT_EQ(event->decision.decision, kestrove_core::model::decision::Outcome::Allow);
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{config.home + "|" + config.user_policy + "|q1",
                                             config.home + "|" + config.user_policy + "|q2"}));
}

TEST(Daemon, EventsFromAnyConnectionReachEverySubscribedInterface) {
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  Peer ui = subscribed_ui(path);
  Peer client = testing::connect_peer(path);
  IpcMessage event{protocol::Event{protocol::DecisionEvent::from_approval(
      sample_request("e", std::nullopt), ApprovalVerdict::AllowOnce)}};
  client.send(kHelloClient + *protocol::encode_line(event));
  EXPECT_EQ(ui.message(), event);
  ui.send(event);  // the sender itself is subscribed
  EXPECT_EQ(ui.message(), event);
}

// A transport that reports every peer as another user.
class StrangerTransport : public transport::UnixIpcTransport {
 public:
  tl::expected<transport::PeerCredentials, error::IpcError> peer_credentials(int fd) const override {
    auto real = UnixIpcTransport::peer_credentials(fd);
    if (real) real->uid += 1;
    return real;
  }
};

TEST(Daemon, PeersOfAnotherUserAreDisconnectedAtOnce) {
  TempDir dir;
  StrangerTransport stranger;
  DaemonThread daemon(test_config(dir), {}, &stranger);
  Peer peer = testing::connect_peer(test_config(dir).socket_path);
  ::send(peer.fd(), (kHelloClient + kPing).data(), kHelloClient.size() + kPing.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(peer.closed_silently());
}

TEST(Daemon, StoppingSucceedsAndLeavesTheSocketForTheNextDaemon) {
  TempDir dir;
  const auto config = test_config(dir);
  {
    DaemonThread daemon(config);
    Peer ui = subscribed_ui(config.socket_path);
    auto pending = ask_async(config.socket_path, sample_request("q1", std::nullopt));
    ASSERT_TRUE(next_of<protocol::ApprovalRequest>(ui));
    EXPECT_TRUE(daemon.stop().has_value());
    // The waiting request was ended rather than left hanging.
    auto got = pending.get();
    EXPECT_TRUE(!got || got->verdict == ApprovalVerdict::Deny);
  }
  struct stat st {};
  EXPECT_EQ(::lstat(config.socket_path.c_str(), &st), 0);
  DaemonThread next(config);
  EXPECT_TRUE(client::ping(config.socket_path, 2s).has_value());
}

// A listener that is no socket at all: accepting fails for good.
class BrokenListenerTransport : public transport::UnixIpcTransport {
 public:
  tl::expected<UniqueFd, error::IpcError> bind(const std::string&) const override {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::write(fds[1], "x", 1);  // readable, so the loop tries to accept
    ::close(fds[1]);
    return UniqueFd(fds[0]);
  }
};

TEST(Daemon, AnAcceptFailureThatWaitingCannotCureEndsWithAnError) {
  TempDir dir;
  BrokenListenerTransport broken;
  DaemonThread daemon(test_config(dir), {}, &broken);
  auto result = daemon.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().as<error::Io>()->op, "accept");
}

TEST(Daemon, RunningOutOfDescriptorsIsWaitedOut) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime opens descriptors of its own to check memory; with none left it
  // reports the test's own calls as bad.
  GTEST_SKIP() << "needs free descriptors the sanitizer runtime would take";
#endif
  TempDir dir;
  DaemonThread daemon(test_config(dir));
  const std::string path = test_config(dir).socket_path;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Use up every descriptor, then free one for the client's socket only.
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  auto pinged = std::async(std::launch::async, [&] { return client::ping(path, 5s); });
  std::this_thread::sleep_for(200ms);  // the daemon meets EMFILE and backs off
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  auto got = pinged.get();
  EXPECT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_TRUE(client::ping(path, 2s).has_value());
}

TEST(Config, ThePolicysWaitingTimeIsReadAgainWhenThePolicyChanges) {
  TempDir home;
  const std::string policy = home.file(".config/tessiva/kestrove/policy.yaml");
  auto timeout = policy_ask_timeout(home.path());
  EXPECT_EQ(timeout(), 30u);  // no policy file: the built-in waiting time
  std::filesystem::create_directories(std::filesystem::path(policy).parent_path());
  struct Step {
    const char* name;
    const char* text;
    std::uint64_t seconds;
  };
  const Step steps[] = {
      {"saved 60", "version: 1\ndefaults:\n  ask_timeout_seconds: 60\n", 60},
      {"saved 7", "version: 1\ndefaults:\n  ask_timeout_seconds: 7\n", 7},
      {"0 counts as 1", "version: 1\ndefaults:\n  ask_timeout_seconds: 0\n", 1},
      {"a broken policy keeps the last good value", "version: [\n", 1},
      {"saved 60 again", "version: 1\ndefaults:\n  ask_timeout_seconds: 60\n", 60},
  };
  for (const auto& step : steps) {
    // A fresh file each time: a new identity tells the change even within one time stamp.
    std::filesystem::remove(policy);
    std::ofstream(policy) << step.text;
    EXPECT_EQ(timeout(), step.seconds) << step.name;
    EXPECT_EQ(timeout(), step.seconds) << step.name;
  }
}

TEST(Daemon, EachRequestWaitsAsLongAsTheTimeOutSaysThen) {
  TempDir dir;
  auto config = test_config(dir, 30);
  std::atomic<std::uint64_t> seconds = 60;
  config.ask_timeout = [&] { return seconds.load(); };
  DaemonThread daemon(config);
  Peer ui = subscribed_ui(config.socket_path);
  // The time-out is asked for each request: the first waits for its answer.
  auto pending = ask_async(config.socket_path, sample_request("q1", std::nullopt));
  ASSERT_TRUE(next_of<protocol::ApprovalRequest>(ui));
  ui.send(IpcMessage{ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "app"}});
  EXPECT_EQ(pending.get()->verdict, ApprovalVerdict::AllowOnce);
  // The saved time changed: the next request ends at the new deadline.
  seconds = 1;
  auto got =
      client::request_approval_at(config.socket_path, sample_request("q2", std::nullopt), 10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (ApprovalResponse{"q2", ApprovalVerdict::Deny, "timeout"}));
}

TEST(Config, AskTimeOutFromTheEnvironment) {
  struct Case {
    const char* value;
    std::uint64_t seconds;
  };
  std::vector<Case> cases = {{"0", 1}, {"+7", 7}, {"12", 12}, {"soon", 30}, {" 5", 30}, {"-3", 30},
                             {"99999999999999999999", 30}};
  const char* old_home = std::getenv("HOME");
  ::setenv("HOME", "/nonexistent-home", 1);
  for (const auto& c : cases) {
    ::setenv("KESTROVE_ASK_TIMEOUT", c.value, 1);
    auto config = DaemonConfig::from_env();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->ask_timeout_seconds, c.seconds) << c.value;
  }
  ::unsetenv("KESTROVE_ASK_TIMEOUT");
  // Without the variable, the user policy's time-out applies.
  TempDir home;
  std::filesystem::create_directories(home.file(".config/tessiva/kestrove"));
  std::ofstream(home.file(".config/tessiva/kestrove/policy.yaml"))
      << "version: 1\ndefaults:\n  ask_timeout_seconds: 12\n";
  ::setenv("HOME", home.path().c_str(), 1);
  auto from_policy = DaemonConfig::from_env();
  ASSERT_TRUE(from_policy.has_value());
  EXPECT_EQ(from_policy->ask_timeout_seconds, 12u);
  EXPECT_EQ(from_policy->user_policy, home.file(".config/tessiva/kestrove/policy.yaml"));
  ::unsetenv("HOME");
  auto missing = DaemonConfig::from_env();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().as<error::MissingHome>(), nullptr);
  if (old_home) ::setenv("HOME", old_home, 1);
}

}  // namespace
}  // namespace kestrove_ipc::daemon
