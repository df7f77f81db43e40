#pragma once
// Checks the detached Ed25519 signatures of documents from the release server.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace kestrove_core::signed_ {

enum class SignedError { NotConfigured, MalformedKey, MalformedSignature, Mismatch };

// The user-visible text of each failure.
std::string_view message(SignedError e);

// The release public key of this build: 64 hexadecimal digits and a line feed. All zeros
// (the default) means no key is built in, and every signed document is refused.
extern const std::string_view RELEASE_KEY_HEX;

struct PublicKey {
  std::array<std::uint8_t, 32> bytes;
};

std::string encode_hex(std::string_view bytes);
// The bytes of a hexadecimal text (either case), or nothing for odd length or a bad digit.
std::optional<std::string> decode_hex(std::string_view text);

tl::expected<PublicKey, SignedError> key_from_hex(std::string_view text);
tl::expected<void, SignedError> verify_with(const PublicKey& key, std::string_view document,
                                            std::string_view signature_hex);
bool is_configured_env();
tl::expected<void, SignedError> verify_release_env(std::string_view document,
                                                   std::string_view signature_hex);

// The most a signed document and its signature file may hold, fetched or stored. Documents
// from the release server are small; anything larger is refused before it is read whole.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// A document together with the signature that vouched for it.
struct SignedDocument {
  std::string document;
  std::string signature;
  bool operator==(const SignedDocument&) const = default;
};

// The document at `path` with its signature at `path` + ".sig", when both are regular files
// within the bounds and the signature verifies under the release key built in. Nothing
// otherwise (no key, missing, unreadable, too large, not verified): a stored copy is used only
// while it still verifies.
std::optional<SignedDocument> read_verified(const std::string& path);

// The floor: for each stored document name, the highest document ever verified, kept with its
// signature in one file of the configuration folder and again in the state folder of the same
// home, so that only signed data raises it and an older document served again (or planted) is
// refused. Removing or spoiling one copy leaves the other; a copy that is damaged is never read
// as "no floor".
inline constexpr std::string_view kFloorName = "signed-floor.json";

// Orders two verified documents of one name: negative, 0 or positive like `compare`; nothing
// when either cannot be read.
using DocumentOrder = std::function<std::optional<int>(std::string_view, std::string_view)>;

// Orders two documents by their integer member `issued_unix`.
std::optional<int> issued_order(std::string_view a, std::string_view b);

// What the floor holds for one name: the highest verified entry of either copy (by `order`;
// without one, the first copy's), and the copies that are damaged for this name (they exist
// but cannot be read, are not a floor file, or hold an entry for it that does not verify).
struct Floor {
  std::optional<SignedDocument> entry;
  std::vector<std::string> damaged;  // paths
};
Floor floor_of(const std::string& folder, std::string_view name, const DocumentOrder& order);

// The paths of the floor's copies for the configuration folder `folder`.
std::vector<std::string> floor_copies(const std::string& folder);

// The floor's entry for `name`, verified; nothing when no copy has one that verifies.
std::optional<SignedDocument> floor_entry(const std::string& folder, std::string_view name);

// Whether `candidate` may be used or stored under `name`: it orders above the floor's entry,
// or equal to it with the same bytes; true when no copy has an entry and none is damaged.
// A candidate that cannot be ordered, or any candidate while a damaged floor leaves no entry,
// is refused.
bool meets_floor(const std::string& folder, std::string_view name, std::string_view candidate,
                 const DocumentOrder& order);

// The new text of each copy of the floor (its path first) with `name` raised to `doc`. A
// copy that reads keeps its other entries as they are; a missing copy starts from one that
// reads; a copy that exists but cannot be read gets no text: it stays as it is, and damaged,
// until the person resets the floor.
std::vector<std::pair<std::string, std::optional<std::string>>> raised_floor(
    const std::string& folder, std::string_view name, const SignedDocument& doc);
// The first copy's new text (the configuration folder's).
std::string floor_text_with(const std::string& folder, std::string_view name,
                            const SignedDocument& doc);

// Removes every copy of the floor: only ever on the person's own command. False when a copy
// could not be removed.
bool reset_floor(const std::string& folder);

// The stored copy at `folder`/`name`, verified and not below the floor.
std::optional<SignedDocument> read_stored(const std::string& folder, std::string_view name,
                                          const DocumentOrder& order);

}  // namespace kestrove_core::signed_
