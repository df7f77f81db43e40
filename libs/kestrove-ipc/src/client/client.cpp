#include "kestrove_ipc/client.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "kestrove_ipc/transport.hpp"
#include "transport/socket_io.hpp"

namespace kestrove_ipc::client {

namespace {

using Clock = std::chrono::steady_clock;
using protocol::IpcMessage;

bool is_receive_timeout(const IpcError& e) {
  const auto* io = e.as<error::Io>();
  return io && (io->code == EAGAIN || io->code == EWOULDBLOCK || io->code == ETIMEDOUT);
}

// now + timeout, or the furthest representable moment when that would overflow.
Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  auto now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

tl::expected<kestrove_platform::UniqueFd, IpcError> open_client(const std::string& socket_path,
                                                                std::chrono::nanoseconds timeout) {
  auto fd = transport::UnixIpcTransport().connect_std(socket_path, timeout);
  if (!fd) return tl::unexpected(fd.error());
  // An ask sent to whatever took the daemon's place would be answered by it.
  if (auto real = transport::require_real_daemon(fd->get(), socket_path); !real) {
    return tl::unexpected(real.error());
  }
  auto hello = write_message(fd->get(), IpcMessage{protocol::Hello{protocol::IpcRole::Client,
                                                                    protocol::kProtocolVersion}});
  if (!hello) return tl::unexpected(hello.error());
  return std::move(*fd);
}

}  // namespace

tl::expected<void, IpcError> write_message(int fd, const IpcMessage& message) {
  return socket_io::write_message(fd, message);
}

tl::expected<IpcMessage, IpcError> read_message(line::LineReader& reader) {
  return socket_io::read_message(reader, "daemon closed the connection");
}

tl::expected<ApprovalResponse, IpcError> request_approval_at(const std::string& socket_path,
                                                             ApprovalRequest request,
                                                             std::chrono::nanoseconds timeout) {
  auto fd = open_client(socket_path, timeout);
  if (!fd) return tl::unexpected(fd.error());
  const std::string id = request.id;
  if (auto ok = write_message(fd->get(), IpcMessage{std::move(request)}); !ok) {
    return tl::unexpected(ok.error());
  }
  const auto deadline = deadline_after(timeout);
  line::LineReader reader(fd->get());
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return tl::unexpected(IpcError(error::Timeout{id}));
    auto left = std::max<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(1));
    if (int err = transport::set_socket_timeout(fd->get(), SO_RCVTIMEO, left)) {
      return tl::unexpected(IpcError::io("timeout", socket_path, err));
    }
    auto message = read_message(reader);
    if (!message) {
      if (is_receive_timeout(message.error())) return tl::unexpected(IpcError(error::Timeout{id}));
      return tl::unexpected(message.error());
    }
    if (auto response = message->as_response()) {
      if (response->id == id) return *response;
      continue;
    }
    if (std::holds_alternative<protocol::Event>(message->value) ||
        std::holds_alternative<protocol::Ping>(message->value)) {
      continue;
    }
    return tl::unexpected(IpcError::protocol("unexpected message while waiting for a verdict: " +
                                             protocol::debug_text(*message)));
  }
}

tl::expected<std::optional<std::uint32_t>, IpcError> ping(const std::string& socket_path,
                                                          std::chrono::nanoseconds timeout) {
  auto fd = open_client(socket_path, timeout);
  if (!fd) return tl::unexpected(fd.error());
  if (auto ok = write_message(fd->get(), IpcMessage{protocol::Ping{}}); !ok) {
    return tl::unexpected(ok.error());
  }
  line::LineReader reader(fd->get());
  for (;;) {
    auto message = read_message(reader);
    if (!message) return tl::unexpected(message.error());
    if (const auto* pong = std::get_if<protocol::Ping>(&message->value)) return pong->approvers;
    if (std::holds_alternative<protocol::Event>(message->value)) continue;
    return tl::unexpected(
        IpcError::protocol("unexpected ping reply: " + protocol::debug_text(*message)));
  }
}

tl::expected<protocol::AuditAppended, IpcError> append_audit_at(const std::string& socket_path,
                                                                protocol::AuditAppend record,
                                                                std::chrono::nanoseconds timeout) {
  auto fd = open_client(socket_path, timeout);
  if (!fd) return tl::unexpected(fd.error());
  if (auto ok = write_message(fd->get(), IpcMessage{std::move(record)}); !ok) {
    return tl::unexpected(ok.error());
  }
  line::LineReader reader(fd->get());
  for (;;) {
    auto message = read_message(reader);
    if (!message) return tl::unexpected(message.error());
    if (auto* done = std::get_if<protocol::AuditAppended>(&message->value)) return std::move(*done);
    if (std::holds_alternative<protocol::Event>(message->value)) continue;
    return tl::unexpected(
        IpcError::protocol("unexpected answer to an audit record: " + protocol::debug_text(*message)));
  }
}

}  // namespace kestrove_ipc::client
