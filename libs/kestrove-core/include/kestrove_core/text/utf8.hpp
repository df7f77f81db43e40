#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove_core::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// Number of characters (code points) in `bytes`, counting lead bytes; a stray
// continuation byte counts as nothing.
std::size_t count_chars(std::string_view bytes);

// Where the first broken sequence starts, worded like a UTF-8 decoding error: "invalid utf-8
// sequence of N bytes from index I" (N the bytes that could still begin a character) or
// "incomplete utf-8 byte sequence from index I" (cut off by the end); none for valid text.
std::optional<std::string> describe_invalid_utf8(std::string_view bytes);

}  // namespace kestrove_core::text
