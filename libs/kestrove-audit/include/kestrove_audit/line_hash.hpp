#pragma once
// The hash check of one audit line straight from its text, for lines in the plain form the
// writer produces: the canonical form is written while the line is scanned, with no JSON tree
// in between. Anything the scan does not cover exactly as the full reader would (white space,
// escapes the canonical form spells otherwise, unusual numbers, a key out of place) makes it
// give up, and the caller reads that line in full. So it agrees with the full reader on every
// line it answers for.

#include <optional>
#include <string>
#include <string_view>

namespace kestrove_audit::line_hash {

struct LineHashes {
  std::string_view prev_hash;  // the line's `prev_hash`, a view into the line
  std::string_view hash;       // the line's `hash`, a view into the line
  std::string computed;        // the hash that the line's values call for
};

// `line` must be valid UTF-8. `scratch` is working space kept between calls.
std::optional<LineHashes> plain_line_hashes(std::string_view line, std::string& scratch);

}  // namespace kestrove_audit::line_hash
