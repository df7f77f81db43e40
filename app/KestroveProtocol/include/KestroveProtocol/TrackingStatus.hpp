#pragma once
// What `tracking status --json` says about whole-computer tracking.

#include <optional>
#include <string>
#include <string_view>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct TrackingStatus {
  bool installed = false;
  std::string state;  // the tracker's word, kept unchanged ("running", "needs_full_disk_access")
  std::optional<std::string> detail;

  // The whole output must be one JSON document; any failure gives none.
  static std::optional<TrackingStatus> parse(std::string_view text);
  static Read<TrackingStatus> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const TrackingStatus&) const = default;
};

}  // namespace KestroveProtocol
