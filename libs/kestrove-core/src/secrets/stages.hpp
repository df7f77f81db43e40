#pragma once

// The parts of detection that the fast scanner and its slow reference share: the token boundary
// test and the stage that turns the pattern and generic findings into the final ones (whole
// private-key blocks, encoded blobs, secret-named assignments, passwords in URLs).

#include <string_view>
#include <vector>

#include "kestrove_core/secrets/secrets.hpp"

namespace kestrove_core::secrets::detail {

// True when neither neighbour of [start, end) continues the token. A letter or digit glued to it
// makes it part of a longer word; "_", "-" and a "%XX" escape before it (`KEY_AKIA…`,
// `?token%3Dghp_…`) are the text around it.
bool at_boundary(std::string_view text, std::size_t start, std::size_t end);

// The final findings from the pattern and generic ones (sorted, disjoint): blocks and blobs take
// precedence over whatever lies inside them, the pattern and generic findings over the
// assignments and URL passwords they overlap.
std::vector<SecretMatch> complete(std::string_view text, std::vector<SecretMatch> found);

}  // namespace kestrove_core::secrets::detail
