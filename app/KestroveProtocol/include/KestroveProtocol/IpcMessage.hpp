#pragma once
// One message of the approval socket, tagged by "type" with its keys beside the tag.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "KestroveProtocol/ApprovalRequest.hpp"
#include "KestroveProtocol/ApprovalResponse.hpp"
#include "KestroveProtocol/DecisionEvent.hpp"
#include "KestroveProtocol/IpcRole.hpp"
#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

inline constexpr std::int64_t kIpcProtocolVersion = 1;

struct IpcMessage {
  struct Hello {
    IpcRole role = IpcRole::client;
    std::int64_t version = kIpcProtocolVersion;
    bool operator==(const Hello&) const = default;
  };
  struct Event {
    DecisionEvent decision;
    // The id of the request the daemon finished, beside "decision"; absent from older daemons
    // and from events an interface sent.
    std::optional<std::string> requestId = std::nullopt;
    bool operator==(const Event&) const = default;
  };
  struct Subscribe {
    bool operator==(const Subscribe&) const = default;
  };
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  // The app's word that it has made itself untraceable again after subscribing.
  struct Sealed {
    bool operator==(const Sealed&) const = default;
  };
  std::variant<Hello, ApprovalRequest, ApprovalResponse, Event, Subscribe, Ping, Sealed> value;

  // The "type" texts in the order of the cases above.
  static constexpr std::array<std::string_view, 7> types = {
      "hello", "approval_request", "approval_response", "event", "subscribe", "ping", "sealed"};
  std::string_view type() const { return types[value.index()]; }

  // A hello for `role` with protocol version 1, the only version the app sends.
  static IpcMessage hello(IpcRole role) { return {Hello{role, kIpcProtocolVersion}}; }

  std::optional<ApprovalRequest> asRequest() const;
  std::optional<ApprovalResponse> asResponse() const;

  // Any other tag fails with "unknown IPC type <tag>" on the key "type".
  static Read<IpcMessage> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const IpcMessage&) const = default;
};

}  // namespace KestroveProtocol
