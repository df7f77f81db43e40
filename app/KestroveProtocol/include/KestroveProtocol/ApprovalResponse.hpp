#pragma once
// The person's answer to one request, sent back under the request's id.

#include <string>

#include "KestroveProtocol/ApprovalVerdict.hpp"
#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct ApprovalResponse {
  std::string id;
  ApprovalVerdict verdict = ApprovalVerdict::deny;
  std::string by;  // who or what answered

  static Read<ApprovalResponse> fromJson(const Json& value);
  void writeInto(Json& object) const;
  Json toJson() const;
  bool operator==(const ApprovalResponse&) const = default;
};

}  // namespace KestroveProtocol
