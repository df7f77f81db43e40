#pragma once
// Quoting for every text put into a rule template or an AppleScript program.

#include <string>
#include <string_view>

namespace kestrove::activity {

// The text as a JSON string literal: `"`, `\`, line feed, carriage return, tab, backspace and
// form feed escaped as in JSON, other control characters as \u00XX. So that the literal also
// reads back unchanged as a YAML double-quoted scalar, the characters YAML does not allow
// written as they are (DEL, U+0080 to U+009F, U+FFFE, U+FFFF) and the ones it reads as line
// breaks (U+2028, U+2029) are written as \uXXXX too. Everything else is copied.
std::string yaml_str(std::string_view text);

}  // namespace kestrove::activity
