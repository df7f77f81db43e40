#pragma once
// A risk score: a finite number from 0.0 to 1.0. The checking constructor is the only place
// that checks; a record whose score is out of range cannot be read at all.

#include <string>

#include "KestroveProtocol/DecodingError.hpp"
#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct RiskScore {
  double value = 0.0;

  static constexpr double min = 0.0;
  static constexpr double max = 1.0;

  // Fails for NaN, infinities and anything outside 0.0...1.0 (negative zero passes and is kept),
  // with "risk score must be a finite number in 0.0...1.0, got <shortest form>".
  static Read<RiskScore> make(double value);

  static Read<RiskScore> fromJson(const Json& value);
  Json toJson() const;

  // Numeric comparison, so 0.0 equals -0.0.
  bool operator==(const RiskScore& o) const { return value == o.value; }
};

// The shortest decimal text that reads back as `value`; a whole number keeps one decimal place
// ("2.0"); NaN gives "nan" and infinities "inf" and "-inf".
std::string shortestDecimal(double value);

}  // namespace KestroveProtocol
