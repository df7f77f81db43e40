// Share links: the table file, link addresses, the envelope a browser decrypts, and the
// dashboard token file.
#include "share/share_links.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_platform/process.hpp"
#include "online/settings.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

using kestrove_core::json::Json;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// These 64 hex digits decode to 32 bytes, the one key size that hex32 accepts in the tests below.
const std::string kKeyHex(64, 'a');

// Uses lstat, so a symbolic link reports its own mode and not that of the file it names. A path
// that can't be read gives 0, which fails each comparison with 0600 or 0644 below.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(ShareLinks, Base64urlIsUnpaddedWithTheUrlAlphabet) {
  // The lengths walk through the remainders of three: one leftover byte gives two characters, two
  // give three, and a full group gives four, with no '=' added. The bytes fb ff bf split into the
  // six-bit values 62, 63, 62, 63, which are the two characters where this alphabet differs from
  // plain base64. The two NUL bytes need an explicit length, because a string built from the bare
  // literal would stop at the first NUL and be empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes), text) << text;
}

TEST(ShareLinks, Hex32AcceptsExactly32BytesOfHex) {
  // 62 digits are one byte short, 66 are one byte over, and 63 is an odd count that is also
  // reported as a length error. The last key has the right 64 characters, so it gets past the
  // length check and fails on its digits.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {std::string(62, 'a'), "bad key length"},
      {std::string(66, 'a'), "bad key length"},
      {std::string(63, 'a'), "bad key length"},
      {"", "bad key length"},
      {std::string(62, 'a') + "zz", "bad key: not hexadecimal"},
  };
  for (const auto& [key, message] : bad) {
    auto got = hex32(key);
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error(), message) << key;
    // encrypt_for has to refuse the same keys with the same messages as hex32.
    EXPECT_EQ(encrypt_for(key, "x").error(), message) << key;
  }
  auto good = hex32("00ff" + std::string(60, '1'));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->size(), 32u);
  // Where char is signed, the byte 0xff reads as -1 and would not equal 255, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>((*good)[1]), 0xff);
}

TEST(ShareLinks, TableParsingKeepsOnlyWholeValidFiles) {
  const std::int64_t now = 1000;
  const std::string key = "\"key_hex\":\"" + kKeyHex + "\"";
  // With now at 1000, an expiry of 1001 is kept and one of 1000 is already over. An expired entry
  // is dropped alone, while a malformed one, such as an expiry given as a string, empties the
  // whole table. 18446744073709551615 is the largest unsigned 64-bit value and so does not fit the
  // signed expiry.
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {"two valid",
       "{\"a\":{\"expires_unix\":1001," + key + "},\"b\":{\"expires_unix\":5000," + key + "}}", 2},
      {"expiring this second", "{\"a\":{\"expires_unix\":1000," + key + "}}", 0},
      {"one expired one valid",
       "{\"a\":{\"expires_unix\":1," + key + "},\"b\":{\"expires_unix\":2000," + key + "}}", 1},
      {"extra keys ignored", "{\"a\":{\"x\":true,\"expires_unix\":2000," + key + "}}", 1},
      {"missing key", "{\"a\":{\"expires_unix\":2000}}", 0},
      {"one bad entry spoils all",
       "{\"a\":{\"expires_unix\":2000," + key + "},\"b\":{\"expires_unix\":\"2000\"," + key + "}}",
       0},
      {"fraction", "{\"a\":{\"expires_unix\":2000.5," + key + "}}", 0},
      {"beyond 64 bits", "{\"a\":{\"expires_unix\":18446744073709551615," + key + "}}", 0},
      {"array", "[]", 0},
      {"truncated", "{\"a\":{\"expires_unix\":2000,", 0},
      {"empty", "", 0},
  };
  for (const auto& [name, text, count] : cases)
    EXPECT_EQ(parse_links(text, now).size(), count) << name;
}

TEST(ShareLinks, SavedTableIsPrettySortedAndPrivate) {
  TempDir home;
  // The file exists beforehand with mode 0644, so the 0600 check below proves that saving also
  // narrows a file that was already there.
  write_file(links_path(home.path()), "{}");
  ::chmod(links_path(home.path()).c_str(), 0644);
  // The ids are given out of order and with different expiries, which shows both the sorting and
  // that each value stays with its id. The expiries lie decades ahead, so load_links does not drop
  // them as expired.
  Links links = {{"b", {4000000000, kKeyHex}}, {"a", {4000000001, kKeyHex}}};
  ASSERT_TRUE(save_links(home.path(), links));
  EXPECT_EQ(read_file(links_path(home.path())),
            "{\n  \"a\": {\n    \"expires_unix\": 4000000001,\n    \"key_hex\": \"" + kKeyHex +
                "\"\n  },\n  \"b\": {\n    \"expires_unix\": 4000000000,\n    \"key_hex\": \"" +
                kKeyHex + "\"\n  }\n}");
  EXPECT_EQ(mode_of(links_path(home.path())), 0600u);
  EXPECT_EQ(load_links(home.path()), links);
}

TEST(ShareLinks, CreatedLinkAddressCarriesTheStoredKey) {
  TempDir home;
  ScopedEnv env;
  // The pattern below allows a single slash before "l", so all three trailing slashes have to be
  // removed.
  env.set("KESTROVE_PUBLIC_URL", "https://share.example.test///");
  // Taken before the call so that the expiry can be bounded from both sides. A clock tick during
  // creation then cannot fail the test.
  std::int64_t before = online::now_unix();
  auto url = create_link(home.path());
  ASSERT_TRUE(url) << url.error();
  std::smatch m;
  // A 32-byte key makes 43 characters: ten groups of three bytes give 40, and the two bytes left
  // give 3. The key stands after '#', in the fragment, which browsers do not send to the server.
  // The match results point into *url, so url must outlive m.
  ASSERT_TRUE(std::regex_match(
      *url, m,
      std::regex(R"(https://share\.example\.test/l/([A-Za-z0-9_-]{24})#([A-Za-z0-9_-]{43}))")))
      << *url;
  Links links = load_links(home.path());
  ASSERT_EQ(links.size(), 1u);
  const auto& [id, link] = *links.begin();
  EXPECT_EQ(id, m[1].str());
  auto key = hex32(link.key_hex);
  ASSERT_TRUE(key);
  // The table stores the key as hex and the address carries it as base64url, so it is decoded and
  // encoded again before comparing.
  EXPECT_EQ(base64url(*key), m[2].str());
  EXPECT_GE(link.expires_unix, before + 3600);
  EXPECT_LE(link.expires_unix, online::now_unix() + 3600);

  // An empty variable must still give an https base without a trailing slash, so that a path
  // starting with '/' can be appended to it.
  env.set("KESTROVE_PUBLIC_URL", "");
  EXPECT_EQ(public_base().rfind("https://", 0), 0u);
  EXPECT_NE(public_base().back(), '/');
}

TEST(ShareLinks, ParallelCreationsAllEndInTheTableAndRevokeEmptiesIt) {
  TempDir home;
  std::vector<std::string> urls(50);
  std::vector<std::thread> threads;
  // All threads add to the same table at once. If one creation could save over another's, fewer
  // than 50 entries would remain. Each thread writes only its own element of the presized vector,
  // so urls needs no lock, and i is captured by value because the loop goes on changing it.
  // Failures are stored as text and show up in the address check after the join.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    threads.emplace_back([&, i] {
      auto url = create_link(home.path());
      urls[i] = url ? *url : "error: " + url.error();
    });
  }
  for (auto& t : threads) t.join();
  Links links = load_links(home.path());
  EXPECT_EQ(links.size(), 50u);
  for (const auto& url : urls) {
    auto at = url.find("/l/");
    ASSERT_NE(at, std::string::npos) << url;
    // Skips the three characters of "/l/" and takes the 24 of the id.
    EXPECT_TRUE(links.count(url.substr(at + 3, 24))) << url;
  }
  ASSERT_TRUE(revoke_links(home.path()));
  // Revoking leaves an empty object in place and does not remove the file.
  EXPECT_EQ(read_file(links_path(home.path())), "{}");
  EXPECT_EQ(mode_of(links_path(home.path())), 0600u);
  EXPECT_TRUE(load_links(home.path()).empty());
}

TEST(ShareLinks, EnvelopeDecryptsInNodeWebCrypto) {
  TempDir dir;
  auto key = random_bytes(32);
  ASSERT_TRUE(key);
  const std::string key_hex = kestrove_core::signed_::encode_hex(*key);
  const std::string plaintext = R"({"sessions":[{"summary":"caf\u00e9 \u2713"}],"n":1})";
  auto envelope = encrypt_for(key_hex, plaintext);
  ASSERT_TRUE(envelope) << envelope.error();
  ASSERT_EQ(envelope->size(), 3u);
  // In alphabetical order "ct" would come first, so this holds only while the envelope keeps its
  // insertion order.
  EXPECT_EQ(envelope->begin().key(), "v");
  EXPECT_EQ((*envelope)["v"], 1);
  const std::string iv = (*envelope)["iv"].get<std::string>();
  const std::string ct = (*envelope)["ct"].get<std::string>();
  // 16 base64url characters are 12 bytes, the usual nonce size for AES-GCM.
  EXPECT_EQ(iv.size(), 16u);
  // GCM ciphertext is as long as the plaintext, and the 16-byte tag follows it in the same buffer,
  // which is the layout that WebCrypto's decrypt expects.
  EXPECT_EQ(ct.size(), base64url(std::string(plaintext.size() + 16, 'x')).size());
  // A fresh nonce every time.
  EXPECT_NE((*encrypt_for(key_hex, plaintext))["iv"], iv);

  write_file(dir / "envelope.json", kestrove_core::json::to_compact(*envelope));
  // The script takes the envelope's path and the base64url key as arguments and writes the raw
  // plaintext to stdout. The .mjs ending makes it a module, which its top-level await needs. The
  // test needs a `node` on the path that has a global `crypto`.
  write_file(
      dir / "decrypt.mjs",
      "import { readFileSync } from 'node:fs';\n"
      "const env = JSON.parse(readFileSync(process.argv[2], 'utf8'));\n"
      "const raw = Buffer.from(process.argv[3], 'base64url');\n"
      "const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);\n"
      "const pt = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: Buffer.from(env.iv, "
      "'base64url') },\n"
      "  key, Buffer.from(env.ct, 'base64url'));\n"
      "process.stdout.write(Buffer.from(pt));\n");
  auto run = kestrove_platform::run_capture(
      {"node", dir / "decrypt.mjs", dir / "envelope.json", base64url(*key)});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 0) << run->err;
  EXPECT_EQ(run->out, plaintext);

  // A wrong key must not decrypt.
  std::string other = *key;
  // Flipping one bit always gives a different key. The tag check then fails, decrypt rejects, and
  // the uncaught rejection ends Node.js with a non-zero status.
  other[0] = static_cast<char>(other[0] ^ 1);
  auto wrong = kestrove_platform::run_capture(
      {"node", dir / "decrypt.mjs", dir / "envelope.json", base64url(other)});
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->exit_status, 0);
}

// The unequal cases cover a shorter prefix, a difference in only the last byte, one in only the
// first byte, and an empty string.
TEST(ShareLinks, SecretComparison) {
  const std::string token(48, 'c');
  EXPECT_TRUE(same_secret(token, token));
  EXPECT_FALSE(same_secret(token, std::string(47, 'c')));
  EXPECT_FALSE(same_secret(token, std::string(47, 'c') + "d"));
  EXPECT_FALSE(same_secret(token, "d" + std::string(47, 'c')));
  EXPECT_FALSE(same_secret(token, ""));
}

TEST(DashboardToken, MadePrivateReusedAndNeverWrittenThroughALink) {
  TempDir home;
  const std::string path = online::config_dir(home.path()) + "/dashboard-token";
  auto token = prepare_token(home.path());
  ASSERT_TRUE(token) << token.error();
  // The token is 48 lowercase hex digits, and the file holds exactly those, without a newline.
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{48}")));
  EXPECT_EQ(read_file(path), *token);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(prepare_token(home.path()), token);

  // A kept token is trimmed; one of 31 bytes or fewer is replaced.
  write_file(path, "  " + std::string(32, 't') + "\n");
  ::chmod(path.c_str(), 0644);
  // 32 characters is the shortest token kept here; the 31 written next lead to a new one of 48.
  EXPECT_EQ(prepare_token(home.path()), std::string(32, 't'));
  EXPECT_EQ(mode_of(path), 0600u) << "a reused token is narrowed";
  write_file(path, std::string(31, 't'));
  ::chmod(path.c_str(), 0644);
  auto fresh = prepare_token(home.path());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 48u);
  EXPECT_EQ(read_file(path), *fresh);
  EXPECT_EQ(mode_of(path), 0600u);

  // A link to a token-like file is not kept: the file it names is left as it is.
  write_file(home / "elsewhere", std::string(40, 'e'));
  ::chmod((home / "elsewhere").c_str(), 0644);
  std::filesystem::remove(path);
  // The 40 characters in the other file are long enough to be kept as a token, so getting a
  // different one shows that the link was not followed. The mode 0644 shows that no chmod went
  // through it either.
  std::filesystem::create_symlink(home / "elsewhere", path);
  auto own = prepare_token(home.path());
  ASSERT_TRUE(own) << own.error();
  EXPECT_NE(*own, std::string(40, 'e'));
  EXPECT_EQ(mode_of(home / "elsewhere"), 0644u);
  EXPECT_FALSE(std::filesystem::is_symlink(path));

  // A planted link is replaced, and the file it names is never created.
  std::filesystem::remove(path);
  // This link has no target yet, so an ordinary create through it would make the file "victim".
  std::filesystem::create_symlink(home / "victim", path);
  auto replaced = prepare_token(home.path());
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(std::filesystem::exists(home / "victim"));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_file(path), *replaced);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(DashboardCommand, LinkAndRevokeFromTheCommandLine) {
  TempDir home;
  auto link = undo::testing::run_program(home, home.path().c_str(), "dashboard --link --json");
  EXPECT_EQ(link.code, 0) << link.err;
  EXPECT_TRUE(std::regex_match(
      link.out,
      std::regex(
          R"(\{"url":"https://[^"]+/l/[A-Za-z0-9_-]{24}#[A-Za-z0-9_-]{43}","expires_in_seconds":3600\}\n)")))
      << link.out;
  auto text = undo::testing::run_program(home, home.path().c_str(), "dashboard --link");
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_TRUE(std::regex_match(
      text.out,
      std::regex("Read-only link, valid for 1 hour \\(don't share "
                 "it\\):\nhttps://\\S+/l/\\S+\n"
                 "It opens only once the share host is set up on this computer: run `kestrove "
                 "tunnel setup` first.\n"
                 "Revoke all links: kestrove dashboard --revoke\n")))
      << text.out;
  // Both runs above, JSON and text, added a link of their own to the table under the same home.
  EXPECT_EQ(load_links(home.path()).size(), 2u);

  // --revoke wins over the other two flags: the answer is the plain sentence, not JSON, and no new
  // link is made.
  auto revoke =
      undo::testing::run_program(home, home.path().c_str(), "dashboard --revoke --link --json");
  EXPECT_EQ(revoke.code, 0) << revoke.err;
  EXPECT_EQ(revoke.out, "All share links are revoked.\n");
  EXPECT_EQ(read_file(links_path(home.path())), "{}");

  // The null argument stands for a run without HOME, which must end with status 1.
  auto no_home = undo::testing::run_program(home, nullptr, "dashboard --link");
  EXPECT_EQ(no_home.code, 1);
  EXPECT_EQ(no_home.err, "error: HOME is not set\n");
}

}  // namespace
}  // namespace kestrove::dashboard
