/*
 * Reads the paired and alerts flags and an optional node from JSON and writes them back; parse
 * goes through ProtocolJSON::decode and drops the reason for a failure.
 */
#include "KestroveProtocol/TalkStatus.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

std::optional<TalkStatus> TalkStatus::parse(std::string_view text) {
  auto r = ProtocolJSON::decode<TalkStatus>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Stops at the first bad field and passes its error on, so a value is built only from fields that
// were all read.
Read<TalkStatus> TalkStatus::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "TalkStatus"); !ok) return tl::unexpected(ok.error());
  auto paired = readRequired(value, "paired", readBool);
  if (!paired) return tl::unexpected(paired.error());
  auto alerts = readRequired(value, "alerts", readBool);
  if (!alerts) return tl::unexpected(alerts.error());
  auto node = readOptional(value, "node", readString);
  if (!node) return tl::unexpected(node.error());
  return TalkStatus{*paired, *alerts, std::move(*node)};
}

Json TalkStatus::toJson() const {
  Json j = Json::object();
  j["paired"] = paired;
  j["alerts"] = alerts;
  // An absent node is left out, not written as null.
  if (node) j["node"] = *node;
  return j;
}

}  // namespace KestroveProtocol
