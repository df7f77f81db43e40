#pragma once
// Downloads from the release feed: one document to a file, and a document checked against its
// detached release signature. Every download is bounded in size and time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"
#include "kestrove_core/signed.hpp"

namespace kestrove::online {

// The most a release download (a tarball or disk image) may hold when the feed gives no size.
inline constexpr std::uint64_t kMaxAssetBytes = std::uint64_t{512} << 20;
// The whole time one signed document (with its signature) may take to arrive.
inline constexpr std::chrono::seconds kDocumentDeadline{120};
// The whole time one release download may take.
inline constexpr std::chrono::seconds kAssetDeadline{600};

// Puts the whole document at `destination`, creating its missing parent folders, and answers
// the SHA-256 of the bytes written. A "file://" address is a copy of the local file named by
// the rest of it (taken as written); any other goes through the model library's download,
// with redirects followed only to addresses `check_feed_url` allows. More than `max_bytes`,
// or a download still running at `deadline`, fails. Callers check the address first where
// they need to.
tl::expected<std::string, ErrorChain> fetch_to(std::string_view address,
                                               const std::string& destination,
                                               std::uint64_t max_bytes,
                                               std::chrono::milliseconds deadline = kAssetDeadline);

// The document at `address` and its signature, once the signature at `address` + ".sig"
// (128 hexadecimal digits, white space around them ignored) verifies against the release key
// built in. Both downloads go to `scratch` as "doc" and "doc.sig", bounded by the signed
// documents' limits; the two together must arrive within `bound`. A build without a key fails
// before any download.
tl::expected<kestrove_core::signed_::SignedDocument, ErrorChain> fetch_signed(
    std::string_view address, const std::string& scratch,
    std::chrono::milliseconds bound = kDocumentDeadline);

}  // namespace kestrove::online
