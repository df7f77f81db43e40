/*
 * Reads the answer to an approval request from JSON and writes it back; id, verdict and by are all
 * required, and the first bad field ends the reading with its error.
 */
#include "KestroveProtocol/ApprovalResponse.hpp"

namespace KestroveProtocol {

Read<ApprovalResponse> ApprovalResponse::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "ApprovalResponse"); !ok) return tl::unexpected(ok.error());
  auto id = readRequired(value, "id", readString);
  if (!id) return tl::unexpected(id.error());
  auto verdict = readRequired(value, "verdict", readRawText<ApprovalVerdict>);
  if (!verdict) return tl::unexpected(verdict.error());
  auto by = readRequired(value, "by", readString);
  if (!by) return tl::unexpected(by.error());
  return ApprovalResponse{std::move(*id), *verdict, std::move(*by)};
}

// Sets only its own keys, so other members already in the object stay.
void ApprovalResponse::writeInto(Json& object) const {
  object["id"] = id;
  object["verdict"] = std::string(rawValue(verdict));
  object["by"] = by;
}

Json ApprovalResponse::toJson() const {
  Json j = Json::object();
  writeInto(j);
  return j;
}

}  // namespace KestroveProtocol
