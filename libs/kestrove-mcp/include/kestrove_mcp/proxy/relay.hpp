#pragma once
// The two line relays of the MCP stdio proxy: client to server (tool calls screened) and
// server to client (results of allowed calls redacted). Each runs on its own thread over
// plain file descriptors; the client output and the pending-call table are shared under
// their own locks, and a writer holds the output lock for one whole line.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"

namespace kestrove_mcp {

using kestrove_core::json::Json;

// Deepest nesting of arrays and objects that a line may have.
inline constexpr std::size_t kMaxLineDepth = 127;

// The proxy's standard output, one whole line per lock.
struct ClientOutput {
  int fd = 1;
  std::mutex lock;
};

// Request key (compact JSON text of the id) → tool name of an allowed call.
struct PendingCalls {
  std::mutex lock;
  std::map<std::string, std::string> calls;
};

struct ToolCall {
  std::string name;
  Json id;         // null when the request has none
  Json arguments;  // an empty object when absent
};

struct NoToolCall {};
struct ToolCallError {
  std::string message;
};
using ParsedCall = std::variant<NoToolCall, ToolCallError, ToolCall>;

ParsedCall parse_tool_call(const Json& message);

// None for a null id.
std::optional<std::string> request_id_key(const Json& id);

// One compact error reply line, ending in a line feed.
std::string error_line(const Json& id, int code, std::string_view message);

// Writes all bytes; a closed peer (broken pipe, connection reset) counts as success.
tl::expected<void, std::string> write_all_or_closed(int fd, std::string_view bytes);

tl::expected<void, std::string> write_client_bytes(ClientOutput& out, std::string_view bytes);
tl::expected<void, std::string> reply_error(ClientOutput& out, const Json& id, int code,
                                            std::string_view message);

// What screening decided for one tool call: forward it, or answer with this -32001 message.
struct Verdict {
  bool allow = false;
  std::string message;  // the text after "Blocked by Tessiva Kestrove: " when not allowed
};
using Screen = std::function<Verdict(const ToolCall&)>;

// Audits a redacted result (tool name, response id); an error text blocks delivery.
using AuditRedaction =
    std::function<tl::expected<void, std::string>(const std::string& tool, const Json& id)>;

// Reads lines from `client_in` until its end, screening every tools/call. Ends with an error
// text on a read failure or a write failure other than a closed peer.
tl::expected<void, std::string> relay_client_to_server(int client_in, int server_in,
                                                       ClientOutput& out, const Screen& screen,
                                                       PendingCalls& pending, bool redact);

tl::expected<void, std::string> relay_server_to_client(int server_out, ClientOutput& out,
                                                       PendingCalls& pending, bool redact,
                                                       const AuditRedaction& audit);

// Replaces secrets in every string of `value`; true when anything changed.
bool redact_value(Json& value);

}  // namespace kestrove_mcp
