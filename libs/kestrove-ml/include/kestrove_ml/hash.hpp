#pragma once
// SHA-256 digests as lower-case hexadecimal text: model files, update downloads, and the
// names the recorder derives from paths.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_ml/error.hpp"

namespace kestrove_ml::hash {

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string hex_lower(std::span<const unsigned char> bytes);

// Digest of the bytes. Never fails.
std::string sha256_bytes(std::span<const unsigned char> bytes);
std::string sha256_bytes(std::string_view bytes);

// Digest of a file's bytes, streamed in 8 KiB reads. Anything but a regular file is refused
// (opened without blocking, so a FIFO cannot stall the caller).
tl::expected<std::string, error::ModelError> sha256_file(const std::filesystem::path& path);

// ASCII letters lowered.
std::string lower(std::string_view text);
// Whether two digests are equal ignoring ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

// The file's digest when it equals `expected` ignoring ASCII letter case; else ShaMismatch
// naming the file's last component, the expected text lower-cased and the actual digest.
tl::expected<std::string, error::ModelError> verify_sha256(const std::filesystem::path& path,
                                                           std::string_view expected);

}  // namespace kestrove_ml::hash
