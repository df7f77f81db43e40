#if !defined(__linux__)

#include "kestrove_platform/read_watch.hpp"

namespace kestrove_platform {

// No way to see reads here: the caller keeps the file until its own clean-up.
bool wait_for_read(const std::string&, std::chrono::milliseconds) { return false; }

}  // namespace kestrove_platform

#endif
