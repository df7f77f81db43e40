#pragma once
// Downloads from the release feed: one document to a file, and a document checked against its
// detached release signature.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"

namespace kestrove::online {

// Puts the whole document at `destination`, creating its missing parent folders. A "file://"
// address is a copy of the local file named by the rest of it (taken as written); any other
// goes through the model library's download. Callers check the address first where they
// need to.
tl::expected<void, ErrorChain> fetch_to(std::string_view address, const std::string& destination);

// The document at `address` once the signature at `address` + ".sig" (128 hexadecimal digits,
// white space around them ignored) verifies against the release key built in. Both downloads
// go to `scratch` as "doc" and "doc.sig". A build without a key fails before any download.
tl::expected<std::string, ErrorChain> fetch_signed(std::string_view address,
                                                   const std::string& scratch);

}  // namespace kestrove::online
