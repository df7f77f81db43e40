// The dashboard server as a whole program: curl and raw sockets against
// `kestrove dashboard --port <free>` under a private home.
#include "dashboard/server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "dashboard/server_testing.hpp"
#include "kestrove_core/json/read.hpp"
#include "online/settings.hpp"
#include "screens/screens.hpp"
#include "undo/save.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

namespace fs = std::filesystem;
using testing::Dashboard;
using testing::Reply;
using undo::testing::read_file;
using undo::testing::TempDir;
using undo::testing::write_file;

using DashboardServer = testing::DashboardHome;

TEST_F(DashboardServer, LocalRoutesTable) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  const std::string p = std::to_string(port_);
  const std::string file = home() + "/notes dir/a+b.txt";
  write_file(file, "x");
  std::string jpeg = "\xff\xd8 picture \xff\xd9";
  write_file(screens::screens_dir(home()) + "/1700000000-00000000000000ab.jpg", jpeg);

  struct Row {
    const char* name;
    std::string method, path;
    std::vector<std::string> headers;
    std::string status, type, body;  // body "*" when only the status and type matter
  };
  const std::string missing = "Missing token.";
  const std::string nf = "Not found.";
  const std::vector<Row> rows = {
      {"page by 127.0.0.1", "GET", "/", {}, "200 OK", "text/html; charset=utf-8", "*"},
      {"page by localhost",
       "GET",
       "/",
       {"Host: localhost:" + p},
       "200 OK",
       "text/html; charset=utf-8",
       "*"},
      {"page by its own origin",
       "GET",
       "/",
       {"Origin: http://localhost:" + p},
       "200 OK",
       "text/html; charset=utf-8",
       "*"},
      {"host without port", "GET", "/", {"Host: 127.0.0.1"}, "404 Not Found", "text/plain", nf},
      {"IPv6 host", "GET", "/", {"Host: [::1]:" + p}, "404 Not Found", "text/plain", nf},
      {"public host",
       "GET",
       "/api/timeline",
       {"Host: share.example.com", auth()},
       "404 Not Found",
       "text/plain",
       nf},
      {"no host", "GET", "/", {"Host:"}, "404 Not Found", "text/plain", nf},
      {"other site's origin",
       "GET",
       "/",
       {"Origin: https://evil.example"},
       "403 Forbidden",
       "text/plain",
       "Wrong origin."},
      {"origin on another port",
       "GET",
       "/",
       {"Origin: http://127.0.0.1:1"},
       "403 Forbidden",
       "text/plain",
       "Wrong origin."},
      {"timeline without token",
       "GET",
       "/api/timeline",
       {},
       "401 Unauthorized",
       "text/plain",
       missing},
      {"timeline with a wrong token",
       "GET",
       "/api/timeline",
       {"X-Kestrove-Token: " + std::string(48, '0')},
       "401 Unauthorized",
       "text/plain",
       missing},
      {"timeline with the token",
       "GET",
       "/api/timeline",
       {auth()},
       "200 OK",
       "application/json",
       "*"},
      {"token header in other case",
       "GET",
       "/api/timeline",
       {"x-KESTROVE-token: " + token()},
       "200 OK",
       "application/json",
       "*"},
      {"unknown api route", "GET", "/api/nothing", {auth()}, "404 Not Found", "text/plain", nf},
      {"unknown page route", "GET", "/favicon.ico", {}, "404 Not Found", "text/plain", nf},
      {"PUT on the page", "PUT", "/", {}, "404 Not Found", "text/plain", nf},
      {"DELETE link without token",
       "DELETE",
       "/api/link",
       {},
       "401 Unauthorized",
       "text/plain",
       missing},
      {"GET on a POST route", "GET", "/api/revoke", {auth()}, "404 Not Found", "text/plain", nf},
      {"unknown action",
       "POST",
       "/api/act/frobnicate?value=x",
       {auth()},
       "200 OK",
       "application/json",
       R"({"error":"unknown action"})"},
      {"action name is exact",
       "POST",
       "/api/act/Alert?value=x",
       {auth()},
       "200 OK",
       "application/json",
       R"({"error":"unknown action"})"},
      {"alert without kind watches a path",
       "POST",
       "/api/act/alert?value=" + std::string("%2F") + "tmp%2Fwatched+dir%41%42%zz",
       {auth()},
       "200 OK",
       "application/json",
       R"({"ok":true})"},
      {"alert of a bad kind",
       "POST",
       "/api/act/alert?kind=thing&value=x",
       {auth()},
       "200 OK",
       "application/json",
       R"({"error":"tell me about a file, a folder or a command"})"},
      {"action without token",
       "POST",
       "/api/act/clear",
       {},
       "401 Unauthorized",
       "text/plain",
       missing},
      {"revoke", "POST", "/api/revoke", {auth()}, "200 OK", "application/json", "{}"},
      {"snapshot with t",
       "GET",
       "/api/screen/1700000000-00000000000000ab?x=1&t=" + token(),
       {},
       "200 OK",
       "image/jpeg",
       jpeg},
      {"snapshot with token header only",
       "GET",
       "/api/screen/1700000000-00000000000000ab",
       {auth()},
       "404 Not Found",
       "text/plain",
       nf},
      {"snapshot with a wrong t",
       "GET",
       "/api/screen/1700000000-00000000000000ab?t=" + token() + "0",
       {},
       "404 Not Found",
       "text/plain",
       nf},
      {"snapshot key with a dot",
       "GET",
       "/api/screen/..%2Fx?t=" + token(),
       {},
       "404 Not Found",
       "text/plain",
       nf},
      {"share route skips host checks",
       "GET",
       "/l/nothing",
       {"Host: share.example.com", "Origin: https://evil.example"},
       "404 Not Found",
       "text/plain",
       "This link has expired."},
  };
  for (const auto& row : rows) {
    Reply r = server.curl(row.method, row.path, row.headers);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.type, row.type) << row.name;
    if (row.body != "*") {
      EXPECT_EQ(r.body, row.body) << row.name;
    }
  }

  // The page carries its mode and never the token: it reads that from its own address.
  Reply page = server.curl("GET", "/");
  EXPECT_NE(page.body.find("const MODE = \"local\";"), std::string::npos);
  EXPECT_EQ(page.body.find(token()), std::string::npos);
  EXPECT_EQ(page.body.find("__MODE__"), std::string::npos);

  // The alert row's value was percent-decoded and the kind defaulted to "path".
  auto alerts = kestrove_core::json::parse_strict(
      read_file(home() + "/.config/tessiva/kestrove/alerts.json"));
  ASSERT_TRUE(alerts);
  EXPECT_EQ(alerts->dump(), R"([{"kind":"path","value":"/tmp/watched dirAB%zz"}])");

  EXPECT_EQ(server.curl("POST", "/api/undo/nothing%20here", {auth()}).body,
            R"({"error":"that activity is no longer in the log"})");

  auto timeline =
      kestrove_core::json::parse_strict(server.curl("GET", "/api/timeline", {auth()}).body);
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->contains("sessions"));
}

// An undo that put back one path of two answers with a failure naming the other and why.
TEST_F(DashboardServer, AHalfUndoAnswersWithWhatStayed) {
  const std::string proj = home() + "/proj";
  write_file(proj + "/a.txt", "old");
  write_file(proj + "/sub/b.txt", "old");
  auto e = undo::snapshot(home() + "/.local/state/tessiva/kestrove/undo",
                          {proj + "/a.txt", proj + "/sub/b.txt"}, "claude", "s1", proj, "an edit",
                          std::nullopt);
  ASSERT_TRUE(e);
  e = undo::testing::vouch_for(home() + "/.local/state/tessiva/kestrove/undo", *e,
                               home() + "/Library/Logs/Tessiva/kestrove");
  write_file(proj + "/a.txt", "new");
  write_file(proj + "/sub/b.txt", "new");
  fs::rename(proj + "/sub", proj + "/sub-moved");
  fs::create_directories(dir_ / "victim");
  fs::create_symlink(dir_ / "victim", proj + "/sub");

  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  auto answer =
      kestrove_core::json::parse_strict(server.curl("POST", "/api/undo/" + e->id, {auth()}).body);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false) << answer->dump();
  EXPECT_EQ((*answer)["restored"], kestrove_core::json::Json::array({proj + "/a.txt"}));
  EXPECT_NE((*answer)["error"].get<std::string>().find(proj + "/sub/b.txt: a folder on the way"),
            std::string::npos)
      << answer->dump();
  EXPECT_EQ(read_file(proj + "/a.txt"), "old");
  EXPECT_TRUE(fs::is_empty(dir_ / "victim"));
}

TEST_F(DashboardServer, AnswerHeadByteForByte) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  std::string answer = testing::exchange(port_, "GET /missing HTTP/1.1\r\n" + host() + "\r\n\r\n");
  EXPECT_EQ(answer,
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 10\r\n"
            "Cache-Control: no-store\r\n"
            "X-Robots-Tag: noindex, nofollow, noarchive\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "X-Frame-Options: DENY\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src "
            "'unsafe-inline'; connect-src 'self'; img-src 'self' data: blob:; base-uri 'none'; "
            "form-action 'none'\r\n"
            "Connection: close\r\n"
            "\r\n"
            "Not found.");
}

TEST_F(DashboardServer, BoundedLinesAndHeaderCount) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  auto status = [&](const std::string& bytes) {
    return testing::parse_reply(testing::exchange(port_, bytes)).status;
  };
  std::string filler;
  for (int i = 0; i < 149; ++i)
    filler += "X-Filler-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";

  // Host among the first 100 header lines is seen; among the last 50 of 150 it is not.
  EXPECT_EQ(status("GET / HTTP/1.1\r\n" + host() + "\r\n" + filler + "\r\n"), "200 OK");
  EXPECT_EQ(status("GET / HTTP/1.1\r\n" + filler + host() + "\r\n\r\n"), "404 Not Found");
  // A line without a colon still counts towards the 100.
  std::string plain_lines;
  for (int i = 0; i < 100; ++i) plain_lines += "no colon here\r\n";
  EXPECT_EQ(status("GET / HTTP/1.1\r\n" + plain_lines + host() + "\r\n\r\n"), "404 Not Found");

  // An over-long request line or header line ends the connection unanswered.
  EXPECT_EQ(testing::exchange(
                port_, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host() + "\r\n\r\n"),
            "");
  EXPECT_EQ(testing::exchange(port_, "GET / HTTP/1.1\r\n" + host() +
                                         "\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n"),
            "");
  // So does a request line that is not UTF-8.
  EXPECT_EQ(testing::exchange(port_, "GET /\xff HTTP/1.1\r\n" + host() + "\r\n\r\n"), "");
  // A line of exactly 8 KiB (line end included) is still read.
  std::string path = "/" + std::string(8192 - std::string("GET  HTTP/1.1\r\n").size() - 1, 'p');
  EXPECT_EQ(status("GET " + path + " HTTP/1.1\r\n" + host() + "\r\n\r\n"), "404 Not Found");
  // The server is still serving.
  EXPECT_EQ(server.curl("GET", "/").status, "200 OK");
}

// Past the waiting room's size, the connection that has waited longest for its head makes room,
// so idle sockets can never keep the owner out. The server runs under a low descriptor limit
// to make the room small.
TEST_F(DashboardServer, WaitingConnectionsMakeRoomForNewOnes) {
  constexpr int kDescriptors = 400;
  const auto room = static_cast<int>(waiting_room(kDescriptors));
  ASSERT_LT(room, kDescriptors);
  Dashboard server(KESTROVE_BIN, port_, environment(),
                   {"/usr/bin/prlimit", "--nofile=" + std::to_string(kDescriptors), "--"});
  ASSERT_TRUE(server.ready());
  std::vector<int> idle;
  for (int i = 0; i < room + 20; ++i) {
    idle.push_back(testing::connect_to(port_));
    ASSERT_GE(idle.back(), 0) << i;
  }
  std::string request = "GET / HTTP/1.1\r\n" + host() + "\r\n\r\n";
  EXPECT_EQ(testing::parse_reply(testing::exchange(port_, request)).status, "200 OK");
  // The oldest were let go unanswered.
  EXPECT_EQ(testing::read_all(idle.front()), "");
  pollfd p{idle.front(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(server.curl("GET", "/").status, "200 OK");
}

// A client that keeps a head coming a byte at a time is cut off when its head's time is up,
// and meanwhile others are served.
TEST_F(DashboardServer, AHeadSentSlowlyIsCutOffAtItsDeadline) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  int slow = testing::connect_to(port_);
  ASSERT_GE(slow, 0);
  const auto started = std::chrono::steady_clock::now();
  std::string head = "GET / HTTP/1.1\r\n" + host() + "\r\nX-Slow: ";
  ::send(slow, head.data(), head.size(), MSG_NOSIGNAL);
  bool closed = false;
  bool others_served = false;
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    if (::send(slow, "a", 1, MSG_NOSIGNAL) != 1) break;
    if (!others_served) others_served = server.curl("GET", "/").status == "200 OK";
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 250) == 1) {
      char c;
      closed = ::recv(slow, &c, 1, 0) <= 0;
    }
  }
  auto took = std::chrono::steady_clock::now() - started;
  ::close(slow);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(others_served);
  // The deadline counts from the accept, which follows the connect.
  EXPECT_GE(took, kHeadDeadline);
  EXPECT_LT(took, std::chrono::seconds(15));
}

// The stand-in opener records its arguments, its environment and the page it was handed (mode,
// owner, text). The test then reads the page the way the browser would.
class DashboardOpening : public DashboardServer {
 protected:
  void SetUp() override {
    DashboardServer::SetUp();
    fs::create_directories(record());
    extra_env_.push_back("KESTROVE_STUB_OPENED=" + record());
  }
  std::string record() const { return dir_ / "opener"; }
  std::string state_pages() const { return home() + "/.local/state/tessiva/kestrove/open"; }

  template <typename Done>
  static bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The opener was given one file address in `folder` and nothing that holds the token; the
  // page holds the address with the token, is private, and is gone once the browser read it.
  void expect_private_opening(const std::string& folder) {
    ASSERT_TRUE(wait_until([&] { return fs::exists(record() + "/args"); }));
    const std::string address = owner_address(port_, token());
    const std::string args = read_file(record() + "/args");
    EXPECT_EQ(args.find(token()), std::string::npos) << args;
    EXPECT_EQ(read_file(record() + "/env").find(token()), std::string::npos);
    const std::string prefix = "file://" + folder + "/dashboard-";
    ASSERT_EQ(args.rfind(prefix, 0), 0u) << args;
    ASSERT_EQ(std::count(args.begin(), args.end(), '\n'), 1) << "one argument: " << args;
    const std::string page = args.substr(7, args.size() - 8);
    EXPECT_EQ(read_file(record() + "/stat"), "600 " + std::to_string(::geteuid()) + "\n");
    EXPECT_NE(read_file(record() + "/page").find("url=" + address + "\""), std::string::npos)
        << read_file(record() + "/page");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The browser: reads the page (again and again, as a reload would) until it is removed.
    EXPECT_TRUE(wait_until([&] {
      (void)read_file(page);
      return !fs::exists(page);
    }));
  }
};

TEST_F(DashboardOpening, ASecondStartOpensTheRunningDashboardThroughAPrivatePage) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  // A page an earlier opening left behind goes at the next start; a fresh one may still be
  // waiting for its browser and stays.
  fs::create_directories(state_pages());
  fs::permissions(state_pages(), fs::perms::owner_all);
  const std::string left = state_pages() + "/dashboard-0000.html";
  const std::string fresh = state_pages() + "/dashboard-1111.html";
  write_file(left, "old");
  write_file(fresh, "new");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));

  // The address carries the token in its fragment, where only the owner's browser sees it.
  const std::string address = owner_address(port_, token());
  EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(port_) + "/#t=" + token());
  auto second = std::async(std::launch::async, [&] {
    return program({"dashboard", "--port", std::to_string(port_), "--open"});
  });
  expect_private_opening(state_pages());
  auto done = second.get();
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.out, "Tessiva Kestrove flight recorder: " + address + "\n");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(fresh));

  // The token file was made private and is the one the page carries.
  struct stat st {};
  ASSERT_EQ(::stat((online::config_dir(home()) + "/dashboard-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::regex_match(token(), std::regex("[0-9a-f]{48}")));
}

TEST_F(DashboardOpening, TheFirstStartOpensThroughAPageInTheRuntimeFolder) {
  const std::string runtime = dir_ / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  extra_env_.push_back("XDG_RUNTIME_DIR=" + runtime);
  Dashboard server(KESTROVE_BIN, port_, environment(), {}, {"--open"});
  ASSERT_TRUE(server.ready());
  expect_private_opening(runtime + "/kestrove");
  // Serving went on meanwhile.
  EXPECT_EQ(server.curl("GET", "/api/timeline", {auth()}).status, "200 OK");
}

// Whoever listens on the port would get the browser and the address's fragment: a listener
// that is not our own dashboard gets neither. As root it runs as `nobody`; otherwise it is this
// user, but not this program.
TEST_F(DashboardOpening, APortHeldByAnotherProgramGetsNoToken) {
  write_file(online::config_dir(home()) + "/dashboard-token", std::string(48, 'a'));
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
      ::_exit(4);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(5);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other listener did not start";

  auto r = program({"dashboard", "--port", std::to_string(port_), "--open"});
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "error: port " + std::to_string(port_) + " is held by another program\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(record() + "/args"));
  EXPECT_FALSE(fs::exists(state_pages()) && !fs::is_empty(state_pages()));
}

// Port 0 takes whatever port the system gives, and the printed address names that port (and the
// token the page will need).
TEST_F(DashboardServer, PortZeroServesOnThePortThePrintedAddressNames) {
  const std::string out = dir_ / "printed.txt";
  auto started = kestrove_platform::start_background(
      {"/bin/sh", "-c", "exec \"$0\" dashboard --port 0 > \"$1\"", KESTROVE_BIN, out},
      environment());
  ASSERT_TRUE(started) << started.error();
  const std::regex line(
      "Tessiva Kestrove flight recorder: http://127\\.0\\.0\\.1:([0-9]+)/#t=([0-9a-f]{48})  "
      "\\(this Mac only; Ctrl-C to stop\\)\n");
  std::string printed;
  std::smatch found;
  for (int i = 0; i < 1500 && !std::regex_match(printed = read_file(out), found, line); ++i) {
    if (!kestrove_platform::child_running(*started)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::regex_match(printed, found, line)) << printed;
  const int port = std::stoi(found[1].str());
  ASSERT_GT(port, 0);
  EXPECT_EQ(found[2].str(), token());
  const auto p = static_cast<std::uint16_t>(port);
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  EXPECT_EQ(
      testing::parse_reply(testing::exchange(p, "GET / HTTP/1.1\r\n" + host_line + "\r\n")).status,
      "200 OK");
  EXPECT_EQ(testing::parse_reply(testing::exchange(p, "GET /api/timeline HTTP/1.1\r\n" + host_line +
                                                          "X-Kestrove-Token: " + found[2].str() +
                                                          "\r\n\r\n"))
                .status,
            "200 OK");
  kestrove_platform::end_child(*started, std::chrono::seconds(2));
}

TEST_F(DashboardServer, PortHeldByNoDashboard) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // bound, not listening
  auto r = program({"dashboard", "--port", std::to_string(port_)});
  ::close(holder);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "error: port " + std::to_string(port_) + " is busy: Address already in use\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kestrove::dashboard
