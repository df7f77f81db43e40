// The release key of the test-key program: the public half of the Ed25519 key pair whose seed
// is the 32 bytes 1, 8, 15, ... (byte i = 7 * i + 1), which the tests sign their documents with.
// Linked ahead of the core library, it stands in for the library's own key object.

#include "kestrove_core/signed.hpp"

namespace kestrove_core::signed_ {

const std::string_view RELEASE_KEY_HEX =
    "e4030998cfd5ad1723c169f956aa0b9eb8619b5992bd612c2af428ebc79f8df0\n";

}  // namespace kestrove_core::signed_
