#pragma once
// Line splitting and Unicode white space for the policy's text scans.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrove_core::policy {

// The text split at each line feed; a carriage return before the line feed is dropped and a
// last line without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text);

// Unicode White_Space, decoded from UTF-8 at the start (or the end) of `s`: the number of
// bytes of that white-space character, or 0 when `s` does not start (end) with one.
std::size_t space_prefix(std::string_view s);
std::size_t space_suffix(std::string_view s);

std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);

}  // namespace kestrove_core::policy
