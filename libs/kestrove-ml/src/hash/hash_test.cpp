/*
 * Checks the hash functions against known digests, against each other and for the errors they
 * return. File cases write their input through one helper, which leaves the files in place
 * afterwards, so each test uses its own name.
 */
#include "kestrove_ml/hash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestrove_ml::hash {
namespace {

std::filesystem::path temp_file(const std::string& name, const std::string& content) {
  const char* base = std::getenv("KESTROVE_TEST_TMP");
  auto dir = std::filesystem::path(base ? base : "/tmp") / "ml-hash";
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a test reads it.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_bytes(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_bytes(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FileDigestStreamsAcrossReads) {
  // 20000 bytes exceed two 8192-byte buffers, so the digest needs at least three reads.
  std::string big(20000, 'x');
  auto path = temp_file("big.bin", big);
  EXPECT_EQ(sha256_file(path).value(), sha256_bytes(std::string_view(big)));
}

TEST(Sha256, VerifyIgnoresCaseButNotSpaces) {
  auto path = temp_file("model.onnx", "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify_sha256(path, upper).value(), digest);

  // The leading space makes 65 characters against 64, so the length alone decides.
  auto spaced = verify_sha256(path, " " + digest);
  ASSERT_FALSE(spaced);
  EXPECT_NE(spaced.error().as<error::ShaMismatch>(), nullptr);

  auto wrong = verify_sha256(path, "ABCD");
  ASSERT_FALSE(wrong);
  // The message shows the expected value in lowercase: "ABCD" appears as abcd.
  EXPECT_EQ(wrong.error().to_string(),
            "SHA-256 mismatch for model.onnx: expected abcd, got " + digest);
}

TEST(Sha256, UnreadableFileIsIo) {
  auto missing = sha256_file("/nonexistent/kestrove/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory");
  auto folder = sha256_file("/");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().as<error::Io>(), nullptr);
}

}  // namespace
}  // namespace kestrove_ml::hash
