// Share routes as a visitor reaches them through the tunnel: curl against a running dashboard,
// and Node's WebCrypto opening what the server encrypted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "dashboard/server_testing.hpp"
#include "dashboard/share_undo.hpp"
#include "online/settings.hpp"
#include "screens/screens.hpp"
#include "share/share_links.hpp"
#include "talk/relay_testing.hpp"
#include "tunnel/tunnel.hpp"

namespace kestrove::dashboard {
namespace {

using kestrove_core::json::Json;
using testing::Dashboard;
using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::write_file;

using ShareRoutes = testing::DashboardHome;

// The rows run from top to bottom against one server, and the last ones depend on that order:
// "state" sees asked false, "ask to watch" files the request, "ask again" finds it pending, and
// "state while asked" sees asked true. Moving a row past the first ask changes its expected body.
TEST_F(ShareRoutes, RoutesOfALink) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  auto [id, key] = make_link();
  ASSERT_EQ(id.size(), 24u);
  // 43 base64url characters without padding are what 32 bytes need (256 bits / 6, rounded up), the
  // key length node_open insists on.
  ASSERT_EQ(key.size(), 43u);
  const std::string l = "/l/" + id;
  const std::string expired = "This link has expired.";
  const std::string html = "text/html; charset=utf-8";
  const std::string json = "application/json";
  // The name only labels a failure; a body of "*" means status and type are checked but the page
  // text is not.
  struct Row {
    const char* name;
    std::string method, path, status, type, body;
  };
  // How share_route splits the path decides several rows. For "/l/data" the rest is "data", which
  // does not end in "/data", so "data" itself is looked up as an id. A slash after "/data" also
  // makes the whole rest the id. Undo checks the method before the link, so GET gives 405 even for
  // an unknown link. "/live/other" leaves the tail "/other", which no branch of live() takes.
  const std::vector<Row> rows = {
      {"page", "GET", l, "200 OK", html, "*"},
      {"page with a query", "GET", l + "?x=1", "200 OK", html, "*"},
      {"trailing slash is part of the id", "GET", l + "/", "404 Not Found", "text/plain", expired},
      {"data and a slash", "GET", l + "/data/", "404 Not Found", "text/plain", expired},
      {"unknown link", "GET", "/l/AAAAAAAAAAAAAAAAAAAAAAAA/data", "404 Not Found", "text/plain",
       expired},
      {"too short for data", "GET", "/l/data", "404 Not Found", "text/plain", expired},
      {"undo by GET", "GET", l + "/undo/x", "405 Method Not Allowed", "text/plain", "POST only."},
      {"undo by GET, no such link", "GET", "/l/nope/undo/x", "405 Method Not Allowed", "text/plain",
       "POST only."},
      {"undo, no such link", "POST", "/l/nope/undo/x", "404 Not Found", "text/plain", expired},
      {"undo without a phone", "POST", l + "/undo/some%20id", "200 OK", json,
       R"({"error":"Undo from a link needs the owner's phone (Tessiva Talk) to approve it. Undo on the Mac instead."})"},
      {"live, no such link", "GET", "/l/nope/live", "404 Not Found", "text/plain", expired},
      {"live, other tail", "GET", l + "/live/other", "200 OK", json, R"({"error":"not found"})"},
      {"live by POST", "POST", l + "/live", "200 OK", json, R"({"error":"not found"})"},
      {"ask by GET", "GET", l + "/live/ask", "200 OK", json, R"({"error":"not found"})"},
      {"state by POST", "POST", l + "/live/state", "200 OK", json, R"({"error":"not found"})"},
      {"state", "GET", l + "/live/state", "200 OK", json,
       R"({"enabled":true,"granted":false,"until":null,"asked":false})"},
      {"no frame yet", "GET", l + "/live", "200 OK", json, R"({"live":false,"why":"not-granted"})"},
      {"ask to watch", "POST", l + "/live/ask", "200 OK", json,
       R"({"asked":true,"message":"Asked the owner on their Mac."})"},
      {"ask again", "POST", l + "/live/ask", "200 OK", json,
       R"({"asked":true,"message":"Still waiting for the owner to answer."})"},
      {"state while asked", "GET", l + "/live/state", "200 OK", json,
       R"({"enabled":true,"granted":false,"until":null,"asked":true})"},
  };
  for (const auto& row : rows) {
    // The Host is a public name and no token is sent, as for a visitor coming through the tunnel;
    // the routes must answer all the same.
    auto r = server.curl(row.method, row.path, {"Host: share.example.com"});
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.type, row.type) << row.name;
    if (row.body != "*") {
      EXPECT_EQ(r.body, row.body) << row.name;
    }
  }
  auto page = server.curl("GET", l);
  EXPECT_NE(page.body.find("const MODE = \"shared\";"), std::string::npos);
  // The shared page must not carry the owner's dashboard token. An empty token would fail here
  // too, because find("") returns 0 and not npos, so the check cannot pass for lack of a token.
  EXPECT_EQ(page.body.find(token()), std::string::npos);
}

// The hook runs before any request so that the timeline holds an event to compare. Afterwards the
// test walks one link through its life: read, watched, revoked, then replaced by a new one made
// over the API.
TEST_F(ShareRoutes, DataAndLiveFramesOpenInNode) {
  write_file(home() + "/proj/a.txt", "old");
  hook_write(home() + "/proj/a.txt");
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  auto [id, key] = make_link();

  // Any method reads the data; the plaintext is the timeline the owner sees.
  for (const char* method : {"GET", "POST"}) {
    auto data = server.curl(method, "/l/" + id + "/data");
    ASSERT_EQ(data.status, "200 OK") << method;
    EXPECT_EQ(data.type, "application/json");
    auto envelope = kestrove_core::json::parse_strict(data.body);
    ASSERT_TRUE(envelope) << data.body;
    std::vector<std::string> keys;
    for (const auto& [k, v] : envelope->items()) keys.push_back(k);
    // The order counts as well as the names: an object that sorted its keys would list ct, iv, v
    // and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "iv", "ct"}));
    EXPECT_EQ((*envelope)["v"], 1);
    // Decrypting with the key from the link's address, in a separate implementation, shows that a
    // visitor's browser can read the envelope. AES-GCM is authenticated, so a wrong key or altered
    // bytes make Node fail instead of returning garbage.
    std::string plain = node_open(data.body, key);
    auto shared = kestrove_core::json::parse_strict(plain);
    ASSERT_TRUE(shared) << plain;
    auto local =
        kestrove_core::json::parse_strict(server.curl("GET", "/api/timeline", {auth()}).body);
    ASSERT_TRUE(local);
    (*shared)["generated_unix"] = 0;
    (*local)["generated_unix"] = 0;
    // The two texts come from separate requests that may fall in different seconds, so
    // generated_unix is zeroed on both sides before they are compared.
    EXPECT_EQ(*shared, *local);
    // Two empty timelines would also be equal; this makes sure the hook's event is really in
    // there.
    EXPECT_EQ((*shared)["sessions"][0]["events"][0]["plain"].is_string(), true);
  }

  // A fresh live picture of a granted link reaches the visitor encrypted.
  std::string jpeg = "\xff\xd8\xff\xe0 live picture \x00\x01\xff\xd9";
  // A zero byte at the end has to survive the round trip; treating the picture as a C string
  // anywhere on the way would drop it.
  jpeg.push_back('\0');
  // The test answers for the owner by writing the grant itself. It names this link and lasts 300
  // seconds from now, long enough for the requests below.
  ASSERT_TRUE(
      screens::write(screens::grant_path(home()), screens::Grant{id, online::now_unix() + 300}));
  write_file(screens::screens_dir(home()) + "/live.jpg", jpeg);
  auto frame = server.curl("GET", "/l/" + id + "/live");
  ASSERT_EQ(frame.status, "200 OK");
  // Status 200 alone proves nothing here, since a link without a picture also gets 200, with a
  // plain {"live":false,...}. Only a successful decryption shows that a frame came back.
  EXPECT_EQ(node_open(frame.body, key), jpeg);
  auto state =
      kestrove_core::json::parse_strict(server.curl("GET", "/l/" + id + "/live/state").body);
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["granted"].get<bool>());
  EXPECT_EQ(server.curl("POST", "/l/" + id + "/live/ask").body,
            R"({"asked":true,"message":"You can watch now."})");

  // Revoking ends the link and live viewing.
  auto revoked = program({"dashboard", "--revoke"});
  EXPECT_EQ(revoked.out, "All share links are revoked.\n");
  // The revoke ran in another process while this server kept running. It takes effect at once
  // because valid_link loads the links from disk on each request; caching them in the server would
  // break this.
  for (const std::string& path : {"/l/" + id, "/l/" + id + "/data", "/l/" + id + "/live"}) {
    auto r = server.curl("GET", path);
    EXPECT_EQ(r.status, "404 Not Found") << path;
    EXPECT_EQ(r.body, "This link has expired.") << path;
  }
  EXPECT_EQ(read_file(links_path(home())), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(links_path(home()).c_str(), &st), 0);
  // The links file holds the keys that open shared data, so only its owner may read or write it.
  // The mask removes the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(screens::grant_path(home())));
  EXPECT_FALSE(exists(screens::screens_dir(home()) + "/live.jpg"));

  // The page's own buttons make and revoke links too.
  auto made = server.curl("POST", "/api/link", {auth()});
  auto url = kestrove_core::json::parse_strict(made.body);
  ASSERT_TRUE(url) << made.body;
  ASSERT_EQ(url->size(), 1u);
  // rfind with position 0 can match only at the start, so a result of 0 means the address begins
  // with this origin and "/l/".
  EXPECT_EQ((*url)["url"].get<std::string>().rfind(origin() + "/l/", 0), 0u);
  // The count is one because the revoke above emptied the file; the first link must not come back.
  EXPECT_EQ(load_links(home()).size(), 1u);
}

// Undo asked from a link, answered by the owner's phone through the stand-in relay.
class ShareUndo : public testing::DashboardHome {
 protected:
  // Call this before constructing the Dashboard, which is handed environment() at that point and
  // would otherwise lack TALK_URL. It also takes the "is connected" message off the relay, so the
  // next message() a test reads is about the undo.
  void pair(talk::stand_in::Relay& relay) {
    extra_env_ = {"TALK_URL=" + relay.url};
    auto paired = program({"talk", "pair", "--png", dir_ / "qr.png"});
    ASSERT_EQ(paired.exit_status, 0) << paired.out << paired.err;
    ASSERT_NE(relay.message().find("is connected"), std::string::npos);
  }
  // The undo id and sentence of the newest event that can be undone.
  std::pair<std::string, std::string> undoable(const Dashboard& server) {
    auto timeline =
        kestrove_core::json::parse_strict(server.curl("GET", "/api/timeline", {auth()}).body);
    EXPECT_TRUE(timeline);
    if (!timeline) return {};
    for (const auto& s : (*timeline)["sessions"]) {
      for (const auto& e : s["events"]) {
        if (e["can_undo"].get<bool>())
          return {e["undo_id"].get<std::string>(), e["plain"].get<std::string>()};
      }
    }
    // With nothing to undo, the failure prints the whole timeline and the empty pair stops the
    // caller at its check of undo_id.
    ADD_FAILURE() << timeline->dump();
    return {};
  }
  // Refusals and accepted asks both arrive as 200 with JSON, so the body is what tells them apart.
  std::string ask(const Dashboard& server, const std::string& link, const std::string& undo_id) {
    return server.curl("POST", "/l/" + link + "/undo/" + undo_id).body;
  }
};

TEST_F(ShareUndo, ThePhoneSaysYes) {
  // The last argument is the phone's answer to the undo question: "approve" here, "deny" in
  // ThePhoneSaysNo.
  talk::stand_in::Relay relay(dir_.path(), "approve", "approve");
  ASSERT_FALSE(relay.url.empty());
  pair(relay);
  write_file(home() + "/proj/a.txt", "before");
  hook_write(home() + "/proj/a.txt");
  // The hook only gives permission and saves the old bytes; this line plays the agent's actual
  // write. Undo therefore has to turn "after the agent" back into "before".
  write_file(home() + "/proj/a.txt", "after the agent");
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  auto [link, key] = make_link();
  auto [undo_id, plain] = undoable(server);
  ASSERT_FALSE(undo_id.empty());

  // A refused id does not start the spacing between asks: the real ask right after it still goes
  // through.
  EXPECT_EQ(ask(server, link, "no-such-id"), R"({"error":"that can no longer be undone"})");
  EXPECT_EQ(
      ask(server, link, undo_id),
      R"({"asked":true,"message":"Sent to the owner's phone. It is undone once they tap Allow."})");
  // A second ask right after (another link too) is turned away; the first goes on.
  auto [other, other_key] = make_link();
  EXPECT_EQ(ask(server, other, undo_id),
            R"({"error":"The owner was just asked. Try again in a few seconds."})");
  EXPECT_EQ(relay.message(), "Undo from your share link? " + plain);
  // The visitor's reply is sent before the owner answers, so the file is read only after this
  // message reports the undo as done.
  EXPECT_EQ(relay.message(), "Undone: " + plain);
  EXPECT_EQ(read_file(home() + "/proj/a.txt"), "before");
  // Undone now: it can no longer be undone, which is checked before the spacing.
  EXPECT_EQ(ask(server, link, undo_id), R"({"error":"that can no longer be undone"})");
}

TEST_F(ShareUndo, ThePhoneSaysNo) {
  talk::stand_in::Relay relay(dir_.path(), "approve", "deny");
  ASSERT_FALSE(relay.url.empty());
  pair(relay);
  write_file(home() + "/proj/a.txt", "before");
  hook_write(home() + "/proj/a.txt");
  write_file(home() + "/proj/a.txt", "after the agent");
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  auto [link, key] = make_link();
  auto [undo_id, plain] = undoable(server);
  ASSERT_FALSE(undo_id.empty());

  EXPECT_EQ(
      ask(server, link, undo_id),
      R"({"asked":true,"message":"Sent to the owner's phone. It is undone once they tap Allow."})");
  EXPECT_EQ(relay.message(), "Undo from your share link? " + plain);
  EXPECT_EQ(relay.message(), "Not undone (you said no): " + plain);
  EXPECT_EQ(read_file(home() + "/proj/a.txt"), "after the agent");
  // Every link is refused for the next ten minutes, before any other check.
  auto [other, other_key] = make_link();
  // The id "any" matches no event, yet the answer is the owner's refusal and not "that can no
  // longer be undone", which shows which check comes first.
  for (const auto& [l, id] : {std::pair{link, undo_id}, std::pair{other, std::string("any")}}) {
    EXPECT_EQ(ask(server, l, id),
              R"({"error":"The owner said no a moment ago. Try again later."})");
  }
}

// The replies a share link's visitor, the phone and the command line get about links, the phone,
// the tunnel, tracking and the sandbox: on a freedesktop system none names the Mac (the page
// itself is read in DashboardPage.WordsFollowTheDesktop, the help pages in the grammar's walk).
TEST_F(ShareRoutes, RepliesOffMacOSNameNoMac) {
  // environment() already sets KESTROVE_DESKTOP=macos, but extra_env_ is appended after it and env
  // lets the later assignment win. The PATH added further down replaces the default in the same
  // way.
  extra_env_ = {"KESTROVE_DESKTOP=freedesktop"};
  std::vector<std::pair<std::string, std::string>> replies;  // what, the text shown
  {
    // The replies in this block come from functions called inside the test process, so they need
    // the variables set there; program() starts from env -i and takes its variables from
    // extra_env_.
    undo::testing::ScopedEnv env;
    env.set("KESTROVE_DESKTOP", "freedesktop");
    env.set("HOME", home());
    auto undo = ask_to_undo(home(), "some-id");
    replies.emplace_back("undo from a link", undo && !*undo ? undo->error() : "<no refusal>");
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The spacing between asks is kept per process: a steady time past any other test's.
    screens::set_clock(screens::Clock{
        [now] { return now; },
        [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(8'000'000'000)); },
        [] { return std::chrono::system_clock::now(); }});
    auto watch = screens::ask(home(), "L", now + 3600);
    // The clock is shared by the whole process, so the fixed one must not stay behind for other
    // tests.
    screens::set_clock(std::nullopt);
    replies.emplace_back("ask to watch", watch && *watch ? **watch : "<no answer>");
    replies.emplace_back("tunnel configuration", tunnel::config_yaml(home(), "id"));
  }
  const std::string talk = home() + "/.tessiva-talk/kestrove";
  write_file(talk + "/tessiva-kestrove.json", R"({"owner":"o1"})");
  // The sender o1 is the owner in the pairing file just written, so the request for a link comes
  // from the paired owner.
  extra_env_.insert(extra_env_.end(), {"TALK_TEXT=link", "TALK_FROM_USER=o1"});
  replies.emplace_back("phone's link", program({"talk", "handle"}).out);
  // Keeps only the desktop setting, the first entry, and drops the TALK_ variables meant for the
  // handler alone.
  extra_env_.resize(1);
  replies.emplace_back("unpair", program({"talk", "unpair"}).out);
  replies.emplace_back("tracking", program({"tracking"}).out);
  write_file(tunnel::config_path(home()), "tunnel: x\n");
  replies.emplace_back("tunnel status", program({"tunnel", "status"}).out);
  const std::string bin = home() + "/bin";
  write_file(bin + "/claude", "#!/bin/sh\n");
  std::filesystem::permissions(bin + "/claude", std::filesystem::perms::owner_all);
  // The stub claude comes first on PATH, so the program is found, while both sandbox tools point
  // to a path that does not exist. What is left is the refusal, read from err.
  extra_env_.insert(extra_env_.end(),
                    {"PATH=" + bin + ":/usr/bin:/bin", "KESTROVE_SANDBOX_EXEC=/nonexistent",
                     "KESTROVE_BWRAP=/nonexistent"});
  replies.emplace_back("sandbox refusal", program({"run", "claude"}).err);

  // Word boundaries keep words such as "Machine" from counting as a mention of the Mac.
  const std::regex mac_words(R"(\b(Mac|macOS)\b)");
  for (const auto& [what, text] : replies) {
    // Requiring "computer" catches replies that never came: an empty output or a placeholder such
    // as "<no refusal>" would pass the check for Mac words by itself.
    EXPECT_NE(text.find("computer"), std::string::npos) << what << ": " << text;
    EXPECT_FALSE(std::regex_search(text, mac_words)) << what << ": " << text;
  }
}

}  // namespace
}  // namespace kestrove::dashboard
