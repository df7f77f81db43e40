#pragma once
// The texts of record-reading failures. Every reader of the program words a failure the same
// way, so peers and tests can rely on one form.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kestrove_core/json/read.hpp"

namespace kestrove_core::json {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" for an empty list.
std::string expected_one_of(std::span<const std::string_view> names);

// "unknown variant `x`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names);
// "unknown field `x`, expected one of `a`, `b`"
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
// "missing field `x`"
std::string missing_field(std::string_view key);
// "duplicate field `x`"
std::string duplicate_field(std::string_view key);
// "invalid type: string \"x\", expected a boolean"
std::string invalid_type(const Json& got, std::string_view expected);
// How a value is named in "invalid type" texts: `string "x"`, `integer `5``, `map`, ...
std::string describe_value(const Json& value);

}  // namespace kestrove_core::json
