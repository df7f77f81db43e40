#pragma once

#include <cstddef>
#include <string_view>

namespace kestrove_core::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// Number of characters (code points) in `bytes`, counting lead bytes; a stray
// continuation byte counts as nothing.
std::size_t count_chars(std::string_view bytes);

}  // namespace kestrove_core::text
