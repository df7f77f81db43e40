#pragma once
// The multi-call check: started under a shim name, the program is that shim.

#include <optional>
#include <string_view>

namespace kestrove::cli {

// The shim name that the program path claims: its file name, without one leading "-" (as a
// login shell is started), when that is one of the twelve shim names. Nothing otherwise,
// also for a name that is not UTF-8.
std::optional<std::string_view> claimed_shim(std::string_view program_path);

}  // namespace kestrove::cli
