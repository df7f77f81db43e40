#pragma once
// Share links: one-hour addresses on the public host whose key travels only in the address's
// fragment. The dashboard encrypts every answer for a link with the key it stored when it made
// the link, so the tunnel in between only ever sees ciphertext.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"

namespace kestrove::dashboard {

struct Link {
  std::int64_t expires_unix = 0;
  std::string key_hex;  // 64 lower-case hexadecimal characters
  bool operator==(const Link&) const = default;
};

// Link id → link; std::map keeps the ids in ascending byte order, the file's order.
using Links = std::map<std::string, Link>;

inline constexpr std::int64_t kLinkSeconds = 3600;

// `share-links.json` in the configuration folder under `home`.
std::string links_path(std::string_view home);

// The table's text: pretty, ids ascending, no line end after the closing brace.
std::string links_json(const Links& links);
// Every link of a table's text, or none when the text is not one JSON object of links as a
// whole.
std::optional<Links> read_links(std::string_view text);
// Links whose `expires_unix` is greater than `now`. A text that is not one JSON object of
// links as a whole gives none.
Links parse_links(std::string_view text, std::int64_t now);

// The valid links; a missing, unreadable or malformed file means none. Never fails.
Links load_links(std::string_view home);
// Writes the whole table (folder made with its parents, atomic replace, mode 0600); a file
// that did not read is kept beside it first, so its links are not lost. Callers
// that change the table hold `lock_links` across their load, change and save.
tl::expected<void, std::string> save_links(std::string_view home, const Links& links);

// Makes a link valid for an hour and returns its address.
tl::expected<std::string, std::string> create_link(std::string_view home);
// Empties the table: every address made before stops working at once. Live screen viewing
// runs above this table, so the caller ends it first (`screens::stop`).
tl::expected<void, std::string> revoke_links(std::string_view home);

// The base of link addresses: KESTROVE_PUBLIC_URL when set, text and not empty, else the
// built-in share base; trailing slashes removed.
std::string public_base();

// Unpadded base64 with the URL-safe alphabet.
std::string base64url(std::string_view bytes);
// The 32 bytes of a 64-digit hexadecimal key.
tl::expected<std::string, std::string> hex32(std::string_view key_hex);
// The envelope {"v":1,"iv":…,"ct":…} of `plaintext` under AES-256-GCM with a fresh nonce and
// no associated data; `ct` carries the 16-byte tag after the ciphertext.
tl::expected<kestrove_core::json::Json, std::string> encrypt_for(std::string_view key_hex,
                                                                 std::string_view plaintext);

// `count` bytes from the system random source.
tl::expected<std::string, std::string> random_bytes(std::size_t count);

// Compares a secret with a guess in time that does not depend on where they first differ.
bool same_secret(std::string_view secret, std::string_view guess);

// The dashboard token (`dashboard-token` in the configuration folder): the trimmed content of
// the file when it is longer than 31 bytes, else a new one of 48 hexadecimal characters written
// to a file created 0600, exclusively and never through a symbolic link.
tl::expected<std::string, std::string> prepare_token(std::string_view home);
// The token the file holds now, if it holds one; never makes one.
std::optional<std::string> read_token(std::string_view home);

}  // namespace kestrove::dashboard
