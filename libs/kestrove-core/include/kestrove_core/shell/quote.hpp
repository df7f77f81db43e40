#pragma once
// A word written so that the shell reads it back unchanged.

#include <string>
#include <string_view>

namespace kestrove_core::shell {

// The word as it is when it is not empty and holds only ASCII letters, digits and characters
// of `safe`; else in single quotes, each "'" written as '\''.
std::string quote_word(std::string_view word, std::string_view safe);

}  // namespace kestrove_core::shell
