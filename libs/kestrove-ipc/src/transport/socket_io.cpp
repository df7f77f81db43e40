/*
 * Carries single protocol messages over a connected socket: write_message encodes one into a line
 * for write_all to send, and read_message takes one line from the caller's reader and parses it.
 */
#include "transport/socket_io.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove_ipc::socket_io {

using error::IpcError;

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a send that takes nothing would leave `data` unchanged and the loop would
    // never end.
    if (n == 0) return EPIPE;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

tl::expected<void, IpcError> write_message(int fd, const protocol::IpcMessage& message) {
  auto line = protocol::encode_line(message);
  if (!line) return tl::unexpected(IpcError::protocol(line.error()));
  if (int err = write_all(fd, *line)) return tl::unexpected(IpcError::io("write", "<socket>", err));
  return {};
}

tl::expected<protocol::IpcMessage, IpcError> read_message(line::LineReader& reader,
                                                          std::string_view closed_text) {
  auto line = reader.read_line();
  if (!line) return tl::unexpected(IpcError::io("read", "<socket>", line.error().code));
  // Only the end of the stream gives an empty line; a blank line still carries its line end.
  if (line->empty()) return tl::unexpected(IpcError::protocol(std::string(closed_text)));
  // Checked before parsing, so bad bytes are reported as a read failure and not as a malformed
  // message.
  if (!kestrove_core::text::is_utf8(*line)) {
    return tl::unexpected(IpcError::io_text("read", "<socket>", std::string(error::kNotUtf8)));
  }
  auto message = protocol::parse_message(protocol::strip_line_end(*line));
  if (!message) return tl::unexpected(IpcError::protocol(message.error()));
  return std::move(*message);
}

}  // namespace kestrove_ipc::socket_io
