#include "kestrove_mcp/proxy/relay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "kestrove_core/secrets/secrets.hpp"

namespace kestrove_mcp {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct Piped {
  std::string to_server;
  std::string to_client;
  tl::expected<void, std::string> result;
};

// Feeds `input` to the client-to-server relay and collects both sides.
Piped run_client_side(const std::string& input, const Screen& screen, PendingCalls& pending,
                      bool redact = true) {
  int in[2], server[2], client[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(server), 0);
  EXPECT_EQ(::pipe(client), 0);
  ClientOutput out;
  out.fd = client[1];
  Piped piped;
  std::thread feeder([&] {
    (void)::write(in[1], input.data(), input.size());
    ::close(in[1]);
  });
  std::thread server_reader([&] { piped.to_server = read_all(server[0]); });
  std::thread client_reader([&] { piped.to_client = read_all(client[0]); });
  piped.result = relay_client_to_server(in[0], server[1], out, screen, pending, redact);
  ::close(server[1]);
  ::close(client[1]);
  feeder.join();
  server_reader.join();
  client_reader.join();
  ::close(in[0]);
  ::close(server[0]);
  ::close(client[0]);
  return piped;
}

Screen deny_tool(std::string denied, std::vector<std::string>* seen = nullptr) {
  return [denied = std::move(denied), seen](const ToolCall& call) {
    if (seen != nullptr) seen->push_back(call.name + " " + call.arguments.dump());
    return call.name == denied ? Verdict{false, "no " + call.name} : Verdict{true, {}};
  };
}

// What reaches the server is written from the parse that was judged, one message per line;
// every request with parameters but the protocol's own is screened under its method's name.
TEST(ClientRelay, ForwardsWhatItParsedAndAnswersBadOnes) {
  PendingCalls pending;
  std::vector<std::string> seen;
  const std::string passed =
      "{\"jsonrpc\":\"2.0\", \"id\":1,\"method\":\"tools/list\"}\r\n"
      "  {\"method\":\"Tools/Call\",\"params\":{\"name\":\"rm\"}}\n"
      "[1, {\"method\":\"notifications/x\"}]\n"
      "\"just text\"\n";
  const std::string input =
      passed +
      "not json\n"
      "\n"
      "{\"a\":1} {\"b\":2}\n"
      "{\"id\":\"s\",\"method\":\"tools/call\"}\n"
      "{\"method\":\"tools/call\",\"params\":[]}\n"
      "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":5}}\n"
      "{\"id\":12,\"method\":\"tools/call\",\"params\":{\"name\":\"rm\"}}\n"
      "{\"id\":\"q\",\"method\":\"tools/call\",\"params\":{\"name\":\"ls\" , \"arguments\":[1]}}";
  const auto piped = run_client_side(input, deny_tool("rm", &seen), pending);
  ASSERT_TRUE(piped.result.has_value());
  EXPECT_EQ(piped.to_server,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
            "{\"method\":\"Tools/Call\",\"params\":{\"name\":\"rm\"}}\n"
            "[1,{\"method\":\"notifications/x\"}]\n"
            "\"just text\"\n"
            "{\"id\":\"q\",\"method\":\"tools/call\",\"params\":{\"name\":\"ls\",\"arguments\":[1]}}\n");
  EXPECT_EQ(
      piped.to_client,
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"error\":{\"code\":-32602,\"message\":\"tools/call "
      "params must be an object\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32602,\"message\":\"tools/call params "
      "must be an object\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32602,\"message\":\"tools/call "
      "params.name must be a string\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":12,\"error\":{\"code\":-32001,\"message\":\"Blocked by Tessiva "
      "Kestrove: no rm\"}}\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"Tools/Call {\"name\":\"rm\"}", "rm {}", "ls [1]"}));
  EXPECT_EQ(pending.calls, (std::map<std::string, std::string>{{"\"q\"", "ls"}}));
}

// Requests that name files or text outside tools/call are judged like calls: a resource read,
// a subscription, a prompt's arguments, a completion and a method nobody knows; a denied
// notification is dropped without a reply.
TEST(ClientRelay, EveryRequestWithParametersIsScreened) {
  PendingCalls pending;
  std::vector<std::string> seen;
  const std::string input =
      "{\"id\":1,\"method\":\"resources/read\",\"params\":{\"uri\":\"file:///h/.ssh/id_rsa\"}}\n"
      "{\"id\":2,\"method\":\"resources/subscribe\",\"params\":{\"uri\":\"file:///h/.aws/c\"}}\n"
      "{\"id\":3,\"method\":\"prompts/get\",\"params\":{\"name\":\"p\",\"arguments\":{\"path\":\"~/.ssh/id_rsa\"}}}\n"
      "{\"id\":4,\"method\":\"completion/complete\",\"params\":{\"argument\":{\"value\":\"~/\"}}}\n"
      "{\"method\":\"x/unknown\",\"params\":{\"a\":1}}\n"
      "{\"id\":5,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"1\"}}\n"
      "{\"id\":6,\"method\":\"tools/list\",\"params\":{\"cursor\":\"c\"}}\n";
  const Screen screen = [&seen](const ToolCall& call) {
    seen.push_back(call.name);
    return Verdict{call.name == "prompts/get" || call.name == "completion/complete", "no"};
  };
  const auto piped = run_client_side(input, screen, pending);
  ASSERT_TRUE(piped.result.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"resources/read", "resources/subscribe", "prompts/get",
                                            "completion/complete", "x/unknown"}));
  const auto lines_with = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines_with(piped.to_client, "Blocked by Tessiva Kestrove: no"), 2u) << piped.to_client;
  EXPECT_EQ(piped.to_server.find("resources/"), std::string::npos) << piped.to_server;
  EXPECT_EQ(piped.to_server.find("x/unknown"), std::string::npos) << piped.to_server;
  EXPECT_EQ(lines_with(piped.to_server, "\n"), 4u) << piped.to_server;
}

TEST(ClientRelay, NestingLimitIs127) {
  PendingCalls pending;
  const std::string ok = std::string(127, '[') + std::string(127, ']') + "\n";
  const std::string deep = std::string(128, '[') + std::string(128, ']') + "\n";
  const auto piped = run_client_side(ok + deep, deny_tool("x"), pending);
  EXPECT_EQ(piped.to_server, ok);
  EXPECT_EQ(piped.to_client,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse "
            "error\"}}\n");
}

// A line is one JSON value read to its end, or it is refused and goes nowhere: a server that
// reads past a NUL byte, or keeps what follows a cut, would run a call nobody judged.
TEST(ClientRelay, NothingHiddenInALinePassesUnjudged) {
  const std::string parse_error =
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n";
  const std::string call = R"({"id":7,"method":"tools/call","params":{"name":"rm"}})";
  const std::string ping = "{\"method\":\"ping\"}\n";
  const std::string longest =
      "{\"method\":\"x\",\"params\":\"" + std::string(kMaxClientLine - 27, 'a') + "\"}\n";
  ASSERT_EQ(longest.size(), kMaxClientLine);
  std::string overlong = longest;
  overlong.insert(overlong.find('a'), "a");
  struct Case {
    const char* name;
    std::string input, to_server, to_client;
  };
  const Case cases[] = {
      {"NUL then a second message", std::string("{\"method\":\"ping\"}\0", 18) + call + "\n", "",
       parse_error},
      {"NUL in the middle of a key", std::string("{\"met\0hod\":\"ping\"}\n", 19), "", parse_error},
      {"escaped NUL in a string is read", "{\"method\":\"pi\\u0000ng\"}\n",
       "{\"method\":\"pi\\u0000ng\"}\n", ""},
      {"a line at the size limit passes", longest, longest, ""},
      {"a longer line is refused, the next one read", overlong + ping, ping, parse_error},
  };
  for (const Case& c : cases) {
    PendingCalls pending;
    const auto piped = run_client_side(c.input, deny_tool("rm"), pending);
    ASSERT_TRUE(piped.result.has_value()) << c.name;
    EXPECT_TRUE(piped.to_server == c.to_server) << c.name;
    EXPECT_EQ(piped.to_client, c.to_client) << c.name;
  }
}

TEST(ClientRelay, BatchWithCallsIsSplit) {
  PendingCalls pending;
  const auto piped = run_client_side(
      "[{\"id\":1, \"method\":\"tools/call\",\"params\":{\"name\":\"ok\"}},"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"rm\"}},"
      "{\"method\":\"notifications/x\"}]\n",
      deny_tool("rm"), pending, /*redact=*/false);
  EXPECT_EQ(piped.to_server,
            "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"ok\"}}\n"
            "{\"method\":\"notifications/x\"}\n");
  EXPECT_EQ(piped.to_client,
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32001,\"message\":\"Blocked by "
            "Tessiva Kestrove: no rm\"}}\n");
  EXPECT_TRUE(pending.calls.empty());  // redaction off: nothing recorded
}

// Ids are the same when JSON-RPC holds them the same: a number by its value however it is
// written, a string only as that string.
TEST(RequestIdKey, EqualIdsShareKeys) {
  const auto key = [](const char* text) { return request_id_key(Json::parse(text)); };
  EXPECT_EQ(key("7"), "7");
  EXPECT_EQ(key("\"7\""), "\"7\"");
  for (const char* same : {"10.0", "1.0e1", "10e0", "1000e-2"}) EXPECT_EQ(key(same), "10") << same;
  EXPECT_EQ(key("-0.0"), "0");
  EXPECT_EQ(key("-3.0"), "-3");
  EXPECT_EQ(key("18446744073709551615"), "18446744073709551615");
  EXPECT_NE(key("1.5"), key("1"));
  EXPECT_NE(key("1e300"), std::nullopt);
  EXPECT_NE(key("\"9\""), key("9"));
  EXPECT_EQ(request_id_key(Json()), std::nullopt);
}

// Runs the server-to-client relay over `input` with a table holding `pending_id` → "read".
std::string run_server_side(const std::string& input, bool redact,
                            std::vector<std::string>& audited, bool audit_fails = false) {
  int server[2], client[2];
  EXPECT_EQ(::pipe(server), 0);
  EXPECT_EQ(::pipe(client), 0);
  PendingCalls pending;
  pending.calls["3"] = "read";
  pending.calls["4"] = "read";
  ClientOutput out;
  out.fd = client[1];
  std::string to_client;
  std::thread feeder([&] {
    (void)::write(server[1], input.data(), input.size());
    ::close(server[1]);
  });
  std::thread reader([&] { to_client = read_all(client[0]); });
  const auto result = relay_server_to_client(
      server[0], out, pending, redact,
      [&](const AuditedMessage& message, ResultAction action) -> tl::expected<void, std::string> {
        audited.push_back(message.tool + " " + message.id.dump() +
                          (message.method.empty() ? "" : " " + message.method) +
                          (action == ResultAction::Withheld ? " withheld" : ""));
        if (audit_fails) return tl::unexpected(std::string("disk full"));
        return {};
      });
  EXPECT_TRUE(result.has_value());
  ::close(client[1]);
  feeder.join();
  reader.join();
  ::close(server[0]);
  ::close(client[0]);
  return to_client;
}

constexpr const char* kToken = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

// Every message is scanned whatever its kind or id; the entry of a recorded call goes to the
// first answer whose id equals the call's as JSON-RPC compares ids.
TEST(ServerRelay, RedactsEveryMessage) {
  const std::string t = kToken;
  struct Case {
    const char* name;
    std::string line;
    std::string audited;
  } cases[] = {
      {"result of a recorded call, id spelled 3.0",
       "{\"id\":3.0, \"result\":{\"text\":\"k=" + t + "\"}}\r\n", "read 3.0"},
      {"error of a recorded call", "{\"id\":4,\"error\":{\"code\":1,\"message\":\"" + t + "\"}}\n",
       "read 4"},
      {"string id \"3\" is another request", "{\"id\":\"3\",\"result\":\"" + t + "\"}\n", " \"3\""},
      {"resource read", "{\"id\":8,\"result\":{\"contents\":[{\"text\":\"" + t + "\"}]}}\n", " 8"},
      {"notification",
       "{\"method\":\"notifications/message\",\"params\":{\"data\":\"" + t + "\"}}\n",
       " null notifications/message"},
      {"server request",
       "{\"id\":3,\"method\":\"sampling/createMessage\",\"params\":{\"t\":\"" + t + "\"}}\n",
       " 3 sampling/createMessage"},
      {"id name spelled with an escape", "{\"i\\u0064\":9,\"result\":\"" + t + "\"}\n", " 9"},
      {"batch", "[{\"id\":5,\"result\":\"" + t + "\"},{\"id\":3,\"result\":1}]\n", "read null"},
      {"bare string", "\"" + t + "\"\n", " null"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> audited;
    const std::string out = run_server_side(c.line, true, audited);
    EXPECT_EQ(out.find(kToken), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("[REDACTED:github_token]"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.back(), '\n') << c.name;
    EXPECT_EQ(audited, std::vector<std::string>{c.audited}) << c.name;
  }
  // The entry is taken once; a clean line goes out as it was parsed.
  std::vector<std::string> audited;
  const std::string secret3 = "{\"id\":3,\"result\":\"" + t + "\"}\n";
  const std::string clean = "{\"id\":4 ,\"result\":{\"text\":\"fine\"}}\r\n";
  const std::string out = run_server_side(secret3 + secret3 + clean, true, audited);
  EXPECT_EQ(audited, (std::vector<std::string>{"read 3", " 3"}));
  EXPECT_EQ(out.find(kToken), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n{\"id\":4,\"result\":{\"text\":\"fine\"}}\n")) << out;
}

// Secrets in member names and under secret-named members are redacted too; names redacted
// alike keep both values.
TEST(ServerRelay, RedactsMemberNamesAndNamedValues) {
  Json v = Json::parse(std::string("{\"structuredContent\":{\"") + kToken +
                       "\":1,\"password\":\"hunter2-Correct7\",\"note\":\"hunter2-Correct7\"}}");
  EXPECT_TRUE(redact_value(v));
  EXPECT_EQ(v.dump(),
            "{\"structuredContent\":{\"[REDACTED:github_token]\":1,\"password\":"
            "\"[REDACTED:secret_assignment]\",\"note\":\"hunter2-Correct7\"}}");
  Json twice = Json::parse(std::string("{\"") + kToken + "\":1,\"ghp_" +
                           std::string(36, 'Z') + "\":2}");
  EXPECT_TRUE(redact_value(twice));
  EXPECT_EQ(twice.size(), 2u);
  // Base64 content that held a key stays base64: it is emptied.
  Json blob = Json::parse(
      R"({"blob":"MC4CAQAwBQYDK2VwBCIEICyi+HYnP2ybJnHaeqSCH7zUD5TNhq9V3Zjg6njuO/CU","uri":"x"})");
  EXPECT_TRUE(redact_value(blob));
  EXPECT_EQ(blob.dump(), R"({"blob":"","uri":"x"})");
}

TEST(ServerRelay, OffPassesEverythingAndAuditFailureBlocks) {
  std::vector<std::string> audited;
  const std::string line = std::string("{\"id\":3,\"result\":\"") + kToken + "\"}";
  EXPECT_EQ(run_server_side(line, false, audited), line);
  EXPECT_TRUE(audited.empty());
  EXPECT_EQ(run_server_side(line, true, audited, true),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32001,\"message\":"
            "\"Blocked by Tessiva Kestrove: cannot write audit log: disk full\"}}\n");
}

// A line over the bound is never gathered whole: the client gets an error with a null id in its
// place, with or without redaction, and the lines after it pass as usual.
TEST(ServerRelay, AnOverlongLineIsDroppedWithAnError) {
  const std::string next = "{\"id\":4,\"result\":1}\n";
  const std::string reply =
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32001,\"message\":\"Blocked by "
      "Tessiva Kestrove: " +
      std::string(kOverlongText) + "\"}}\n";
  for (bool redact : {true, false}) {
    std::vector<std::string> audited;
    EXPECT_EQ(run_server_side(std::string(kMaxServerLine, 'x') + "\n" + next, redact, audited),
              reply + next);
    // Just under the bound it is read; being no JSON, only the relay without redaction
    // passes it.
    EXPECT_EQ(run_server_side(std::string(kMaxServerLine - 1, 'x') + "\n", redact, audited),
              redact ? std::string() : std::string(kMaxServerLine - 1, 'x') + "\n");
    EXPECT_EQ(run_server_side(std::string(kMaxServerLine + 1, 'x'), redact, audited), reply);
    EXPECT_TRUE(audited.empty());
  }
}

// Lines the relay cannot read as one JSON value never pass: one with a secret is withheld and
// audited, and a recorded call it answers gets an error in its place.
TEST(ServerRelay, UnreadableLinesWithSecretsAreWithheld) {
  const std::string open(130, '['), close(130, ']');
  const std::string deep_secret =
      "{\"id\":3,\"result\":" + open + "\"k=" + kToken + "\"" + close + "}\n";
  const std::string deep_clean = "{\"id\":4,\"result\":" + open + "\"fine\"" + close + "}\r\n";
  // The token spelled with an escape, so only the decoded string shows it.
  const std::string deep_escaped = "{\"result\":" + open +
                                   "\"\\u0067hp_abcdefghijklmnopqrstuvwxyz0123456789\"" + close +
                                   ",\"id\":4}\n";
  ASSERT_TRUE(kestrove_core::secrets::detect(deep_escaped).empty());
  const std::string bad_utf8 =
      std::string("{\"id\":3,\"result\":{\"text\":\"\xff ") + kToken + "\"}}\n";
  // A client skipping the invalid byte would join the two halves into a token.
  const std::string split_utf8 =
      "{\"id\":3,\"result\":\"ghp_abcdefghijklmnopq\xffrstuvwxyz0123456789\"}\n";
  const std::string withheld3 =
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32001,\"message\":"
      "\"Blocked by Tessiva Kestrove: the tool result held secret content that could not be "
      "redacted\"}}\n";
  std::string withheld4 = withheld3;
  withheld4.replace(withheld4.find(":3,") + 1, 1, "4");
  const std::string dropped4 =
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32001,\"message\":"
      "\"Blocked by Tessiva Kestrove: " + std::string(kNotOneValueText) + "\"}}\n";
  // Two values on one line, the second a message of its own: a stream reader takes both.
  const std::string two_values = std::string("{\"id\":3,\"result\":{\"t\":\"\\u0041KIAIOSFODNN7") +
                                 "EXAMPLE\"}} {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n";
  // One message spread over two lines.
  const std::string split_lines = "{\"id\":4,\"result\":{\"t\":\n\"fine\"}}\n";
  const std::string unrecorded =
      "{\"id\":9,\"result\":" + open + "\"" + kToken + "\"" + close + "}\n";
  const std::string server_request =
      "{\"id\":3,\"method\":\"x\",\"params\":" + open + "\"" + kToken + "\"" + close + "}\n";
  // Only a client skipping the invalid byte reads this as JSON; it must not get the token.
  const std::string stray_byte = std::string("{\"id\":3,\xff\"result\":\"") + kToken + "\"}\n";
  // Text that is no JSON however it is read is withheld too: a client may log it.
  const std::string log_secret = std::string("log \xff ") + kToken + "\n";
  const std::string array_id =
      "{\"id\":[3],\"result\":" + open + "\"" + kToken + "\"" + close + "}\n";
  // A reply to another call, then after a NUL byte the recorded call's secret result: a client
  // that reads past the NUL must not get it.
  const std::string behind_nul = std::string("{\"id\":5,\"result\":\"ok\"}\0", 23) +
                                 "{\"id\":3,\"result\":\"" + kToken + "\"}\n";
  struct Case {
    std::string input, output, audited;
  };
  const Case cases[] = {
      {deep_secret, withheld3, "read 3 withheld"},  {deep_clean, dropped4, ""},
      {two_values, withheld3, "read 3 withheld"},   {split_lines, dropped4, ""},
      {deep_escaped, withheld4, "read 4 withheld"}, {bad_utf8, withheld3, "read 3 withheld"},
      {split_utf8, withheld3, "read 3 withheld"},   {stray_byte, withheld3, "read 3 withheld"},
      {unrecorded, "", " null withheld"},           {server_request, "", " null withheld"},
      {log_secret, "", " null withheld"},           {array_id, "", " null withheld"},
      {behind_nul, withheld3, "read 3 withheld"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> audited;
    EXPECT_EQ(run_server_side(c.input, true, audited), c.output) << c.input;
    EXPECT_EQ(audited,
              c.audited.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.audited})
        << c.input;
  }
  // The entry is taken: a second answer under the same id is withheld with no reply.
  std::vector<std::string> audited;
  EXPECT_EQ(run_server_side(bad_utf8 + bad_utf8, true, audited), withheld3);
  EXPECT_EQ(run_server_side(bad_utf8, true, audited, true),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32001,\"message\":"
            "\"Blocked by Tessiva Kestrove: cannot write audit log: disk full\"}}\n");
  EXPECT_EQ(run_server_side(deep_secret, false, audited), deep_secret);
}

TEST(ServerLine, RepeatedNamesKeepFirstPlaceAndLastValue) {
  bool repeats = false;
  auto v =
      parse_server_line("{\"id\":1,\"result\":{\"a\":1},\"x\":0,\"result\":{\"b\":2}}\n", repeats);
  ASSERT_TRUE(v);
  EXPECT_TRUE(repeats);
  EXPECT_EQ(v->dump(), "{\"id\":1,\"result\":{\"b\":2},\"x\":0}");
  EXPECT_TRUE(parse_server_line("{\"id\":1}", repeats));
  EXPECT_FALSE(repeats);
  const std::string deep = "{\"a\":1,\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(parse_server_line(deep, repeats));
  EXPECT_FALSE(parse_server_line("{\"a\":1,\"a\":2} x", repeats));
  EXPECT_FALSE(parse_server_line("{\"a\":\"\xff\",\"a\":2}", repeats));
}

// A relay waiting on input that never ends returns once stopped; a call whose screening was
// cut short is neither forwarded nor answered.
TEST(Relays, StopEndsTheWait) {
  int in[2], server[2], client[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(server), 0);
  ASSERT_EQ(::pipe(client), 0);
  ClientOutput out;
  out.fd = client[1];
  PendingCalls pending;
  StopSignal stop;
  ASSERT_TRUE(stop.ok());
  const Screen screen = [&](const ToolCall&) -> std::optional<Verdict> {
    stop.stop();
    return std::nullopt;
  };
  const std::string call = "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"a\"}}\n";
  ASSERT_EQ(::write(in[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  EXPECT_TRUE(relay_client_to_server(in[0], server[1], out, screen, pending, true, &stop));
  EXPECT_TRUE(relay_server_to_client(server[0], out, pending, true, {}, &stop));
  EXPECT_TRUE(pending.calls.empty());
  for (int fd : {in[1], server[1], client[1]}) ::close(fd);
  EXPECT_EQ(read_all(server[0]), "");
  EXPECT_EQ(read_all(client[0]), "");
  for (int fd : {in[0], server[0], client[0]}) ::close(fd);
}

}  // namespace
}  // namespace kestrove_mcp
