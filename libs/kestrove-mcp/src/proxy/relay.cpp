#include "kestrove_mcp/proxy/relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_mcp/proxy/os_error.hpp"

namespace kestrove_mcp {

namespace {

// Reads one line (line feed included) at a time through an 8 KiB buffer. A line longer than
// `max_line` bytes is never kept: `next` gives it empty, with `overlong` set, as soon as it
// passes the bound, and the rest of it up to its line feed is read and thrown away by the next
// call. So a peer that never ends its line costs no more than the bound.
class LineReader {
 public:
  LineReader(int fd, const StopSignal* stop, std::size_t max_line = std::string::npos)
      : fd_(fd), stop_(stop), max_line_(max_line) {}

  bool overlong() const { return overlong_; }

  // False at the end of input, or once `stop` is set (an unfinished line is then dropped).
  tl::expected<bool, std::string> next(std::string& line) {
    line.clear();
    overlong_ = false;
    for (;;) {
      const auto* start = buffer_ + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const auto* end = nl != nullptr ? nl + 1 : buffer_ + len_;
      pos_ = static_cast<std::size_t>(end - buffer_);
      if (skipping_) {
        skipping_ = nl == nullptr;
      } else if (static_cast<std::size_t>(end - start) > max_line_ - line.size()) {
        overlong_ = true;
        skipping_ = nl == nullptr;
        std::string().swap(line);
        return true;
      } else {
        line.append(start, end);
        if (nl != nullptr) return true;
      }
      if (pos_ < len_) continue;
      pos_ = len_ = 0;
      if (stop_ != nullptr) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_->fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return tl::unexpected(os_error(errno));
        }
        if (fds[1].revents != 0) {
          line.clear();
          return false;
        }
      }
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(os_error(errno));
      }
      if (n == 0) return !line.empty();
      len_ = static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  const StopSignal* stop_;
  std::size_t max_line_;
  bool overlong_ = false;
  bool skipping_ = false;  // the rest of an overlong line is being thrown away
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

constexpr std::string_view kBlocked = "Blocked by Tessiva Kestrove: ";

// A rule's message to the agent often says "Blocked …" itself: it is not said twice.
std::string blocked_text(const std::string& message) {
  if (message.starts_with("Blocked")) return message;
  return std::string(kBlocked) + message;
}

struct TooDeep {};

}  // namespace

bool is_tool_call(const Json& message) {
  if (!message.is_object()) return false;
  const auto method = message.find("method");
  return method != message.end() && method->is_string() &&
         method->get_ref<const std::string&>() == "tools/call";
}

ParsedCall parse_tool_call(const Json& message) {
  if (!is_tool_call(message)) return NoToolCall{};
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) {
    return ToolCallError{"tools/call params must be an object"};
  }
  const auto name = params->find("name");
  if (name == params->end() || !name->is_string()) {
    return ToolCallError{"tools/call params.name must be a string"};
  }
  const auto id = message.find("id");
  const auto arguments = params->find("arguments");
  return ToolCall{name->get<std::string>(), id == message.end() ? Json() : *id,
                  arguments == params->end() ? Json::object() : *arguments};
}

std::optional<std::string> request_id_key(const Json& id) {
  if (id.is_null()) return std::nullopt;
  if (id.is_number_float()) {
    // A whole number written with a fraction or an exponent is the same id as the integer.
    const double value = id.get<double>();
    if (std::isfinite(value) && std::trunc(value) == value) {
      if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
        return std::to_string(static_cast<std::int64_t>(value));
      }
      if (value >= 0 && value < 18446744073709551616.0) {
        return std::to_string(static_cast<std::uint64_t>(value));
      }
    }
  }
  try {
    return kestrove_core::json::to_compact(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string error_line(const Json& id, int code, std::string_view message) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  reply["error"] = std::move(error);
  return kestrove_core::json::to_compact(reply) + "\n";
}

tl::expected<void, std::string> write_all_or_closed(int fd, std::string_view bytes,
                                                    const StopSignal* stop) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return {};
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(os_error(errno));
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop != nullptr ? stop->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return tl::unexpected(os_error(errno));
    if (fds[1].revents != 0) return {};
  }
  return {};
}

tl::expected<void, std::string> write_client_bytes(ClientOutput& out, std::string_view bytes) {
  const std::lock_guard guard(out.lock);
  return write_all_or_closed(out.fd, bytes);
}

tl::expected<void, std::string> reply_error(ClientOutput& out, const Json& id, int code,
                                            std::string_view message) {
  std::string line;
  try {
    line = error_line(id, code, message);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  return write_client_bytes(out, line);
}

namespace {

struct ClientSide {
  int server_in;
  ClientOutput& out;
  const Screen& screen;
  PendingCalls& pending;
  bool redact;
  const StopSignal* stop;
};

std::optional<ToolCall> screened_request(const Json& message);

// A batch is taken apart when a message to screen sits anywhere in it, nested batches included,
// so that none can reach the server unscreened inside an inner array.
bool holds_screened(const Json& batch) {
  for (const auto& element : batch) {
    if (is_tool_call(element) || screened_request(element) ||
        (element.is_array() && holds_screened(element))) {
      return true;
    }
  }
  return false;
}

// Protocol requests and notifications whose parameters ask the server for nothing but the
// protocol itself (a handshake, a page of a list, a cancellation): forwarded without a screening.
constexpr std::array<std::string_view, 12> kProtocolMethods = {
    "initialize",
    "ping",
    "tools/list",
    "resources/list",
    "resources/templates/list",
    "prompts/list",
    "logging/setLevel",
    "notifications/initialized",
    "notifications/cancelled",
    "notifications/progress",
    "notifications/roots/list_changed",
    "resources/unsubscribe",
};

// Any other request or notification with parameters is screened like a tool call named after
// its method, its parameters standing for the arguments: a resource read names a file, a
// prompt's arguments may, and a method this proxy does not know may do anything.
std::optional<ToolCall> screened_request(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  const auto& name = method->get_ref<const std::string&>();
  if (std::find(kProtocolMethods.begin(), kProtocolMethods.end(), name) !=
      kProtocolMethods.end()) {
    return std::nullopt;
  }
  const auto params = message.find("params");
  if (params == message.end() || params->is_null() || (params->is_object() && params->empty()) ||
      (params->is_array() && params->empty())) {
    return std::nullopt;
  }
  const auto id = message.find("id");
  return ToolCall{name, id == message.end() ? Json() : *id, *params};
}

// Steps shared by a line and each element of a batch: screen, record, forward or answer. What
// is forwarded is written from the parse that was judged, one message per line. Returns false
// in place of success when the relay was stopped while a call was judged.
tl::expected<bool, std::string> handle_message(const Json& message, const ClientSide& side) {
  if (message.is_array() && holds_screened(message)) {
    for (const auto& element : message) {
      auto done = handle_message(element, side);
      if (!done || !*done) return done;
    }
    return true;
  }
  const auto forward = [&]() -> tl::expected<bool, std::string> {
    auto written = write_all_or_closed(
        side.server_in, kestrove_core::json::to_compact(message) + "\n", side.stop);
    if (!written) return tl::unexpected(written.error());
    return true;
  };
  const auto reply = [&](const Json& id, int code,
                         const std::string& text) -> tl::expected<bool, std::string> {
    auto written = reply_error(side.out, id, code, text);
    if (!written) return tl::unexpected(written.error());
    return true;
  };
  auto parsed = parse_tool_call(message);
  if (const auto* error = std::get_if<ToolCallError>(&parsed)) {
    const auto id = message.find("id");
    return reply(id == message.end() ? Json() : *id, -32602, error->message);
  }
  std::optional<ToolCall> call;
  if (auto* tool = std::get_if<ToolCall>(&parsed)) {
    call = std::move(*tool);
  } else {
    call = screened_request(message);
  }
  if (!call) return forward();
  const std::optional<Verdict> verdict = side.screen(*call);
  if (!verdict) return false;
  if (!verdict->allow) {
    // A notification has no id to answer; it is dropped.
    if (message.contains("id")) return reply(call->id, -32001, blocked_text(verdict->message));
    return true;
  }
  if (side.redact) {
    if (auto key = request_id_key(call->id)) {
      const std::lock_guard guard(side.pending.lock);
      side.pending.calls[*key] = call->name;
    }
  }
  return forward();
}

}  // namespace

tl::expected<void, std::string> relay_client_to_server(int client_in, int server_in,
                                                       ClientOutput& out, const Screen& screen,
                                                       PendingCalls& pending, bool redact,
                                                       const StopSignal* stop) {
  const ClientSide side{server_in, out, screen, pending, redact, stop};
  LineReader reader(client_in, stop, kMaxClientLine);
  std::string line;
  for (;;) {
    auto more = reader.next(line);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    // An overlong line was never kept whole, so it is refused like one that is not JSON.
    auto message = reader.overlong() ? tl::expected<Json, kestrove_core::json::JsonError>(
                                           tl::unexpect, kestrove_core::json::JsonError{})
                                     : kestrove_core::json::parse_strict(line, kMaxLineDepth);
    if (!message) {
      if (auto done = reply_error(out, Json(), -32700, "Parse error"); !done) return done;
      continue;
    }
    auto done = handle_message(*message, side);
    if (!done) return tl::unexpected(done.error());
    if (!*done) return {};
  }
}

namespace {

// A member name that may name a secret: its value is scanned as the assignment `name=value`.
bool secret_name(std::string_view name) {
  if (name.size() > 64) return false;
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"key", "token", "secret", "passw"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool redact_value(Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::string redacted = kestrove_core::secrets::redact(text);
    if (redacted == text) return false;
    value = std::move(redacted);
    return true;
  }
  bool changed = false;
  if (value.is_array()) {
    for (auto& element : value) changed = redact_value(element) || changed;
  } else if (value.is_object()) {
    bool renamed = false;
    for (auto& [name, member] : value.items()) {
      const bool member_changed = redact_value(member);
      changed = member_changed || changed;
      // Base64 content (a resource's blob, an image's or audio's data next to its mimeType) must
      // stay base64 for the client to accept the message: one that held a secret is withheld
      // as empty.
      if (member_changed && member.is_string() &&
          (name == "blob" || (name == "data" && value.contains("mimeType")))) {
        member = "";
      }
      if (member.is_string() && secret_name(name)) {
        const std::string head = name + "=";
        const std::string joined = kestrove_core::secrets::redact(head + member.get<std::string>());
        if (joined.starts_with(head) && joined.compare(head.size(), std::string::npos,
                                                       member.get_ref<const std::string&>())) {
          member = joined.substr(head.size());
          changed = true;
        }
      }
      renamed = renamed || kestrove_core::secrets::redact(name) != name;
    }
    if (renamed) {
      // Names are rewritten in place and order; two names redacted alike keep both values.
      Json out = Json::object();
      for (auto& [name, member] : value.items()) {
        std::string key = kestrove_core::secrets::redact(name);
        for (int n = 2; out.contains(key); ++n) key = kestrove_core::secrets::redact(name) + "#" + std::to_string(n);
        out[key] = std::move(member);
      }
      value = std::move(out);
      changed = true;
    }
  }
  return changed;
}

tl::expected<Json, std::string> parse_server_line(std::string_view line, bool& had_repeats) {
  had_repeats = false;
  auto strict = kestrove_core::json::parse_strict(line, kMaxLineDepth);
  if (strict) return std::move(*strict);
  // The lenient reader would stop at a NUL byte and leave the rest of the line unread.
  if (line.find('\0') != std::string_view::npos) return tl::unexpected(strict.error().to_string());
  // The strict reader refuses repeated names; anything else it refuses is no JSON here either.
  try {
    Json lenient =
        Json::parse(line.begin(), line.end(), [](int depth, Json::parse_event_t event, Json&) {
          if ((event == Json::parse_event_t::object_start ||
               event == Json::parse_event_t::array_start) &&
              depth >= static_cast<int>(kMaxLineDepth)) {
            throw TooDeep{};
          }
          return true;
        });
    had_repeats = true;
    return lenient;
  } catch (const TooDeep&) {
  } catch (const Json::exception&) {
  }
  return tl::unexpected(strict.error().to_string());
}

namespace {

// Walks one reading of a line event by event without building it, so that no depth limit
// applies: whether it is a response (an object without "method"), its top-level ids, and
// whether any string holds a secret once its escapes are decoded.
class LineSurvey {
 public:
  bool top_object = false;
  bool has_method = false;
  bool secret = false;
  std::vector<Json> ids;

  bool null() { return plain(Json()); }
  bool boolean(bool value) { return plain(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return plain(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return plain(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return plain(Json(value));
  }
  bool string(Json::string_t& value) {
    if (!secret && !kestrove_core::secrets::detect(value).empty()) secret = true;
    return plain(id_next_ ? Json(value) : Json());
  }
  bool binary(Json::binary_t&) { return plain(Json()); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_object = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (depth_ == 1 && top_object) {
      id_next_ = name == "id";
      if (name == "method") has_method = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool plain(Json value) {
    if (id_next_) ids.push_back(std::move(value));
    id_next_ = false;
    return true;
  }
  bool open() {
    id_next_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool id_next_ = false;  // the next value is that of a top-level "id"
};

}  // namespace

UnreadLine survey_unread_line(std::string_view line) {
  UnreadLine out;
  // A client may decode invalid bytes as U+FFFD or skip them; both readings are searched, as
  // text (member names included) and, where they are JSON, string by string.
  std::vector<std::string> readings;
  if (kestrove_core::text::is_utf8(line)) {
    readings.emplace_back(line);
  } else {
    readings.push_back(kestrove_core::paths::display(line));
    std::string skipped;
    const std::string& replaced = readings.front();
    for (std::size_t at = 0, next; at < replaced.size(); at = next + 3) {
      next = std::min(replaced.find("\xEF\xBF\xBD", at), replaced.size());
      skipped.append(replaced, at, next - at);
    }
    readings.push_back(std::move(skipped));
  }
  for (const std::string& reading : readings) {
    if (!out.secret && !kestrove_core::secrets::detect(reading).empty()) out.secret = true;
    // A client that stops at a NUL byte reads the text before it, one that reads on may take
    // what follows for another message: each piece between NUL bytes is surveyed on its own.
    for (std::size_t from = 0; from <= reading.size();) {
      const std::size_t to = std::min(reading.find('\0', from), reading.size());
      const std::string_view text(reading.data() + from, to - from);
      from = to + 1;
      LineSurvey survey;
      try {
        // Not strict: a line holding more than one value still gives the first one's ids.
        (void)Json::sax_parse(text.begin(), text.end(), &survey, Json::input_format_t::json,
                              false);
      } catch (const Json::exception&) {
      }
      // An unfinished value still tells its id when it was read before the end: the recorded
      // call it answers is then answered with an error rather than left waiting.
      out.secret = out.secret || survey.secret;
      if (!survey.top_object || survey.has_method) continue;
      for (Json& id : survey.ids) out.ids.push_back(std::move(id));
    }
  }
  return out;
}

namespace {

// A line that is not exactly one JSON value (two values, an unfinished one, text that is no
// JSON) is never passed on: a client reading a stream of values would read what was never
// checked. One that answers a recorded call gets an error reply in its place; one holding a
// secret is audited as withheld.
tl::expected<void, std::string> relay_unread_line(const std::string& line, ClientOutput& out,
                                                  PendingCalls& pending,
                                                  const AuditRedaction& audit) {
  const UnreadLine seen = survey_unread_line(line);
  AuditedMessage audited;
  bool answers = false;
  for (const Json& candidate : seen.ids) {
    auto key = request_id_key(candidate);
    if (!key) continue;
    const std::lock_guard guard(pending.lock);
    if (auto it = pending.calls.find(*key); it != pending.calls.end()) {
      audited.tool = std::move(it->second);
      pending.calls.erase(it);
      audited.id = candidate;
      answers = true;
      break;
    }
  }
  tl::expected<void, std::string> written;
  if (seen.secret) {
    written = audit(audited, ResultAction::Withheld);
  } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
    static constexpr std::string_view kLog =
        "kestrove mcp-proxy: dropped a line from the MCP server that is not one JSON value\n";
    (void)write_all_or_closed(2, kLog);
  }
  if (!answers) return {};
  if (!written) {
    return reply_error(out, audited.id, -32001,
                       std::string(kBlocked) + "cannot write audit log: " + written.error());
  }
  return reply_error(
      out, audited.id, -32001,
      std::string(kBlocked) +
          std::string(seen.secret ? kWithheldText : kNotOneValueText));
}

// Takes the entry of the recorded call that `message` answers, when it is a response (an object
// without "method") whose id has one; the call's tool name, or empty.
std::string take_call(const Json& message, PendingCalls& pending) {
  if (!message.is_object() || message.contains("method")) return {};
  const auto id = message.find("id");
  if (id == message.end()) return {};
  auto key = request_id_key(*id);
  if (!key) return {};
  const std::lock_guard guard(pending.lock);
  auto it = pending.calls.find(*key);
  if (it == pending.calls.end()) return {};
  std::string tool = std::move(it->second);
  pending.calls.erase(it);
  return tool;
}

// One server line with redaction on. Every message is scanned, whatever it is: results and
// errors of any request, notifications, the server's own requests and batches of them.
tl::expected<void, std::string> relay_redacted_line(const std::string& line, ClientOutput& out,
                                                    PendingCalls& pending,
                                                    const AuditRedaction& audit) {
  bool had_repeats = false;
  auto message = parse_server_line(line, had_repeats);
  if (!message) return relay_unread_line(line, out, pending, audit);
  AuditedMessage audited;
  if (message->is_array()) {
    // Each answer in a batch takes its call's entry, so none is left behind.
    for (const Json& element : *message) {
      std::string tool = take_call(element, pending);
      if (audited.tool.empty()) audited.tool = std::move(tool);
    }
  } else {
    audited.tool = take_call(*message, pending);
  }
  // Every message goes out in the one form that was scanned, written from the parse: a client
  // that keeps the first of two repeated names, or that reads on past a line's first value,
  // must not receive what the scan never saw.
  if (!redact_value(*message)) {
    return write_client_bytes(out, kestrove_core::json::to_compact(*message) + "\n");
  }
  if (message->is_object()) {
    if (auto id = message->find("id"); id != message->end()) audited.id = *id;
    if (auto method = message->find("method"); method != message->end() && method->is_string()) {
      audited.method = method->get<std::string>();
    }
  }
  // The audit entry comes first: no redacted message reaches the client without it. One that
  // cannot be audited is not delivered; a response is answered with the reason instead.
  if (auto written = audit(audited, ResultAction::Redacted); !written) {
    if (audited.id.is_null() || !audited.method.empty()) return {};
    return reply_error(out, audited.id, -32001,
                       std::string(kBlocked) + "cannot write audit log: " + written.error());
  }
  return write_client_bytes(out, kestrove_core::json::to_compact(*message) + "\n");
}

}  // namespace

tl::expected<void, std::string> relay_server_to_client(int server_out, ClientOutput& out,
                                                       PendingCalls& pending, bool redact,
                                                       const AuditRedaction& audit,
                                                       const StopSignal* stop) {
  LineReader reader(server_out, stop, kMaxServerLine);
  std::string line;
  for (;;) {
    auto more = reader.next(line);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    tl::expected<void, std::string> done;
    if (reader.overlong()) {
      static_assert(kMaxServerLine == 16777216, "the texts name the bound");
      static constexpr std::string_view kLog =
          "kestrove mcp-proxy: dropped a message from the MCP server longer than 16777216 "
          "bytes\n";
      (void)write_all_or_closed(2, kLog);
      done = reply_error(out, Json(), -32001, std::string(kBlocked) + std::string(kOverlongText));
    } else if (!redact) {
      done = write_client_bytes(out, line);
    } else {
      done = relay_redacted_line(line, out, pending, audit);
    }
    if (!done) return done;
  }
}

}  // namespace kestrove_mcp
