#pragma once
// Numbers from untyped JSON that the program may print as a number, a numeric text or (for
// reals) a score object. Private to the module.

#include <cstdint>
#include <optional>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

// None for an absent value, negatives, fractions beyond 2^64, empty or non-decimal text.
std::optional<std::uint64_t> lenientUInt64(const Json* value);
// A number, a decimal text, or an object's `value` (else `risk_score`) member.
std::optional<double> lenientDouble(const Json* value);

}  // namespace KestroveProtocol
