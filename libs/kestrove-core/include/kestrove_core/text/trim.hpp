#pragma once

#include <string_view>
#include <vector>

namespace kestrove_core::text {

// `s` without white space at either end, white space being every character with the Unicode
// White_Space property (ASCII spaces and tabs, NEL, no-break and other wide spaces, line and
// paragraph separators). Bytes that are not UTF-8 are never white space.
std::string_view trim(std::string_view s);

// The words of `s`: the non-empty runs between white space (as `trim` counts it).
std::vector<std::string_view> split_white_space(std::string_view s);

// The words of `s` split at ASCII white space only (space, tab, line feed, carriage return,
// vertical tab, form feed), as command summaries are split; other bytes belong to words.
std::vector<std::string_view> split_ascii_white_space(std::string_view s);

}  // namespace kestrove_core::text
