#pragma once
// Reading for documents the program rewrites in place (agent settings files): a number whose
// text the writer would not give back (an integer beyond 64 bits, `1e5`, `1.50`) is held as a
// marked string, and `with_number_text` turns the marks in the written text back into the
// numbers as they were written. Code that edits such a document never touches those members.

#include <string>
#include <string_view>

#include "kestrove_core/json/read.hpp"

namespace kestrove_core::json {

// `parse_strict`, keeping the text of the numbers described above.
tl::expected<Json, JsonError> parse_keeping_numbers(std::string_view text);
std::string with_number_text(std::string written);

}  // namespace kestrove_core::json
