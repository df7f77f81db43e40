#pragma once
// What `talk status --json` says about the phone chat bridge.

#include <optional>
#include <string>
#include <string_view>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct TalkStatus {
  bool paired = false;
  bool alerts = false;
  std::optional<std::string> node;  // the Node.js program the bridge would use

  // The whole output must be one JSON document; any failure gives none.
  static std::optional<TalkStatus> parse(std::string_view text);
  static Read<TalkStatus> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const TalkStatus&) const = default;
};

}  // namespace KestroveProtocol
