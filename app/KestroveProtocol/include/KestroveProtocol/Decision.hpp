#pragma once
// The decision engine's verdict on one action, as `check --json` prints it.

#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/Outcome.hpp"
#include "KestroveProtocol/RiskScore.hpp"
#include "KestroveProtocol/Severity.hpp"

namespace KestroveProtocol {

struct Decision {
  Outcome outcome = Outcome::deny;
  std::optional<std::string> ruleId;
  std::vector<std::string> matchedRuleIds;  // in order; left out of the JSON when empty
  Severity severity = Severity::info;
  std::string reasonUser;
  std::string reasonAgent;
  RiskScore riskScore;

  static Read<Decision> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const Decision&) const = default;
};

}  // namespace KestroveProtocol
