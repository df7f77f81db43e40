#pragma once
// Splitting text at Unicode white space, as the session cache key, the always-allow hash and
// the approval scripts do.

#include <string_view>
#include <vector>

namespace kestrove_ipc::text {

// The non-empty pieces of `text` between white-space characters (the characters that
// kestrove_core::text::trim removes) and any of `also` (ASCII separators). Bytes that are not
// UTF-8 count as part of a word.
std::vector<std::string_view> split_words(std::string_view text, std::string_view also = {});

}  // namespace kestrove_ipc::text
