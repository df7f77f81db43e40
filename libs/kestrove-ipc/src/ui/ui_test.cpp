/*
 * Tests the approval UI client: the script parser, the text shown for a request, and live sessions
 * over a socket where the test plays the daemon. `connect_at` runs on another thread because it
 * blocks until the daemon answers its ping. The test must therefore accept the connection and send
 * that ping before it calls `get()` on the future, or both sides wait forever.
 */
#include "kestrove_ipc/ui.hpp"

#include <future>

#include <gtest/gtest.h>

#include "testing/socket_fixture.hpp"

namespace kestrove_ipc::ui {
namespace {

using protocol::IpcMessage;
using testing::sample_request;
using V = ApprovalVerdict;

TEST(Script, TokensAndSeparators) {
  struct Case {
    const char* script;
    std::vector<V> verdicts;
  };
  // A blank script succeeds with no verdicts, and the empty piece in "a,,s" is skipped. The last
  // case mixes separators: a space, a comma and the wide space U+3000 all split words.
  std::vector<Case> cases = {
      {"", {}},
      {" \t\n", {}},
      {"a,s,A,d", {V::AllowOnce, V::AllowSession, V::AlwaysAllow, V::Deny}},
      {"a,,s", {V::AllowOnce, V::AllowSession}},
      {"allow-once allow_session, always-allow\u3000deny", {V::AllowOnce, V::AllowSession, V::AlwaysAllow, V::Deny}},
  };
  for (const auto& c : cases) {
    auto got = parse_script(c.script);
    ASSERT_TRUE(got.has_value()) << c.script;
    EXPECT_EQ(*got, c.verdicts) << c.script;
  }
  // Tokens are case-sensitive, since "a" and "A" are different verdicts. One bad token fails the
  // whole script: "a,x" does not return the verdict already parsed for "a".
  for (const char* bad : {"a,x", "D", "Deny"}) {
    auto got = parse_script(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    // For "a,x" this takes "x". Without a comma `find_last_of` gives `npos`, and adding 1 wraps to
    // 0, so the whole text is the token.
    std::string token = std::string(bad).substr(std::string(bad).find_last_of(',') + 1);
    EXPECT_EQ(got.error().to_string(), "unknown approval script token `" + token + "` (use a, s, A, d)");
  }
}

TEST(FormatRequest, ShowsEveryLineAndNoneForAMissingRule) {
  EXPECT_EQ(format_request(sample_request("q", std::nullopt)),
            "Agent: claude\nAction: rm -rf build\nRule: (none)\nRisk: 0.70\nSeverity: high\n\nDeletes files");
  EXPECT_EQ(format_request(sample_request("q", "fs.rm")),
            "Agent: claude\nAction: rm -rf build\nRule: fs.rm\nRisk: 0.70\nSeverity: high\n\nDeletes files");
  // A rule asked and the scorer found nothing: no figure that reads as harmless.
  for (double nothing : {0.0, 0.004}) {
    // 0.004 displays as "0.00", the text `risk_line` compares with, so its line is left out just
    // as for an exact zero.
    ApprovalRequest unscored = sample_request("q", "sudo.any");
    unscored.risk = kestrove_core::model::decision::RiskScore::clamped(nothing);
    EXPECT_EQ(format_request(unscored),
              "Agent: claude\nAction: rm -rf build\nRule: sudo.any\nSeverity: high\n\nDeletes files");
  }
}

TEST(Session, SubscribesSkipsEventsAnswersPingsAndTakesAnswersFromOtherThreads) {
  testing::TempDir dir;
  std::string path = dir.file("k.sock");
  testing::FakeServer server(path);
  auto connecting = std::async(std::launch::async, [&] { return ApprovalUiSession::connect_at(path); });
  auto daemon = server.accept();
  EXPECT_EQ(daemon.line(), R"({"type":"hello","role":"ui","version":1})");
  EXPECT_EQ(daemon.line(), R"({"type":"subscribe"})");
  // Connecting waits for the answer to its ping; a request that comes first is kept.
  EXPECT_EQ(daemon.line(), R"({"type":"ping"})");
  // Sent ahead of the ping, so `connect_at` reads it into `pending_` and the first `next_request`
  // returns it without touching the socket.
  daemon.send(IpcMessage{sample_request("q0", std::nullopt)});
  daemon.send(IpcMessage{protocol::Ping{}});
  auto session = connecting.get();
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto early = session->next_request();
  ASSERT_TRUE(early.has_value()) << early.error().to_string();
  EXPECT_EQ(*early, sample_request("q0", std::nullopt));

  daemon.send(IpcMessage{protocol::Event{protocol::DecisionEvent::from_approval(
      sample_request("old", "a.b"), V::Deny)}});
  // `next_request` answers this ping itself while it looks for a request, so the reply can be read
  // once q1 has been returned.
  daemon.send(IpcMessage{protocol::Ping{}});
  daemon.send(IpcMessage{sample_request("q1", std::nullopt)});
  auto request = session->next_request();
  ASSERT_TRUE(request.has_value()) << request.error().to_string();
  EXPECT_EQ(*request, sample_request("q1", std::nullopt));
  EXPECT_EQ(daemon.line(), R"({"type":"ping"})");

  // A responder answers while the session's own thread waits for the next request.
  auto responder = session->responder();
  ASSERT_TRUE(responder.has_value());
  auto waiting = std::async(std::launch::async, [&] { return session->next_request(); });
  // The responder has its own descriptor but shares the session's write lock. Reading does not
  // take that lock, so the waiting thread cannot hold up this answer.
  ASSERT_TRUE(responder->respond("q1", V::AllowSession, "talk").has_value());
  EXPECT_EQ(daemon.line(),
            R"({"type":"approval_response","id":"q1","verdict":"allow_session","by":"talk"})");

  ::shutdown(daemon.fd(), SHUT_RDWR);
  auto ended = waiting.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().to_string(), "daemon closed the UI connection");
}

TEST(Session, ResponderLinesStayWholeUnderConcurrentWriters) {
  testing::TempDir dir;
  std::string path = dir.file("k.sock");
  testing::FakeServer server(path);
  auto connecting = std::async(std::launch::async, [&] { return ApprovalUiSession::connect_at(path); });
  auto daemon = server.accept();
  // Discards the hello, subscribe and ping lines; left unread, they would be taken for answers in
  // the loop below.
  daemon.line();
  daemon.line();
  daemon.line();
  daemon.send(IpcMessage{protocol::Ping{}});
  auto session = connecting.get();
  ASSERT_TRUE(session.has_value());
  // Long answers from several threads over separate responders of one connection.
  const std::string by(20000, 'b');
  // 4 threads times 25 answers makes 100 lines of over 20000 bytes each.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto r = session->responder();
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(r->respond(std::to_string(t), V::Deny, by).has_value());
    });
  }
  // Reads before joining: writers block once the socket's buffer is full, so joining first could
  // hang.
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto m = daemon.message();
    ASSERT_TRUE(m && m->as_response());
    EXPECT_EQ(m->as_response()->by.size(), by.size());
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace kestrove_ipc::ui
