/*
 * Exercises the client calls for approval and ping against a server driven by hand, so the test
 * decides each line the client receives. The client call runs on a second thread while the test
 * thread accepts, reads what was sent and replies; the future then hands back the result. Approval
 * cases share one helper and differ in the reply they script, while the ping case makes its three
 * calls on one socket path.
 */
#include "kestrove_ipc/client.hpp"

#include <future>

#include <gtest/gtest.h>

#include "testing/socket_fixture.hpp"

namespace kestrove_ipc::client {
namespace {

using namespace std::chrono_literals;
using protocol::ApprovalVerdict;
using protocol::IpcMessage;
using testing::FakeServer;
using testing::sample_request;
using testing::TempDir;

// Runs a request against a hand-driven server: `serve` sees the connection after the
// client's hello and request were read.
template <typename Serve>
tl::expected<ApprovalResponse, IpcError> ask(Serve serve, std::chrono::milliseconds timeout = 2s) {
  TempDir dir;
  std::string path = dir.file("k.sock");
  FakeServer server(path);
  // The call blocks until it has a reply or runs out of time, so it needs its own thread for this
  // one to play the server. It borrows the locals by reference, which holds because get() below
  // waits for it before they are destroyed.
  auto call = std::async(std::launch::async, [&] {
    return request_approval_at(path, sample_request("q1", "a.b"), timeout);
  });
  auto peer = server.accept();
  EXPECT_EQ(peer.line(), R"({"type":"hello","role":"client","version":1})");
  auto request = peer.message();
  EXPECT_TRUE(request && request->as_request());
  serve(peer);
  return call.get();
}

TEST(RequestApproval, SkipsEventsPingsAndOtherIdsUntilItsAnswer) {
  auto got = ask([](testing::Peer& peer) {
    peer.send(IpcMessage{protocol::Ping{}});
    peer.send(IpcMessage{protocol::Event{protocol::DecisionEvent::from_approval(
        sample_request("zz", std::nullopt), ApprovalVerdict::Deny)}});
    peer.send(IpcMessage{ApprovalResponse{"other", ApprovalVerdict::Deny, "x"}});
    // Sent as raw text to end the line with "\r\n": the carriage return must not spoil the parse.
    peer.send("{\"type\":\"approval_response\",\"id\":\"q1\",\"verdict\":\"allow_once\",\"by\":\"session_cache\"}\r\n");
  });
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(*got, (ApprovalResponse{"q1", ApprovalVerdict::AllowOnce, "session_cache"}));
}

TEST(RequestApproval, TimesOutCloseToTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  auto got = ask(
      [](testing::Peer& peer) {
        // An answer for another id must neither end the wait nor pass for a verdict on `q1`.
        peer.send(IpcMessage{ApprovalResponse{"other", ApprovalVerdict::Deny, "x"}});
      },
      300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "approval request `q1` timed out waiting for a UI");
  // Allows 10 ms below the 300 ms asked for, and ample delay above it on a busy machine.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1500ms);
}

TEST(RequestApproval, DaemonClosingOrSpeakingOutOfTurnIsAnError) {
  // Shutting down ends the stream for the client while `peer` still holds its descriptor.
  auto closed = ask([](testing::Peer& peer) { ::shutdown(peer.fd(), SHUT_RDWR); });
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().to_string(), "daemon closed the connection");

  auto odd = ask([](testing::Peer& peer) { peer.send(IpcMessage{protocol::Hello{protocol::IpcRole::Ui, 1}}); });
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().to_string(),
            "unexpected message while waiting for a verdict: Hello { role: Ui, version: 1 }");

  auto garbage = ask([](testing::Peer& peer) { peer.send("not json\n"); });
  ASSERT_FALSE(garbage.has_value());
  EXPECT_NE(garbage.error().as<error::Protocol>(), nullptr);
}

TEST(Ping, AnsweredUnansweredAndRefused) {
  TempDir dir;
  std::string path = dir.file("k.sock");
  FakeServer server(path);
  auto answered = std::async(std::launch::async, [&] { return ping(path, 2s); });
  auto peer = server.accept();
  EXPECT_EQ(peer.line(), R"({"type":"hello","role":"client","version":1})");
  EXPECT_EQ(peer.line(), R"({"type":"ping"})");
  peer.send(IpcMessage{protocol::Ping{}});
  EXPECT_TRUE(answered.get().has_value());

  // The connection is accepted but gets no reply, so the 200 ms limit has to end the read.
  auto silent = std::async(std::launch::async, [&] { return ping(path, 200ms); });
  auto quiet_peer = server.accept();
  auto err = silent.get();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().as<error::Io>()->op, "read");  // a receive time-out stays an Io error

  // This step comes last because the wider mode stays on the socket file and would have the
  // earlier pings refused too.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto refused = ping(path, 200ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().as<error::BadPermissions>(), nullptr);
}

}  // namespace
}  // namespace kestrove_ipc::client
