#pragma once

#include <string>
#include <string_view>

namespace kestrove_core::text {

// `s` lower-cased character by character with the full Unicode mapping: "İ" becomes "i" and
// a combining dot, and a capital sigma at the end of a word becomes the final "ς". Bytes that
// are not UTF-8 are copied unchanged.
std::string to_lower(std::string_view s);

}  // namespace kestrove_core::text
