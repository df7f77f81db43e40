// The release key of this build, alone in its object (see the library's CMakeLists.txt).

#include "kestrove_core/signed.hpp"

#ifndef KESTROVE_RELEASE_KEY_HEX
#define KESTROVE_RELEASE_KEY_HEX "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace kestrove_core::signed_ {

const std::string_view RELEASE_KEY_HEX = KESTROVE_RELEASE_KEY_HEX "\n";

}  // namespace kestrove_core::signed_
