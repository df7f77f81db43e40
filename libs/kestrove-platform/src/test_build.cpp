#include "kestrove_platform/test_build.hpp"

namespace kestrove_platform {

bool test_build() { return false; }

}  // namespace kestrove_platform
