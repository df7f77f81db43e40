#pragma once
// Who is at the other end of a connected Unix-domain socket. macOS answers with getpeereid;
// Linux with the SO_PEERCRED socket option, which records the peer's ids at connect time.

#include <cstdint>
#include <system_error>

#include <tl/expected.hpp>

namespace kestrove_platform {

struct PeerCredentials {
  std::uint32_t uid = 0;  // effective user id of the peer
  std::uint32_t gid = 0;  // effective group id of the peer
  std::uint32_t pid = 0;  // the peer's process at connect time; 0 when the system does not say
};

tl::expected<PeerCredentials, std::error_code> peer_credentials(int socket_fd);

}  // namespace kestrove_platform
