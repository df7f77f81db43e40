#include "kestrove_platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {
namespace {

// A row as the kernel prints it, with the address words in this machine's byte order.
std::string row(std::string local, const char* state, const char* uid, const char* inode) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " +
         uid + "        0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

std::string v4(std::uint32_t host_order, std::uint16_t port) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", htonl(host_order), port);
  return text;
}

std::string v6(std::uint32_t w2, std::uint32_t w3, std::uint16_t port) {
  char text[48];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", 0u, 0u, htonl(w2), htonl(w3), port);
  return text;
}

TEST(SocketOwner, ListenersATableNamesForTheLoopbackPort) {
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  struct Case {
    const char* name;
    std::string line;
    std::vector<Listener> want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1 listening", row(v4(INADDR_LOOPBACK, 8791), "0A", "1000", "4242"), {{1000, 4242}}},
      {"every IPv4 address", row(v4(INADDR_ANY, 8791), "0A", "65534", "7"), {{65534, 7}}},
      {"IPv6 any", row(v6(0, 0, 8791), "0A", "0", "9"), {{0, 9}}},
      {"IPv4-mapped loopback", row(v6(0xffff, INADDR_LOOPBACK, 8791), "0A", "5", "11"), {{5, 11}}},
      {"another port", row(v4(INADDR_LOOPBACK, 8792), "0A", "1000", "1"), {}},
      {"a connection, not a listener", row(v4(INADDR_LOOPBACK, 8791), "01", "1000", "1"), {}},
      {"another address", row(v4(0x0a000001, 8791), "0A", "1000", "1"), {}},
      {"IPv6 loopback (not reached by 127.0.0.1)", row(v6(0, 1, 8791), "0A", "1000", "1"), {}},
      {"a short row", "   0: " + v4(INADDR_LOOPBACK, 8791) + " 00000000:0000 0A\n", {}},
      {"uid not a number", row(v4(INADDR_LOOPBACK, 8791), "0A", "x", "1"), {}},
      {"uid too large", row(v4(INADDR_LOOPBACK, 8791), "0A", "99999999999", "1"), {}},
      {"port not hexadecimal", row("0100007F:ZZZZ", "0A", "1000", "1"), {}},
      {"address of odd length", row("100007F:2257", "0A", "1000", "1"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_listeners_in(head + c.line, 8791), c.want) << c.name;
  }
  // Rows add up, and a table without a final line end still counts its last row.
  std::string two =
      row(v4(INADDR_LOOPBACK, 8791), "0A", "1", "2") + row(v4(INADDR_ANY, 8791), "0A", "3", "4");
  two.pop_back();
  EXPECT_EQ(loopback_listeners_in(two, 8791), (std::vector<Listener>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(loopback_listeners_in("", 8791).empty());
}

TEST(SocketOwner, FindsThisProcessAsTheHolderOfItsOwnListener) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd.get(), 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);

  auto listeners = loopback_listeners(ntohs(address.sin_port));
  ASSERT_TRUE(listeners) << listeners.error();
  ASSERT_EQ(*listeners, (std::vector<Listener>{{::geteuid(), st.st_ino}}));
  auto holders = socket_holders(st.st_ino);
  ASSERT_TRUE(holders) << holders.error();
  EXPECT_EQ(*holders, std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});

  fd.reset();
  listeners = loopback_listeners(ntohs(address.sin_port));
  ASSERT_TRUE(listeners);
  EXPECT_TRUE(listeners->empty());
}

}  // namespace
}  // namespace kestrove_platform
