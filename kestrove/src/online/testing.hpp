#pragma once
// Test support for signed documents: the test key pair (whose public half the test-key
// program and the test binary carry), and a local feed folder served through file:// addresses.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/signed.hpp"
#include "kestrove_platform/process.hpp"
#include "online/settings.hpp"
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

// What a command printed and returned.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// A whole run of a built program with only the given environment (PATH defaults to the
// system folders).
inline Outcome run_program(const std::string& bin, const std::vector<std::string>& args,
                           std::map<std::string, std::string> env) {
  env.emplace("PATH", "/usr/bin:/bin");
  std::vector<std::string> argv{"env", "-i"};
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.push_back(bin);
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = kestrove_platform::run_capture(argv);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? Outcome{r->exit_status, r->out, r->err} : Outcome{};
}

// A private home, a local feed named by KESTROVE_FEED_BASE and a private temporary folder,
// set in this process's environment for the test's length.
class FeedTest : public ::testing::Test {
 protected:
  FeedTest() : feed_(dir_ / "feed") {
    env_.set("HOME", home());
    env_.set("KESTROVE_FEED_BASE", feed_.base());
    env_.set("TMPDIR", dir_ / "tmp");
    std::filesystem::create_directories(dir_ / "tmp");
  }
  std::string home() const { return dir_ / "home"; }
  std::string config(const std::string& name) const {
    return online::config_dir(home()) + "/" + name;
  }
  // Every scratch folder of a run must be gone when it ends.
  void expect_no_scratch_left() const {
    EXPECT_EQ(names(dir_ / "tmp"), std::vector<std::string>{});
  }

  undo::testing::TempDir dir_;
  undo::testing::ScopedEnv env_;
  LocalFeed feed_;
};

}  // namespace kestrove::online::testing
