/*
 * Makes risk scores only from finite numbers within the limits and words the error for the rest;
 * reading from JSON goes through the same check.
 */
#include "KestroveProtocol/RiskScore.hpp"

#include <cmath>

#include "kestrove_core/json/canonical.hpp"

namespace KestroveProtocol {

std::string shortestDecimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  kestrove_core::json::write_float(out, value);
  return out;
}

Read<RiskScore> RiskScore::make(double value) {
  if (std::isfinite(value) && value >= min && value <= max) return RiskScore{value};
  auto error = DecodingError::dataCorrupted(
      "risk score must be a finite number in 0.0...1.0, got " + shortestDecimal(value));
  // Marks the error so that enclosing records do not add their key to its path.
  error.pathless = true;
  return tl::unexpected(std::move(error));
}

Read<RiskScore> RiskScore::fromJson(const Json& value) {
  auto number = readDouble(value);
  if (!number) return tl::unexpected(std::move(number.error()));
  // The range error names no key, also inside a larger record.
  return make(*number);
}

// The range is not checked again here.
Json RiskScore::toJson() const { return Json(value); }

}  // namespace KestroveProtocol
