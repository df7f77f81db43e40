#pragma once
// Checks the detached Ed25519 signatures of documents from the release server.

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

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

}  // namespace kestrove_core::signed_
