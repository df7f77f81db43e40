#pragma once

#include <string>
#include <string_view>

namespace kestrove_platform {

// Names the calling thread. Linux keeps 15 bytes of a thread name, so longer names are cut
// there (on a character boundary); the full names of our workers fit.
void set_thread_name(std::string_view name);

// The name as the system keeps it (for tests and diagnostics).
std::string thread_name();

}  // namespace kestrove_platform
