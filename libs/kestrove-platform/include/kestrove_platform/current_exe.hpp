#pragma once
// The path of the running program file (macOS asks the loader; Linux reads /proc/self/exe).

#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace kestrove_platform {

tl::expected<std::string, std::error_code> current_exe();

}  // namespace kestrove_platform
