/*
 * Exercises the hex codec, key parsing and signature checks in memory, without touching files. The
 * key pair comes from a constant seed, so keys and signatures are the same on every run. The last
 * test looks at the key built into the binary and skips itself when its error is not
 * NotConfigured.
 */
#include "kestrove_core/signed.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

namespace kestrove_core::signed_ {
namespace {

// A fixed test key pair, derived from a constant seed, stands in for the release key.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  TestKey() {
    // libsodium has to be initialised before its other calls. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    EXPECT_GE(sodium_init(), 0);
    unsigned char seed[crypto_sign_SEEDBYTES];
    // The seed runs 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so every value fits in a byte.
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    crypto_sign_seed_keypair(pk, sk, seed);
  }
  // The final newline makes each use of this text pass through the trimming in key_from_hex.
  std::string key_hex() const { return encode_hex({reinterpret_cast<const char*>(pk), sizeof pk}) + "\n"; }
  // Returns 128 hex digits without a newline. The null argument skips the length output, as a
  // detached signature has a fixed size.
  std::string sign(std::string_view doc) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(doc.data()),
                         doc.size(), sk);
    return encode_hex({reinterpret_cast<const char*>(sig), sizeof sig});
  }
};

std::string text(SignedError e) { return std::string(message(e)); }

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  // The explicit length 3 is needed because the leading zero byte would otherwise end the string.
  EXPECT_EQ(encode_hex(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(encode_hex(""), "");
  EXPECT_EQ(decode_hex("00AB10").value(), std::string("\x00\xab\x10", 3));
  EXPECT_EQ(decode_hex("00ab10").value(), std::string("\x00\xab\x10", 3));
  EXPECT_FALSE(decode_hex("abc"));
  EXPECT_FALSE(decode_hex("zz"));
}

TEST(ReleaseCheck, VerifiesSignedDocumentsAndRefusesTamperedOnes) {
  TestKey k;
  auto key = key_from_hex(k.key_hex());
  ASSERT_TRUE(key);
  std::string doc = R"({"version":"0.1.1"})";
  std::string sig = k.sign(doc);
  EXPECT_TRUE(verify_with(*key, doc, sig));
  // A signature text ending in a newline must verify too.
  EXPECT_TRUE(verify_with(*key, doc, sig + "\n"));

  std::string changed = doc;
  // Flips one bit, turning the e of "version" into d, so the length stays the same and only the
  // content differs.
  changed[3] ^= 1;
  EXPECT_EQ(verify_with(*key, changed, sig).error(), SignedError::Mismatch);
  EXPECT_EQ(text(SignedError::Mismatch),
            "the signature does not match; the file was not published by Tessiva or was changed");

  // These decode to 63 bytes, to 65 bytes, and not at all because g is no hex digit.
  for (std::string bad : {sig.substr(0, 126), sig + "ab", sig.substr(0, 127) + "g"}) {
    EXPECT_EQ(verify_with(*key, doc, bad).error(), SignedError::MalformedSignature) << bad;
  }
  EXPECT_EQ(text(SignedError::MalformedSignature), "the signature is malformed");

  // A signature whose scalar half is not canonical (S + L) is refused under the strict rules.
  std::string raw = *decode_hex(sig);
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                      0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                      0,    0,    0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0x10};
  // The scalar is the second half of the signature, lowest byte first, so the addition runs
  // upwards with a carry: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. The sum stays below
  // 2^256, so no carry is lost at the end.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(raw[32 + i]) + L[i] + carry;
    raw[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  // The length is still right, so the refusal comes from the verification itself and reads
  // Mismatch, not MalformedSignature.
  EXPECT_EQ(verify_with(*key, doc, encode_hex(raw)).error(), SignedError::Mismatch);
}

TEST(ReleaseCheck, KeyTexts) {
  TestKey k;
  std::string hex = k.key_hex();
  // 63 digits fail as an odd count; the 62 on the next line decode, but to 31 bytes.
  EXPECT_EQ(key_from_hex(hex.substr(0, 63)).error(), SignedError::MalformedKey);
  EXPECT_EQ(key_from_hex(hex.substr(0, 62)).error(), SignedError::MalformedKey);
  EXPECT_EQ(key_from_hex("x" + hex.substr(1)).error(), SignedError::MalformedKey);
  EXPECT_EQ(key_from_hex(std::string(64, '0')).error(), SignedError::NotConfigured);
  EXPECT_EQ(text(SignedError::MalformedKey), "the release signing key is malformed");
  EXPECT_EQ(text(SignedError::NotConfigured), "no release signing key is built into this version");
}

TEST(ReleaseCheck, BuildWithoutKeyRefusesEverything) {
  if (key_from_hex(RELEASE_KEY_HEX).error() != SignedError::NotConfigured) {
    GTEST_SKIP() << "this build carries a release key";
  }
  EXPECT_EQ(RELEASE_KEY_HEX.size(), 65u);
  EXPECT_FALSE(is_configured_env());
  // The signature is malformed as well, so this also pins that the key is judged first.
  EXPECT_EQ(verify_release_env("doc", "not even hex").error(), SignedError::NotConfigured);
}

}  // namespace
}  // namespace kestrove_core::signed_
