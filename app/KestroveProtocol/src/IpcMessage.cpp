/*
 * Converts IPC messages between JSON objects and a variant with one alternative per message kind.
 * The "type" tag decides which fields fromJson reads, and toJson writes the same keys back, so a
 * change to one side needs the matching change in the other. Decoding stops at the first error and
 * passes it to the caller.
 */
#include "KestroveProtocol/IpcMessage.hpp"

namespace KestroveProtocol {

// Returns a copy, so the message keeps its own request; any other kind gives nullopt.
std::optional<ApprovalRequest> IpcMessage::asRequest() const {
  if (const auto* r = std::get_if<ApprovalRequest>(&value)) return *r;
  return std::nullopt;
}

std::optional<ApprovalResponse> IpcMessage::asResponse() const {
  if (const auto* r = std::get_if<ApprovalResponse>(&value)) return *r;
  return std::nullopt;
}

Read<IpcMessage> IpcMessage::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "IpcMessage"); !ok) return tl::unexpected(ok.error());
  auto tag = readRequired(value, "type", readString);
  if (!tag) return tl::unexpected(tag.error());
  if (*tag == "hello") {
    auto role = readRequired(value, "role", readRawText<IpcRole>);
    if (!role) return tl::unexpected(role.error());
    // Any version that reads as an integer is accepted here; no comparison is made.
    auto version = readRequired(value, "version", readInt64);
    if (!version) return tl::unexpected(version.error());
    return IpcMessage{Hello{*role, *version}};
  }
  if (*tag == "approval_request") {
    // The request's fields sit beside "type" in the same object, so the whole value is passed on.
    auto r = ApprovalRequest::fromJson(value);
    if (!r) return tl::unexpected(r.error());
    return IpcMessage{std::move(*r)};
  }
  if (*tag == "approval_response") {
    auto r = ApprovalResponse::fromJson(value);
    if (!r) return tl::unexpected(r.error());
    return IpcMessage{std::move(*r)};
  }
  if (*tag == "subscribe") return IpcMessage{Subscribe{}};
  if (*tag == "event") {
    auto d = readRequired(value, "decision", DecisionEvent::fromJson);
    if (!d) return tl::unexpected(d.error());
    auto requestId = readOptional(value, "request_id", readString);
    if (!requestId) return tl::unexpected(requestId.error());
    return IpcMessage{Event{std::move(*d), std::move(*requestId)}};
  }
  // Other keys beside a bare tag such as this are ignored.
  if (*tag == "ping") return IpcMessage{Ping{}};
  if (*tag == "sealed") return IpcMessage{Sealed{}};
  return tl::unexpected(DecodingError::dataCorrupted("unknown IPC type " + *tag).within("type"));
}

Json IpcMessage::toJson() const {
  Json j = Json::object();
  // Subscribe, Ping and Sealed match no branch below, so a ping becomes just {"type":"ping"}.
  j["type"] = std::string(type());
  if (const auto* h = std::get_if<Hello>(&value)) {
    j["role"] = std::string(rawValue(h->role));
    j["version"] = h->version;
  } else if (const auto* r = std::get_if<ApprovalRequest>(&value)) {
    r->writeInto(j);
  } else if (const auto* a = std::get_if<ApprovalResponse>(&value)) {
    a->writeInto(j);
  } else if (const auto* e = std::get_if<Event>(&value)) {
    j["decision"] = e->decision.toJson();
    // Without an id the key is left out, not written as null.
    if (e->requestId) j["request_id"] = *e->requestId;
  }
  return j;
}

}  // namespace KestroveProtocol
