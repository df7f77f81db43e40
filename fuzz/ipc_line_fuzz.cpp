// The approval socket's line reader and message reader on arbitrary bytes: whatever a peer
// sends, reading ends in a message or a clear error, a message was read to the end of its line
// (one more byte after it is refused), and a message read back from its own encoding is the
// same message.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ipc/line.hpp"
#include "kestrove_ipc/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the bytes arrive, one read at a time, and the line limit.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t limit = data[0] & 0x80 ? kestrove_ipc::protocol::kMaxLineBytes : 256;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t pos = 0;
  kestrove_ipc::line::LineReader reader([&](char* out, std::size_t want) -> ssize_t {
    std::size_t n = std::min({want, chunk, bytes.size() - pos});
    std::memcpy(out, bytes.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  });
  for (;;) {
    auto line = reader.read_line(limit);
    if (!line || line->empty()) break;
    auto text = kestrove_ipc::protocol::strip_line_end(*line);
    if (text.size() > limit) std::abort();
    if (!kestrove_core::text::is_utf8(text)) continue;
    auto message = kestrove_ipc::protocol::parse_message(text);
    if (!message) continue;
    if (kestrove_ipc::protocol::parse_message(std::string(text) + "x")) std::abort();
    (void)kestrove_ipc::protocol::debug_text(*message);
    auto encoded = kestrove_ipc::protocol::encode_line(*message);
    if (!encoded) std::abort();
    auto again = kestrove_ipc::protocol::parse_message(kestrove_ipc::protocol::strip_line_end(*encoded));
    if (!again || !(*again == *message)) std::abort();
  }
  return 0;
}
