/*
 * Reads the tracker's installed flag, state word and optional detail from JSON and writes them
 * back; parse answers nullopt for any failure, while fromJson keeps the error.
 */
#include "KestroveProtocol/TrackingStatus.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

std::optional<TrackingStatus> TrackingStatus::parse(std::string_view text) {
  auto r = ProtocolJSON::decode<TrackingStatus>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Fields are checked in order and the first error is returned. The state is not compared with a
// list of known words, so new ones pass through.
Read<TrackingStatus> TrackingStatus::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "TrackingStatus"); !ok) return tl::unexpected(ok.error());
  auto installed = readRequired(value, "installed", readBool);
  if (!installed) return tl::unexpected(installed.error());
  auto state = readRequired(value, "state", readString);
  if (!state) return tl::unexpected(state.error());
  auto detail = readOptional(value, "detail", readString);
  if (!detail) return tl::unexpected(detail.error());
  return TrackingStatus{*installed, std::move(*state), std::move(*detail)};
}

Json TrackingStatus::toJson() const {
  Json j = Json::object();
  j["installed"] = installed;
  j["state"] = state;
  // Without a detail the key is left out, which readOptional accepts on the way back.
  if (detail) j["detail"] = *detail;
  return j;
}

}  // namespace KestroveProtocol
