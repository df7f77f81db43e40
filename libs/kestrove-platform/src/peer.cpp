#include "kestrove_platform/peer.hpp"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace kestrove_platform {

tl::expected<PeerCredentials, std::error_code> peer_credentials(int socket_fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (len != sizeof cred) return tl::unexpected(std::make_error_code(std::errc::protocol_error));
  return PeerCredentials{static_cast<std::uint32_t>(cred.uid), static_cast<std::uint32_t>(cred.gid),
                         static_cast<std::uint32_t>(cred.pid)};
}

}  // namespace kestrove_platform
