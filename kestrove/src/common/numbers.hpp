#pragma once
// Decimal integers as the command line and the settings files take them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrove {

// An optional "+" or "-" and then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text);

// An optional "+" and then one or more ASCII digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace kestrove
