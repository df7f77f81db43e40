/*
 * Turns a message into one newline-ended JSON line and back, handing each failure to the caller as
 * an error value.
 */
#include "KestroveProtocol/LineCodec.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace KestroveProtocol {

// Bad UTF-8 keeps its own error kind; another encoding failure, such as a NaN risk, becomes a
// protocolError carrying the encoder's message.
tl::expected<std::string, SocketClientError> encodeLine(const IpcMessage& message) {
  auto text = ProtocolJSON::encode(message.toJson());
  if (!text) {
    if (text.error().kind == EncodingError::Kind::invalidUTF8) {
      return tl::unexpected(SocketClientError::invalidUTF8());
    }
    return tl::unexpected(SocketClientError::protocolError(text.error().message));
  }
  *text += '\n';
  return std::move(*text);
}

tl::expected<IpcMessage, CodecError> decodeLine(std::string_view line) {
  auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
  while (!line.empty() && isEnd(line.front())) line.remove_prefix(1);
  while (!line.empty() && isEnd(line.back())) line.remove_suffix(1);
  // Tested after the trim, so a bare "\r\n" also counts as empty and never reaches the parser.
  if (line.empty()) return tl::unexpected(SocketClientError::emptyLine());
  if (!kestrove_core::text::is_utf8(line)) return tl::unexpected(SocketClientError::invalidUTF8());
  auto message = ProtocolJSON::decode<IpcMessage>(line);
  if (!message) return tl::unexpected(std::move(message.error()));
  return std::move(*message);
}

}  // namespace KestroveProtocol
