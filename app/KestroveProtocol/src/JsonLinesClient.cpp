#include "KestroveProtocol/JsonLinesClient.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "KestroveProtocol/LineCodec.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/peer.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveProtocol {

namespace {

constexpr std::string_view kSocketSuffix = "Library/Application Support/Tessiva/kestrove.sock";

// "errno 32 (Broken pipe)"; just the number when the system's message is not UTF-8.
std::string errnoDetail(int code) {
  std::string message = std::generic_category().message(code);
  if (!kestrove_core::text::is_utf8(message)) return fmt::format("errno {}", code);
  return fmt::format("errno {} ({})", code, message);
}

bool isTimeout(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT; }

// 0 or less (and NaN) means no time-out. A positive value never rounds down to "none", and
// very large ones are held at a century so the seconds fit.
timeval intervalOf(double seconds) {
  timeval tv{};
  if (!(seconds > 0)) return tv;
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  if (seconds > kLongest) seconds = kLongest;
  double whole = std::floor(seconds);
  tv.tv_sec = static_cast<time_t>(whole);
  tv.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1'000'000.0);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return tv;
}

void setTimeout(int fd, int option, double seconds) {
  timeval tv = intervalOf(seconds);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

// The socket must be the person's own daemon: owner-only mode and a peer of our user id.
tl::expected<void, SocketClientError> checkOwner(int fd, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return tl::unexpected(
        SocketClientError::connectFailed(fmt::format("stat({}): {}", path, errnoDetail(errno))));
  }
  auto mode = static_cast<unsigned>(st.st_mode & 0777);
  if (mode != 0600) {
    return tl::unexpected(SocketClientError::connectFailed(
        fmt::format("socket {} has mode 0o{:o}; Tessiva Kestrove requires 0600",
                    kestrove_core::paths::display(path), mode)));
  }
  auto peer = kestrove_platform::peer_credentials(fd);
  if (!peer) {
    return tl::unexpected(SocketClientError::connectFailed(
        fmt::format("peer credentials: {}", errnoDetail(peer.error().value()))));
  }
  auto own = static_cast<std::uint32_t>(::geteuid());
  if (peer->uid != own) {
    return tl::unexpected(SocketClientError::connectFailed(
        fmt::format("peer uid {} does not match uid {}", peer->uid, own)));
  }
  return {};
}

}  // namespace

JsonLinesClient::JsonLinesClient(std::string path) : path_(std::move(path)) {}

JsonLinesClient::~JsonLinesClient() { close(); }

std::string JsonLinesClient::defaultSocketPath(const Env& env) {
  if (auto sock = env.value("KESTROVE_SOCK")) return *sock;
  std::string home = env.raw("HOME").value_or(env.accountHome());
  if (home.empty() || home.back() != '/') home += '/';
  return home + std::string(kSocketSuffix);
}

tl::expected<void, SocketClientError> JsonLinesClient::connect(double timeoutSeconds) {
  close();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return tl::unexpected(SocketClientError::connectFailed("socket(): " + errnoDetail(errno)));
  }
  setTimeout(fd, SO_RCVTIMEO, timeoutSeconds);
  setTimeout(fd, SO_SNDTIMEO, timeoutSeconds);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit the address; a NUL inside would name another
  // file than the one that is checked below.
  if (path_.size() + 1 > sizeof addr.sun_path) {
    closeFd(fd);
    return tl::unexpected(SocketClientError::connectFailed("socket path is too long"));
  }
  if (path_.find('\0') != std::string::npos) {
    closeFd(fd);
    return tl::unexpected(SocketClientError::connectFailed("socket path contains a NUL byte"));
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int code = errno;
    closeFd(fd);
    return tl::unexpected(
        SocketClientError::connectFailed(fmt::format("connect({}): {}", path_, errnoDetail(code))));
  }
  if (auto owner = checkOwner(fd, path_); !owner) {
    closeFd(fd);
    return owner;
  }
  ended_.store(false);
  fd_.store(fd);
  return {};
}

tl::expected<void, SocketClientError> JsonLinesClient::handshakeUI() {
  if (auto r = writeLine(IpcMessage::hello(IpcRole::ui)); !r) return r;
  if (auto r = writeLine(IpcMessage{IpcMessage::Subscribe{}}); !r) return r;
  // An interface waits for the daemon's next message as long as it takes, but an answer to
  // a daemon that stopped reading must not block the app for ever.
  if (int fd = fd_.load(); fd >= 0) {
    setTimeout(fd, SO_RCVTIMEO, 0);
    setTimeout(fd, SO_SNDTIMEO, kInterfaceSendTimeoutSeconds);
  }
  return {};
}

tl::expected<void, SocketClientError> JsonLinesClient::handshakeApp() {
  auto seal = [] { return kestrove_platform::forbid_tracing(); };
  if (auto open = kestrove_platform::allow_tracing(); !open) {
    (void)seal();
    return tl::unexpected(SocketClientError::connectFailed(open.error()));
  }
  auto subscribed = [&]() -> tl::expected<void, SocketClientError> {
    if (auto r = writeLine(IpcMessage::hello(IpcRole::ui)); !r) return r;
    if (auto r = writeLine(IpcMessage{IpcMessage::Subscribe{}}); !r) return r;
    if (auto r = writeLine(IpcMessage{IpcMessage::Ping{}}); !r) return r;
    // Within the connect time-out. The daemon sends no ask before it has seen the seal, so
    // nothing but its answer to the ping is expected here.
    for (;;) {
      auto message = receive();
      if (!message) {
        if (const auto* e = std::get_if<SocketClientError>(&message.error())) {
          return tl::unexpected(*e);
        }
        return tl::unexpected(SocketClientError::protocolError(describe(message.error())));
      }
      if (std::holds_alternative<IpcMessage::Ping>(message->value)) return {};
    }
  }();
  auto sealed = seal();
  if (!sealed) {
    shutdown();
    return tl::unexpected(SocketClientError::traced(sealed.error()));
  }
  if (!subscribed) return subscribed;
  if (auto r = writeLine(IpcMessage{IpcMessage::Sealed{}}); !r) return r;
  if (int fd = fd_.load(); fd >= 0) {
    setTimeout(fd, SO_RCVTIMEO, 0);
    setTimeout(fd, SO_SNDTIMEO, kInterfaceSendTimeoutSeconds);
  }
  return {};
}

tl::expected<void, CodecError> JsonLinesClient::ping() {
  if (auto r = writeLine(IpcMessage::hello(IpcRole::client)); !r) return tl::unexpected(r.error());
  if (auto r = writeLine(IpcMessage{IpcMessage::Ping{}}); !r) return tl::unexpected(r.error());
  auto reply = receive();
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!std::holds_alternative<IpcMessage::Ping>(reply->value)) {
    return tl::unexpected(SocketClientError::protocolError("unexpected ping reply"));
  }
  return {};
}

tl::expected<void, SocketClientError> JsonLinesClient::send(const IpcMessage& message) {
  return writeLine(message);
}

tl::expected<IpcMessage, CodecError> JsonLinesClient::receive() {
  auto line = readLine();
  if (!line) return tl::unexpected(line.error());
  return decodeLine(*line);
}

tl::expected<void, SocketClientError> JsonLinesClient::respond(const std::string& id,
                                                               ApprovalVerdict verdict,
                                                               const std::string& by) {
  return writeLine(IpcMessage{ApprovalResponse{id, verdict, by}});
}

void JsonLinesClient::setReceiveTimeout(double seconds) {
  int fd = fd_.load();
  if (fd < 0) return;
  setTimeout(fd, SO_RCVTIMEO, seconds);
  setTimeout(fd, SO_SNDTIMEO, seconds > 0 ? seconds : kInterfaceSendTimeoutSeconds);
}

void JsonLinesClient::shutdown() {
  if (int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void JsonLinesClient::close() { closeFd(fd_.exchange(-1)); }

tl::expected<void, SocketClientError> JsonLinesClient::writeLine(const IpcMessage& message) {
  auto line = encodeLine(message);
  if (!line) return tl::unexpected(line.error());
  int fd = fd_.load();
  if (fd < 0) return tl::unexpected(SocketClientError::closed());
  std::string_view rest = *line;
  while (!rest.empty()) {
    // MSG_NOSIGNAL: a daemon that has gone gives EPIPE here, never a process signal.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      int code = errno;
      if (code == EINTR) continue;
      if (isTimeout(code)) return tl::unexpected(SocketClientError::timeout());
      return tl::unexpected(SocketClientError::sendFailed(errnoDetail(code)));
    }
    if (n == 0) return tl::unexpected(SocketClientError::closed());
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<std::string, SocketClientError> JsonLinesClient::readLine() {
  int fd = fd_.load();
  if (fd < 0 || ended_.load()) return tl::unexpected(SocketClientError::closed());
  // One byte per call: nothing past the line end is ever taken from the socket, so the
  // client holds no buffer between calls.
  std::string line;
  for (;;) {
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0) {
      int code = errno;
      if (code == EINTR) continue;
      if (isTimeout(code)) return tl::unexpected(SocketClientError::timeout());
      return tl::unexpected(SocketClientError::receiveFailed(errnoDetail(code)));
    }
    if (n == 0) {
      if (line.empty()) return tl::unexpected(SocketClientError::closed());
      break;
    }
    if (byte == '\r') continue;
    if (byte == '\n') break;
    if (line.size() == kMaxIpcLineBytes) {
      // Bytes already queued stay readable after a shutdown, so the flag keeps them unread.
      ended_.store(true);
      ::shutdown(fd, SHUT_RDWR);
      return tl::unexpected(SocketClientError::protocolError("IPC line too long"));
    }
    line.push_back(byte);
  }
  if (!kestrove_core::text::is_utf8(line)) return tl::unexpected(SocketClientError::invalidUTF8());
  return line;
}

}  // namespace KestroveProtocol
