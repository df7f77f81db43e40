#pragma once
// The two JSON text forms the program prints: pretty (two-space indent, "key": value) and
// compact (no white space). Both keep the insertion order of objects.

#include <string>

#include "kestrove_core/json/read.hpp"

namespace kestrove_core::json {

// Callers build values only from valid UTF-8 (see text::is_utf8), so writing cannot fail.
std::string to_pretty(const Json& value);
std::string to_compact(const Json& value);

}  // namespace kestrove_core::json
