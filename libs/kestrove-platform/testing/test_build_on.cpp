// Linked ahead of the platform library into test programs only: it stands in for the
// library's own answer.

#include "kestrove_platform/test_build.hpp"

namespace kestrove_platform {

bool test_build() { return true; }

}  // namespace kestrove_platform
