#include "kestrove_mcp/proxy/relay.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/secrets/secrets.hpp"

namespace kestrove_mcp {

namespace {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Reads one line (line feed included) at a time through an 8 KiB buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of input; the line buffer then holds nothing.
  tl::expected<bool, std::string> next(std::string& line) {
    line.clear();
    for (;;) {
      const auto* start = buffer_ + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      if (nl != nullptr) {
        line.append(start, nl + 1);
        pos_ = static_cast<std::size_t>(nl + 1 - buffer_);
        return true;
      }
      line.append(start, len_ - pos_);
      pos_ = len_ = 0;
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
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

constexpr std::string_view kBlocked = "Blocked by Tessiva Kestrove: ";

}  // namespace

ParsedCall parse_tool_call(const Json& message) {
  if (!message.is_object()) return NoToolCall{};
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || *method != "tools/call") {
    return NoToolCall{};
  }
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

tl::expected<void, std::string> write_all_or_closed(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return {};
      return tl::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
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

// Steps shared by a line and each element of a batch: screen, record, forward or answer.
tl::expected<void, std::string> handle_message(const Json& message, std::string_view bytes,
                                               bool from_batch, int server_in,
                                               ClientOutput& out, const Screen& screen,
                                               PendingCalls& pending, bool redact) {
  if (message.is_array()) {
    bool has_call = false;
    for (const auto& element : message) {
      if (std::holds_alternative<ToolCall>(parse_tool_call(element)) ||
          std::holds_alternative<ToolCallError>(parse_tool_call(element))) {
        has_call = true;
        break;
      }
    }
    if (has_call) {
      for (const auto& element : message) {
        auto done = handle_message(element, {}, true, server_in, out, screen, pending, redact);
        if (!done) return done;
      }
      return {};
    }
  }
  const auto forward = [&]() -> tl::expected<void, std::string> {
    if (!from_batch) return write_all_or_closed(server_in, bytes);
    return write_all_or_closed(server_in, kestrove_core::json::to_compact(message) + "\n");
  };
  auto parsed = parse_tool_call(message);
  if (std::holds_alternative<NoToolCall>(parsed)) return forward();
  if (const auto* error = std::get_if<ToolCallError>(&parsed)) {
    const auto id = message.find("id");
    return reply_error(out, id == message.end() ? Json() : *id, -32602, error->message);
  }
  const auto& call = std::get<ToolCall>(parsed);
  const Verdict verdict = screen(call);
  if (!verdict.allow) {
    return reply_error(out, call.id, -32001, std::string(kBlocked) + verdict.message);
  }
  if (redact) {
    if (auto key = request_id_key(call.id)) {
      const std::lock_guard guard(pending.lock);
      pending.calls[*key] = call.name;
    }
  }
  return forward();
}

}  // namespace

tl::expected<void, std::string> relay_client_to_server(int client_in, int server_in,
                                                       ClientOutput& out, const Screen& screen,
                                                       PendingCalls& pending, bool redact) {
  LineReader reader(client_in);
  std::string line;
  for (;;) {
    auto more = reader.next(line);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    auto message = kestrove_core::json::parse_strict(line, kMaxLineDepth);
    tl::expected<void, std::string> done;
    if (!message) {
      done = reply_error(out, Json(), -32700, "Parse error");
    } else {
      done = handle_message(*message, line, false, server_in, out, screen, pending, redact);
    }
    if (!done) return done;
  }
}

bool redact_value(Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::string redacted = kestrove_core::secrets::redact(text);
    if (redacted == text) return false;
    value = std::move(redacted);
    return true;
  }
  bool changed = false;
  if (value.is_array() || value.is_object()) {
    for (auto& element : value) changed = redact_value(element) || changed;
  }
  return changed;
}

tl::expected<void, std::string> relay_server_to_client(int server_out, ClientOutput& out,
                                                       PendingCalls& pending, bool redact,
                                                       const AuditRedaction& audit) {
  LineReader reader(server_out);
  std::string line;
  for (;;) {
    auto more = reader.next(line);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    const auto pass = [&] { return write_client_bytes(out, line); };
    tl::expected<void, std::string> done;
    auto message = redact ? kestrove_core::json::parse_strict(line, kMaxLineDepth)
                          : tl::expected<Json, kestrove_core::json::JsonError>(
                                tl::unexpect, kestrove_core::json::JsonError{});
    if (!message || !message->is_object() || !message->contains("id") ||
        message->contains("method")) {
      done = pass();
    } else if (auto key = request_id_key((*message)["id"]); !key) {
      done = pass();
    } else {
      std::optional<std::string> tool;
      {
        const std::lock_guard guard(pending.lock);
        if (auto it = pending.calls.find(*key); it != pending.calls.end()) {
          tool = std::move(it->second);
          pending.calls.erase(it);
        }
      }
      bool changed = false;
      if (tool) {
        if (auto result = message->find("result"); result != message->end()) {
          changed = redact_value(*result);
        }
        // Servers put tool output into error texts too; those must not leak either.
        if (auto error = message->find("error"); error != message->end() && error->is_object()) {
          for (const char* member : {"message", "data"}) {
            if (auto part = error->find(member); part != error->end()) {
              changed = redact_value(*part) || changed;
            }
          }
        }
      }
      if (!changed) {
        done = pass();
      } else if (auto audited = audit(*tool, (*message)["id"]); !audited) {
        done = reply_error(out, (*message)["id"], -32001,
                           std::string(kBlocked) + "cannot write audit log: " + audited.error());
      } else {
        done = write_client_bytes(out, kestrove_core::json::to_compact(*message) + "\n");
      }
    }
    if (!done) return done;
  }
}

}  // namespace kestrove_mcp
