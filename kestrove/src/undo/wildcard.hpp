#pragma once
// The wildcard match of one file name: "?" one character, "*" any run, case-sensitive.

#include <string_view>

namespace kestrove::undo::wildcard {

// Compares by characters (UTF-8 decoded), and the whole name must be used up.
bool go(std::string_view pattern, std::string_view name);

}  // namespace kestrove::undo::wildcard
