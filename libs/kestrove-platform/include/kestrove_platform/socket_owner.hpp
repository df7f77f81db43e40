#pragma once
// Who holds a listening TCP socket on this computer: the kernel's socket tables (Linux:
// /proc/net/tcp and tcp6) name each socket's owner and inode, and a process's open
// descriptors name the inodes it holds. A program that finds its port taken uses this to tell
// its own earlier instance from someone else's listener before it trusts what answers there.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_platform {

struct Listener {
  uid_t uid = 0;
  std::uint64_t inode = 0;
  bool operator==(const Listener&) const = default;
};

// The listening sockets of one socket table's text (the /proc/net/tcp or tcp6 layout) that a
// connection to 127.0.0.1:`port` may reach: bound to 127.0.0.1 or to every address (IPv4,
// IPv6 or IPv4-mapped). Lines that do not read as the table's rows are passed over.
std::vector<Listener> loopback_listeners_in(std::string_view table, std::uint16_t port);

// The same for this computer's tables. Fails where the system offers no such tables.
tl::expected<std::vector<Listener>, std::string> loopback_listeners(std::uint16_t port);

// The processes, among those this user may examine, that hold the socket `inode` open.
// Fails where the system offers no such lookup.
tl::expected<std::vector<std::uint32_t>, std::string> socket_holders(std::uint64_t inode);

}  // namespace kestrove_platform
