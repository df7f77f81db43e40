// One MCP line as the proxy sees it from either side: parsed strictly (client) or with
// repeated names allowed (server), checked for a tool call, keyed, answered and redacted; a
// server line refused as too deep or not UTF-8 is surveyed for secrets and ids. Whatever either
// reader accepts was read to its end: one more byte after it is refused. The server line also
// goes through the whole server-to-client relay, with a call recorded under its id: the relay
// ends with the input, and what reaches the client is the line as sent or lines of JSON.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "kestrove_core/json/write.hpp"
#include "kestrove_mcp/proxy/relay.hpp"

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

void relay_server_line(std::string_view line, bool audit_fails) {
  int server[2], client[2];
  if (::pipe(server) != 0) return;
  if (::pipe(client) != 0) {
    ::close(server[0]);
    ::close(server[1]);
    return;
  }
  kestrove_mcp::PendingCalls pending;
  bool repeats = false;
  if (auto message = kestrove_mcp::parse_server_line(line, repeats);
      message && message->is_object() && message->contains("id")) {
    if (auto key = kestrove_mcp::request_id_key((*message)["id"])) pending.calls[*key] = "tool";
  }
  for (const auto& id : kestrove_mcp::survey_unread_line(line).ids) {
    if (auto key = kestrove_mcp::request_id_key(id)) pending.calls[*key] = "tool";
  }
  kestrove_mcp::ClientOutput out;
  out.fd = client[1];
  std::thread feeder([&] {
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(server[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(server[1]);
  });
  std::string to_client;
  std::thread reader([&] { to_client = read_all(client[0]); });
  const auto done = kestrove_mcp::relay_server_to_client(
      server[0], out, pending, true,
      [audit_fails](const kestrove_mcp::AuditedMessage&,
                    kestrove_mcp::ResultAction) -> tl::expected<void, std::string> {
        if (audit_fails) return tl::unexpected(std::string("disk full"));
        return {};
      });
  ::close(client[1]);
  feeder.join();
  reader.join();
  ::close(server[0]);
  ::close(client[0]);
  if (!done) __builtin_trap();
  if (to_client == line) return;
  for (std::size_t at = 0; at < to_client.size();) {
    const std::size_t nl = to_client.find('\n', at);
    if (nl == std::string::npos) __builtin_trap();
    bool r = false;
    if (!kestrove_mcp::parse_server_line(std::string_view(to_client).substr(at, nl + 1 - at), r)) {
      __builtin_trap();
    }
    at = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = kestrove_core::json::parse_strict(line, kestrove_mcp::kMaxLineDepth);
  const std::string longer = std::string(line) + "x";
  if (message && kestrove_core::json::parse_strict(longer, kestrove_mcp::kMaxLineDepth)) {
    __builtin_trap();
  }
  if (message) {
    (void)kestrove_mcp::parse_tool_call(*message);
    if (message->is_object() && message->contains("id")) {
      (void)kestrove_mcp::request_id_key((*message)["id"]);
      (void)kestrove_mcp::error_line((*message)["id"], -32001, "x");
    }
  }
  bool repeats = false;
  auto server = kestrove_mcp::parse_server_line(line, repeats);
  if (server) {
    bool longer_repeats = false;
    if (kestrove_mcp::parse_server_line(longer, longer_repeats)) __builtin_trap();
    (void)kestrove_mcp::redact_value(*server);
    (void)kestrove_core::json::to_compact(*server);
  } else {
    (void)kestrove_mcp::survey_unread_line(line);
  }
  // One line at a time: a line feed inside the input would make it several messages.
  if (line.find('\n') == std::string_view::npos) relay_server_line(line, size % 2 == 1);
  return 0;
}
