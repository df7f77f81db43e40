/*
 * Computes SHA-256 digests of memory and of files with libsodium and renders them as lowercase
 * hex. File contents pass through a fixed buffer into a running hash state, so memory use does not
 * grow with file size. Verification hashes the file first and then compares text, handing back
 * either the computed digest or an error.
 */
#include "kestrove_ml/hash.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_ml::hash {

using error::ModelError;

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first, so the byte 0xba gives "ba".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string sha256_bytes(std::span<const unsigned char> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return hex_lower(digest);
}

std::string sha256_bytes(std::string_view bytes) {
  return sha256_bytes(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

tl::expected<std::string, ModelError> sha256_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
  // check further down then rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tl::unexpected(ModelError::io(errno));
  // Closes the descriptor on every return from here on, including the error returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the one that is read.
  if (::fstat(fd, &st) != 0) return tl::unexpected(ModelError::io(errno));
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(ModelError::io(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));

  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data was read; the hash state is unchanged, so the read can be
      // repeated.
      if (errno == EINTR) continue;
      return tl::unexpected(ModelError::io(errno));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex_lower(digest);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

tl::expected<std::string, ModelError> verify_sha256(const std::filesystem::path& path,
                                                    std::string_view expected) {
  auto actual = sha256_file(path);
  if (!actual) return actual;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  bool equal = expected.size() == actual->size();
  for (std::size_t i = 0; equal && i < expected.size(); ++i) {
    // Only the expected side is folded, since hex_lower emits no capitals. The length comparison
    // above keeps the index in range.
    equal = lower(expected[i]) == (*actual)[i];
  }
  if (equal) return actual;
  std::string expected_lower(expected);
  for (char& c : expected_lower) c = lower(c);
  std::string name = path.has_filename() ? kestrove_core::paths::display(path.filename().native())
                                         : kestrove_core::paths::display(path.native());
  return tl::unexpected(ModelError(error::ShaMismatch{name, expected_lower, *actual}));
}

}  // namespace kestrove_ml::hash
