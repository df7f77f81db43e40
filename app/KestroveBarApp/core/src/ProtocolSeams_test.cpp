// The store over the real socket client and runner: a fake daemon that stops reading, and a
// fake program that never ends.
#include "KestroveBar/ProtocolSeams.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <thread>

#include "BarTestSupport.hpp"
#include "KestroveProtocol/LineCodec.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;

// A daemon stand-in: accepts one interface, reads its hello and subscribe, sends `asks`
// approval requests and then never reads again.
class StalledDaemon {
 public:
  StalledDaemon(const std::string& path, int asks) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this, asks] {
      peer_ = ::accept(listener_, nullptr, nullptr);
      if (peer_ < 0) return;
      // The app's handshake: hello, subscribe and a ping, answered; then "sealed".
      int lines = 0;
      char c;
      while (lines < 3 && ::read(peer_, &c, 1) == 1) lines += c == '\n';
      const std::string pong = "{\"type\":\"ping\"}\n";
      if (::write(peer_, pong.data(), pong.size()) < 0) return;
      while (lines < 4 && ::read(peer_, &c, 1) == 1) lines += c == '\n';
      for (int i = 0; i < asks; ++i) {
        auto line = P::encodeLine({request("r" + std::to_string(i))});
        if (!line || ::write(peer_, line->data(), line->size()) < 0) return;
      }
    });
  }
  ~StalledDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  std::thread thread_;
};

TEST(ProtocolSeams, DaemonThatStopsReadingBlocksAnAnswerAtMostTwoSeconds) {
  auto home = freshDir("stalled");
  auto socket = home + "/k.sock";
  constexpr int kAsks = 4000;  // enough answers to fill the socket's buffer
  StalledDaemon daemon(socket, kAsks);
  StoreSeams seams;
  seams.env = P::Env::fixed({{"HOME", home}}, home);
  seams.timers = false;
  seams.channels = socketChannels(socket);
  KestroveStore store(std::move(seams));
  store.start();
  ASSERT_TRUE(waitFor([&] { return store.pending().size() == kAsks; }, 20000));

  // Answer until one send gives up: that one waited for the send time-out.
  QElapsedTimer timer;
  qint64 worst = 0;
  while (!store.pending().empty() && worst < 1000) {
    auto r = store.pending().front().request;
    timer.start();
    store.answer(r, P::ApprovalVerdict::deny);
    worst = std::max(worst, timer.elapsed());
  }
  bool failed = false;
  for (const auto& e : eventLog(store)) failed |= e.value("event", "") == "respond_failed";
  EXPECT_TRUE(failed) << "the buffer never filled";
  EXPECT_LE(worst, 2500);
}

TEST(ProtocolSeams, RunPastItsLimitIsKilled) {
  auto dir = freshDir("runner");
  auto fake = dir + "/kestrove";
  writeFile(fake, "#!/bin/sh\nif [ \"$1\" = sleep ]; then exec sleep 30; fi\necho \"ran $*\"\n");
  ::chmod(fake.c_str(), 0755);
  P::Host host;
  host.env = P::Env::fixed({{"HOME", dir}, {"KESTROVE_BIN", fake}, {"PATH", "/usr/bin:/bin"}}, dir);
  auto runner = cliRunner(host, std::chrono::milliseconds(300));
  auto ok = runner({"doctor", "--json"});
  ASSERT_TRUE(ok.finished) << ok.error;
  EXPECT_EQ(ok.combined(), "ran doctor --json");
  QElapsedTimer t;
  t.start();
  auto slow = runner({"sleep"});
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_FALSE(slow.finished);
  EXPECT_EQ(slow.error, "Could not run Tessiva Kestrove. It did not finish within 60 seconds.");
  host.env = P::Env::fixed({{"HOME", dir}, {"PATH", dir + "/none"}}, dir);
  auto missing = cliRunner(host)({"doctor"});
  EXPECT_EQ(missing.error,
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");
}

}  // namespace
}  // namespace KestroveBar
