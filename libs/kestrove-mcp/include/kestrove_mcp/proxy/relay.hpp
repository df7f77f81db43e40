#pragma once
// The two line relays of the MCP stdio proxy: client to server (tool calls screened) and
// server to client (results of allowed calls redacted). Each runs on its own thread over
// plain file descriptors; the client output and the pending-call table are shared under
// their own locks, and a writer holds the output lock for one whole line.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_mcp/proxy/stop.hpp"

namespace kestrove_mcp {

using kestrove_core::json::Json;

// Deepest nesting of arrays and objects that a line may have.
inline constexpr std::size_t kMaxLineDepth = 127;

// Longest line (line feed included) a client may send: 16 MiB. A longer one is answered with
// a parse error and never reaches the server.
inline constexpr std::size_t kMaxClientLine = 16 * 1024 * 1024;
// Longest line (line feed included) a server may send, 16 MiB likewise. A longer one is read to
// its end without being kept, and the client gets an error in its place.
inline constexpr std::size_t kMaxServerLine = 16 * 1024 * 1024;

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

// True for an object whose `method` is exactly "tools/call", whatever its params.
bool is_tool_call(const Json& message);
ParsedCall parse_tool_call(const Json& message);

// None for a null id. Ids that JSON-RPC holds equal share a key: numbers by their value (10,
// 10.0 and 1.0e1 alike), while the string "10" keeps a key of its own.
std::optional<std::string> request_id_key(const Json& id);

// One compact error reply line, ending in a line feed.
std::string error_line(const Json& id, int code, std::string_view message);

// Writes all bytes; a closed peer (broken pipe, connection reset) counts as success. On a
// non-blocking descriptor it waits for room, and gives up (dropping the rest) once `stop`
// is set.
tl::expected<void, std::string> write_all_or_closed(int fd, std::string_view bytes,
                                                    const StopSignal* stop = nullptr);

tl::expected<void, std::string> write_client_bytes(ClientOutput& out, std::string_view bytes);
tl::expected<void, std::string> reply_error(ClientOutput& out, const Json& id, int code,
                                            std::string_view message);

// What screening decided for one tool call: forward it, or answer with this -32001 message.
struct Verdict {
  bool allow = false;
  std::string message;  // the text after "Blocked by Tessiva Kestrove: " when not allowed
};
// None when the relay was stopped while the call was being judged: the call is then neither
// forwarded nor answered.
using Screen = std::function<std::optional<Verdict>(const ToolCall&)>;

// What the server relay did to a message.
enum class ResultAction {
  Redacted,  // secrets replaced, the rest delivered
  Withheld,  // a line that could not be read as JSON held a secret: nothing of it delivered
};

// The text after "Blocked by Tessiva Kestrove: " in the reply that stands for a withheld result.
inline constexpr std::string_view kWithheldText =
    "the tool result held secret content that could not be redacted";
// The same for a server line that is not exactly one JSON value.
inline constexpr std::string_view kNotOneValueText =
    "a message from the MCP server was not one JSON value and was dropped";
// The same for a server line longer than `kMaxServerLine`.
inline constexpr std::string_view kOverlongText =
    "a message from the MCP server was longer than 16777216 bytes and was dropped";

// The server message a redaction or withholding is audited for.
struct AuditedMessage {
  std::string tool;    // the tool of the recorded call it answers; empty when none
  Json id;             // its id (redacted like the rest); null when it has none
  std::string method;  // a server notification's or request's method; empty for others
  // For an entry that stands for several: how many more messages of its kind it counts.
  std::uint64_t repeats = 0;
};

// Audits a redacted or withheld message; for a redaction, an error text blocks delivery.
using AuditRedaction =
    std::function<tl::expected<void, std::string>(const AuditedMessage&, ResultAction action)>;

// Reads lines from `client_in` until its end (or until `stop` is set), screening every
// tools/call and every other request or notification with parameters (by its method name, its
// parameters as the arguments), except the protocol's own; each message is forwarded as
// written from its parse. Ends with an error text on a read failure or a write failure other than a
// closed peer.
tl::expected<void, std::string> relay_client_to_server(int client_in, int server_in,
                                                       ClientOutput& out, const Screen& screen,
                                                       PendingCalls& pending, bool redact,
                                                       const StopSignal* stop = nullptr);

// Reads lines from `server_out` until its end (or until `stop` is set). With `redact`, every
// message, whatever its kind and id, has the secrets in its strings and member names replaced,
// each message changed so is audited before it is delivered, and every message is written from
// its parse; a line that is not exactly one JSON value is dropped (withheld and audited when it
// holds a secret; a recorded call it answers gets an error reply in its place). A response to
// a recorded call takes the call's entry from `pending`. A line longer than `kMaxServerLine` is
// dropped in either mode: the client gets an error with a null id and the proxy's standard
// error a line.
tl::expected<void, std::string> relay_server_to_client(int server_out, ClientOutput& out,
                                                       PendingCalls& pending, bool redact,
                                                       const AuditRedaction& audit,
                                                       const StopSignal* stop = nullptr);

// Replaces secrets in every string and member name of `value`, and the value of a member whose
// name says it is a secret (`"password": "…"`); base64 content (`blob`, `data`) that held a
// secret is emptied. True when anything changed.
bool redact_value(Json& value);

// What could be learnt from a server line that `parse_server_line` refused, read with invalid
// UTF-8 replaced by U+FFFD and with it left out, and with no depth limit.
struct UnreadLine {
  bool secret = false;    // in its text or, decoded, in its strings
  std::vector<Json> ids;  // the "id" values of the readings that are responses (no "method")
};
UnreadLine survey_unread_line(std::string_view line);

// Parses one server line the way the client may read it: one JSON value, nesting up to
// `kMaxLineDepth`, and a member name repeated in one object keeps its first place and its last
// value. `had_repeats` tells whether any name was repeated.
tl::expected<Json, std::string> parse_server_line(std::string_view line, bool& had_repeats);

}  // namespace kestrove_mcp
