#pragma once
// The program's version, as `--version` prints it and the update check compares it.

#include <string_view>

namespace kestrove {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace kestrove
