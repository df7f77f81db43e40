#pragma once
// The canonical JSON text that hashes are computed over: no white space, object keys sorted by
// their UTF-8 bytes at every depth, and exactly one text for every number and string. The same
// number and string forms with the stored key order give the audit log's line form, so a value
// read back from a line is written again byte for byte.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"

namespace kestrove_core::json {

// Appends the canonical text of `value` to `out`. Fails only for a string or key that is not
// valid UTF-8 (the error says so); `out` may then hold a partial text.
tl::expected<void, std::string> write_canonical(std::string& out, const Json& value);

// The same forms, but object members in their stored order.
tl::expected<void, std::string> write_ordered(std::string& out, const Json& value);

// Numbers: an integer in plain decimal; a finite float in the shortest text that reads back as
// the same double, plain with at least one fraction digit when its decimal exponent lies in
// -5..=15 ("0.00001", "120.0", "-0.0"), else scientific ("1e-7", "1.5e+16"); a float that is not
// finite as "null".
void write_float(std::string& out, double value);

// A string in double quotes: `"` and `\` escaped, \b \t \n \f \r for those controls, \u00xx for
// the other characters below U+0020, everything else (U+007F and non-ASCII too) as its bytes.
// The caller guarantees valid UTF-8.
void write_string(std::string& out, std::string_view utf8);

}  // namespace kestrove_core::json
