#pragma once
// Which data licences a model may carry, and reading a licence from a licence file.

#include <optional>
#include <string>
#include <string_view>

namespace kestrove_ml::licence {

// True when `licence`, without white space at either end, is one of the accepted SPDX
// identifiers, matched exactly (letter case included).
bool is_allowed(std::string_view licence);

// The SPDX identifier a licence file names: its first content line when that line looks like
// an identifier (comment lines "#…" and list lines "-…" are skipped), else a few well-known
// licence texts recognised by their wording; none when it cannot tell. Not checked against
// the allow-list.
std::optional<std::string> parse_licence_text(std::string_view text);

}  // namespace kestrove_ml::licence
