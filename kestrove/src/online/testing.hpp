#pragma once
// Test support for signed documents: the test key pair (whose public half the test-key
// program and the test binary carry), and a local feed folder served through file:// addresses.

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/signed.hpp"
#include "undo/testing.hpp"

namespace kestrove::online::testing {

// The names in `folder`, sorted; none when it cannot be listed.
inline std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The key pair whose seed is the bytes 7 * i + 1.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    crypto_sign_seed_keypair(pk, sk, seed);
  }
  std::string public_hex() const {
    return kestrove_core::signed_::encode_hex({reinterpret_cast<const char*>(pk), sizeof pk});
  }
  // 128 lowercase hexadecimal digits.
  std::string sign(std::string_view doc) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(doc.data()),
                         doc.size(), sk);
    return kestrove_core::signed_::encode_hex({reinterpret_cast<const char*>(sig), sizeof sig});
  }
};

// A folder standing in for the release feed; `base()` is its file:// address.
class LocalFeed {
 public:
  explicit LocalFeed(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }
  std::string base() const { return "file://" + folder_ + "/"; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Publishes `doc` under `name` with its signature file holding `signature` (the correct one
  // when empty).
  void publish(const std::string& name, const std::string& doc, std::string signature = {}) const {
    if (signature.empty()) signature = TestKey().sign(doc);
    undo::testing::write_file(path(name), doc);
    undo::testing::write_file(path(name) + ".sig", signature);
  }

 private:
  std::string folder_;
};

}  // namespace kestrove::online::testing
