#pragma once
// The whole-file diff shown for a configuration edit: one hunk holding every line of both
// versions, common lines marked with a space.

#include <string>
#include <string_view>

namespace kestrove::mcp_wrap {

// "--- path", "+++ path", "@@ -1,m +1,n @@", then one line per line of the longest-common-
// subsequence record. Within a changed block the added lines come before the removed ones.
// Lines ending in CR LF compare equal to the same lines ending in LF alone.
std::string unified_diff(std::string_view path, std::string_view old_text,
                         std::string_view new_text);

}  // namespace kestrove::mcp_wrap
