#pragma once
// RFC 3339 time stamps: the one formatter and parser of the program.

#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kestrove_core::time {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// How many digits of the second's fraction a formatted time carries.
enum class Fraction { Seconds = 0, Millis = 3, Micros = 6, Nanos = 9 };

// "2025-11-02T14:05:09.123456Z" (UTC, "Z", fraction truncated to the chosen digits).
std::string format_utc(TimePoint when, Fraction fraction = Fraction::Micros);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t", "z" and a space in place of
// "T" accepted as RFC 3339 allows). The error text says what is wrong.
tl::expected<TimePoint, std::string> parse(std::string_view text);

}  // namespace kestrove_core::time
