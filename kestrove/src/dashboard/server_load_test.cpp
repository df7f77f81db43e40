// The dashboard server under bounded load on 127.0.0.1: slow clients, many requests for a large
// timeline at once, and a client that is not the owner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dashboard/server.hpp"
#include "dashboard/server_testing.hpp"
#include "kestrove_platform/process.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

using testing::Dashboard;
using SteadyClock = std::chrono::steady_clock;

using DashboardLoad = testing::DashboardHome;

// Connections that send their head one byte a second and are opened again when the server
// closes them, kept up on a thread of their own until the object goes.
class Tricklers {
 public:
  Tricklers(std::uint16_t port, int count) : port_(port), fds_(count, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int reopened() const { return reopened_; }

 private:
  void run() {
    while (!stop_) {
      for (int& fd : fds_) {
        pollfd p{fd, POLLIN, 0};
        char c;
        bool closed = fd < 0 || (::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, 0) <= 0) ||
                      ::send(fd, "G", 1, MSG_NOSIGNAL) != 1;
        if (!closed) continue;
        if (fd >= 0) {
          ::close(fd);
          ++reopened_;
        }
        fd = testing::connect_to(port_);
      }
      for (int i = 0; i < 10 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

TEST_F(DashboardLoad, TricklingConnectionsDoNotKeepTheOwnerOut) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  const std::string request =
      "GET /api/timeline HTTP/1.1\r\n" + host() + "\r\n" + auth() + "\r\n\r\n";
  Tricklers tricklers(port_, 200);
  // Past the head deadline, so the tricklers are cut off and come back meanwhile.
  const auto until = SteadyClock::now() + kHeadDeadline + std::chrono::seconds(3);
  int answered = 0;
  while (SteadyClock::now() < until) {
    const auto asked = SteadyClock::now();
    auto reply = testing::parse_reply(testing::exchange(port_, request));
    const auto took = SteadyClock::now() - asked;
    EXPECT_EQ(reply.status, "200 OK");
    // Answered before the tricklers' heads run out of time: the owner never waits for them
    // to be cut off (a loaded two-core machine may still take a moment to build the answer).
    EXPECT_LT(took, kHeadDeadline);
    ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(answered, 2);
  EXPECT_GT(tricklers.reopened(), 0);
}

TEST_F(DashboardLoad, ManyTimelineRequestsAtOnceShareOneBuild) {
  testing::write_big_recorder_log(home(), 5000);
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  const std::string request =
      "GET /api/timeline HTTP/1.1\r\n" + host() + "\r\n" + auth() + "\r\n\r\n";
  constexpr int kClients = 64;
  std::vector<testing::Seen> seen(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { seen[i] = testing::fetch_counting(port_, request); });
  for (auto& c : clients) c.join();

  const std::size_t size = seen[0].length;
  EXPECT_GT(size, 7'000'000u);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(seen[i].status, "200 OK") << i;
    EXPECT_EQ(seen[i].length, size) << i;
    EXPECT_EQ(seen[i].body, size) << i;
  }
  const long peak_kb = server.peak_resident_kb();
  ASSERT_GT(peak_kb, 0);
  EXPECT_LT(static_cast<std::size_t>(peak_kb) * 1024, 10 * size)
      << "peak " << peak_kb << " kB for a timeline of " << size << " bytes";
}

// The server cannot tell who is on the other end of a 127.0.0.1 connection, so the page must
// hold nothing a client without the token may not have. As root the client runs as `nobody`;
// otherwise it is this user without the token, which the server sees the same way.
TEST_F(DashboardLoad, AnotherUserFetchingThePageFindsNoToken) {
  Dashboard server(KESTROVE_BIN, port_, environment());
  ASSERT_TRUE(server.ready());
  std::vector<std::string> as_other;
  if (::geteuid() == 0)
    as_other = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto fetch = [&](const std::string& path) {
    std::vector<std::string> argv = as_other;
    for (const auto& word : {std::string("curl"), std::string("-s"), std::string("-i"),
                             std::string("--max-time"), std::string("20"), origin() + path})
      argv.push_back(word);
    auto r = kestrove_platform::run_capture(argv);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? testing::parse_reply(r->out) : testing::Reply{};
  };
  auto page = fetch("/");
  EXPECT_EQ(page.status, "200 OK");
  EXPECT_NE(page.body.find("const MODE = \"local\";"), std::string::npos);
  EXPECT_EQ(page.body.find(token()), std::string::npos);
  auto timeline = fetch("/api/timeline");
  EXPECT_EQ(timeline.status, "401 Unauthorized");
  EXPECT_EQ(timeline.body, "Missing token.");
}

}  // namespace
}  // namespace kestrove::dashboard
