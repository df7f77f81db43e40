#pragma once
// Where the approval socket lives and the operating-system side of it: binding the daemon's
// listener with safe permissions, connecting after checking them, and the peer's user id.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_ipc/error.hpp"
#include "kestrove_platform/peer.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_ipc::transport {

using error::IpcError;
using kestrove_platform::PeerCredentials;
using kestrove_platform::UniqueFd;

// The socket's place under the home folder when KESTROVE_SOCK does not name one.
inline constexpr std::string_view kDefaultSocketPath =
    "Library/Application Support/Tessiva/kestrove.sock";

// KESTROVE_SOCK when set and not empty (taken as it is), else HOME joined with the default
// path; MissingHome when neither is there.
tl::expected<std::string, IpcError> socket_path_from_env();

// The real user id of this process.
std::uint32_t current_uid();

class IpcTransport {
 public:
  virtual ~IpcTransport() = default;

  // The listening socket at `path`: folder created and set to 0700, a stale socket
  // replaced, AlreadyRunning when a daemon answers there, file mode 0600, non-blocking.
  virtual tl::expected<UniqueFd, IpcError> bind(const std::string& path) const = 0;

  // A blocking stream connected to `path` after the owner-only check. With a time-out, the
  // send and receive time-outs are set before connecting, so a daemon whose backlog is full
  // cannot hold the caller; a zero time-out is refused (Linux would read it as "never").
  virtual tl::expected<UniqueFd, IpcError> connect_std(
      const std::string& path,
      std::optional<std::chrono::nanoseconds> timeout = std::nullopt) const = 0;

  virtual tl::expected<PeerCredentials, IpcError> peer_credentials(int fd) const = 0;

  // The file's permission bits (following links) must be exactly 0600.
  tl::expected<void, IpcError> require_owner_only(const std::string& path) const;
};

class UnixIpcTransport : public IpcTransport {
 public:
  tl::expected<UniqueFd, IpcError> bind(const std::string& path) const override;
  tl::expected<UniqueFd, IpcError> connect_std(
      const std::string& path,
      std::optional<std::chrono::nanoseconds> timeout = std::nullopt) const override;
  tl::expected<PeerCredentials, IpcError> peer_credentials(int fd) const override;
};

// True when something accepts a connection at `path` (a live daemon).
bool is_listening(const std::string& path);

// Whether the listener at the other end of the connected socket `fd` is the real daemon: a
// process of this user that runs this same `kestrove` program. Anything of the user can bind
// the socket's path once the daemon is gone, and whatever answers there answers every ask.
// A listener outside this process's namespaces (a sandbox looking out) is not named by the
// system and counts as the daemon; a program hidden from this user's view (the real daemon
// forbids tracing, which hides its program file) is taken by its process name. The refusal
// is an Io error naming the listener.
tl::expected<void, IpcError> require_real_daemon(int fd, const std::string& path);

// Sets the send (SO_SNDTIMEO) or receive (SO_RCVTIMEO) time-out of a socket; errno on
// failure. A zero time-out is refused with EINVAL: Linux would wait for ever.
int set_socket_timeout(int fd, int option, std::chrono::nanoseconds timeout);

}  // namespace kestrove_ipc::transport
