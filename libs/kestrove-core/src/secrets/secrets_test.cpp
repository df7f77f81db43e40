#include "kestrove_core/secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "secrets/detect_reference.hpp"
#include "kestrove_platform/testing/cpu_clock.hpp"

namespace kestrove_core::secrets {
namespace {

// A 40-character token of 40 distinct characters: entropy log2(40) ≈ 5.32.
const std::string kRandom40 = "q7Xz9LkP2mVb4RtY8wNc3HsJ6gFd1AeK5uZo0TiQ";
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

struct Found {
  std::string kind;
  std::string text;
  bool operator==(const Found&) const = default;
};

std::vector<Found> found(std::string_view text) {
  std::vector<Found> out;
  for (const SecretMatch& m : detect(text))
    out.push_back({std::string(label(m.kind)), std::string(m.text)});
  return out;
}

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.kind << ":" << f.text; }

TEST(Secrets, EachKindIsFoundInContext) {
  struct Row {
    const char* kind;
    std::string token;
  };
  const std::string alnum36 = "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
  const std::vector<Row> rows = {
      {"aws_access_key_id", "AKIAIOSFODNN7EXAMPLE"},
      {"aws_access_key_id", "ASIAY34FZKBOKMUTVV7A"},
      {"pem_private_key", "-----BEGIN PRIVATE KEY-----"},
      {"pem_private_key", "-----BEGIN RSA PRIVATE KEY-----"},
      {"pem_private_key", "-----BEGIN EC PRIVATE KEY-----"},
      {"pem_private_key", "-----BEGIN DSA PRIVATE KEY-----"},
      {"pem_private_key", "-----BEGIN OPENSSH PRIVATE KEY-----"},
      {"pem_private_key", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
      {"github_token", "ghp_" + alnum36},
      {"github_token", "gho_" + alnum36},
      {"github_token", "ghu_" + alnum36},
      {"github_token", "ghs_" + alnum36},
      {"github_token", "ghr_" + alnum36 + "xyz"},
      {"github_token", "ghp_" + repeat("Ab9", 85)},  // 255 characters, the longest allowed
      {"github_token", "github_pat_11ABCDEFG0_abcdefghijklmnopqrstu"},
      {"sk_api_key", "sk-abcdefghij0123456789"},
      {"sk_api_key", "sk-proj-Ab_Cd-Ef0123456789xyz"},
      {"sk_api_key", "sk-ant-api03-AbCdEfGhIjKlMnOpQrSt-_9"},
      {"slack_token", "xoxb-1234567890-abcdefGHIJ"},
      {"slack_token", "xoxp-0123456789"},
      {"slack_token", "xoxs-abc-def-ghi-jkl"},
      {"stripe_live_key", "sk_live_4eC39HqLyjWDarjtT1zdp7dc"},
      {"google_api_key", "AIzaSyA-1234567890abcdefghijklmnopqrs_t"},
      {"jwt", kJwt},
      {"gitlab_token", "glpat-Ab12Cd34Ef56Gh78Ij90"},
      {"twilio_api_key", "SK0123456789abcdef0123456789ABCDEF"},
  };
  for (const Row& row : rows) {
    for (const std::string& text : {row.token, "token: " + row.token + "\n",
                                    "\"" + row.token + "\",", "(" + row.token + ")"}) {
      // A key block without its end line runs to the end of the text.
      const std::string whole = std::string_view(row.kind) == "pem_private_key"
                                    ? text.substr(text.find(row.token))
                                    : row.token;
      std::vector<Found> want = {{row.kind, whole}};
      EXPECT_EQ(found(text), want) << text;
      std::string redacted = redact(text);
      std::string marker = std::string("[REDACTED:") + row.kind + "]";
      EXPECT_NE(redacted.find(marker), std::string::npos) << text;
      EXPECT_EQ(redacted.find(row.token), std::string::npos) << text;
    }
  }
}

TEST(Secrets, NearMissesAreNotFound) {
  const std::string alnum36 = "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
  struct Row {
    const char* name;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"aws body too short", "key AKIAIOSFODNN7EXAMP done"},
      {"aws body 17", "key AKIAIOSFODNN7EXAMPLEX done"},
      {"aws lower case", "key AKIAiosfodnn7example done"},
      {"aws other prefix", "key AKIBIOSFODNN7EXAMPLE done"},
      {"aws glued before", "xAKIAIOSFODNN7EXAMPLE"},
      {"pem public key", "-----BEGIN PUBLIC KEY-----"},
      {"pem certificate", "-----BEGIN CERTIFICATE-----"},
      {"pem lower case", "-----begin private key-----"},
      {"github body 35", "ghp_" + std::string(35, 'a')},
      {"github wrong letter", "ghx_" + std::string(36, 'a')},
      {"github too long", "ghp_" + repeat("a", 256)},
      {"github pat body 29", "github_pat_" + std::string(29, 'b')},
      {"sk body 19", "sk-abcdefghij012345678"},
      {"sk glued after letter", "mysk-abcdefghij0123456789"},
      {"slack body 9", "xoxb-123456789"},
      {"slack wrong type", "xoxz-1234567890"},
      {"stripe test key", "sk_test_4eC39HqLyjWDarjt"},
      {"stripe after digit", "1sk_live_4eC39HqLyjWDarjt"},
      {"google body 34", "AIza" + std::string(34, 'x')},
      {"jwt second segment not an object", "eyJhbGciOiJIUzI1NiJ9.abcdefgh.dozjgNryP4J3"},
      {"jwt short signature", "eyJhbGciOi.eyJzdWIiOi.abcdefg"},
      {"plain prose", "The quick brown fox jumps over the lazy dog. Nothing to see here."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(found(row.text), std::vector<Found>{}) << row.name;
    EXPECT_EQ(redact(row.text), row.text) << row.name;
  }
}

// Kinds and the places they hide in, each redacted whole, next to look-alikes that stay.
TEST(Secrets, SecretsAreRemovedWholeWhereverTheyStand) {
  const std::string rsa_body =
      "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
      "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n"
      "LxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/VDL5AaWTg0nLVkjRo\n";
  struct Row {
    const char* name;
    std::string text;
    std::string redacted;
  };
  const std::vector<Row> rows = {
      {"rsa block", "a\n-----BEGIN RSA PRIVATE KEY-----\n" + rsa_body +
                        "-----END RSA PRIVATE KEY-----\nb",
       "a\n[REDACTED:pem_private_key]\nb"},
      {"pkcs8 block glued", "x-----BEGIN PRIVATE KEY-----MIIEvQ\n-----END PRIVATE KEY-----y",
       "x[REDACTED:pem_private_key]y"},
      {"openssh block without its end",
       "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nmore\n",
       "key:\n[REDACTED:pem_private_key]"},
      {"pgp block",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0\n=abcd\n-----END PGP PRIVATE KEY "
       "BLOCK-----\n",
       "[REDACTED:pem_private_key]\n"},
      {"block in escaped json",
       R"({"text":"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI\n-----END EC PRIVATE KEY-----\n"})",
       R"({"text":"[REDACTED:pem_private_key]\n"})"},
      {"putty key", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nPrivate-Lines: 1\n"
                    "AAAAIFz\nPrivate-MAC: 0a1b2c3d4e5f\ndone",
       "[REDACTED:putty_private_key]\ndone"},
      {"der key in base64", R"({"blob":"MC4CAQAwBQYDK2VwBCIEICyi+HYnP2ybJnHaeqSCH7zUD5TNhq9V3Zjg6njuO/CU"})",
       R"({"blob":"[REDACTED:encoded_secret]"})"},
      {"pem text in base64",
       "client-key-data: LS0tLS1CRUdJTiBFQyBQUklWQVRFIEtFWS0tLS0tCk1IY0NBUUVFSUlyWVNTTlFGYUEySHdm"
       "MWR1UlN4S3RMWVg1Q0IwNGZTZVE2dEYxYVkvUHVvQW9HQ0NxR1NNNDkKLS0tLS1FTkQgRUMgUFJJVkFURSBLRVkt"
       "LS0tLQo=\n",
       "client-key-data: [REDACTED:encoded_secret]\n"},
      {"aws secret in ini", "[default]\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n",
       "[default]\naws_secret_access_key = [REDACTED:aws_secret_access_key]\n"},
      {"azure connection string",
       "AccountName=acct;AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/"
       "K1SZFPTOtr/KBHBeksoGMGw==;EndpointSuffix=core.windows.net",
       "AccountName=acct;AccountKey=[REDACTED:azure_account_key];EndpointSuffix=core.windows.net"},
      {"url credentials", "DATABASE_URL=postgres://admin:S3cr3t-Passw0rd!@db.internal:5432/app",
       "DATABASE_URL=postgres://admin:[REDACTED:url_password]@db.internal:5432/app"},
      {"api key in grep output", "src/config.py:12:API_KEY='3f9a0c7e2b1d4a6f8e0c'\n",
       "src/config.py:12:API_KEY='[REDACTED:secret_assignment]'\n"},
      {"40-hex token", "github_token: 0123456789abcdef0123456789abcdef01234567\n",
       "github_token: [REDACTED:secret_assignment]\n"},
      {"json password member", R"({"password": "hunter2-Correct7"})",
       R"({"password": "[REDACTED:secret_assignment]"})"},
      {"token as a member name", R"({"ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8":1})",
       R"({"[REDACTED:github_token]":1})"},
      {"token after an escape", "https://x.test/?token%3Dghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8",
       "https://x.test/?token%3D[REDACTED:github_token]"},
      {"token after a word character", "KEY_AKIAIOSFODNN7EXAMPLE",
       "KEY_[REDACTED:aws_access_key_id]"},
      // Harmless neighbours.
      {"git log", "commit 9fceb02d0ae598e95dc970b74767f19372d61af8\nAuthor: A <a@b.c>\n", ""},
      {"uuid", "id: 550e8400-e29b-41d4-a716-446655440000", ""},
      {"pem public key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA+OWpjX6/E55WGSLRhfK0kv0+/8NoL5nQqM8/WFFIBoA=\n-----END PUBLIC KEY-----\n", ""},
      {"ssh public key",
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me\n", ""},
      {"password reference", "password: ${DB_PASSWORD}, token=$TOKEN, secret: changeme", ""},
      {"url without password", "https://user@example.com/a https://[::1]:8080/x", ""},
      {"comparison", "if token == expected_value_here:", ""},
  };
  for (const Row& row : rows) {
    const std::string want = row.redacted.empty() ? row.text : row.redacted;
    EXPECT_EQ(redact(row.text), want) << row.name;
    EXPECT_TRUE(reference::same_findings(detect(row.text), reference::detect(row.text)))
        << row.name;
  }
}

TEST(Secrets, GenericRule) {
  struct Row {
    const char* name;
    std::string text;
    bool reported;
  };
  const std::vector<Row> rows = {
      {"plain words around", "the value " + kRandom40 + " is set", true},
      {"at text edges", kRandom40, true},
      {"extension after", "blob " + kRandom40 + " saved to out.JSON later", false},
      {"extension before", "see notes.md then " + kRandom40, false},
      {"extension glued to the token", ".yml" + kRandom40, false},
      {"slash inside", "v " + kRandom40.substr(0, 20) + "/" + kRandom40.substr(20) + " x", false},
      {"slash within 64 before", "/ " + std::string(60, ' ') + kRandom40, false},
      {"slash just past 64 before", "/" + std::string(64, ' ') + kRandom40, true},
      {"backslash after", kRandom40 + " C:\\dir", false},
      {"tilde after", kRandom40 + " in ~ home", false},
      {"low variety", "v " + std::string(40, 'a') + " x", false},
      {"31 characters", "v " + kRandom40.substr(0, 31) + " x", false},
      {"32 characters of entropy 5", "v " + kRandom40.substr(0, 32) + " x", true},
  };
  for (const Row& row : rows) {
    auto got = detect(row.text);
    EXPECT_EQ(got.size(), row.reported ? 1u : 0u) << row.name;
    if (row.reported && got.size() == 1) {
      EXPECT_EQ(got[0].kind, SecretKind::HighEntropyToken) << row.name;
      ASSERT_TRUE(got[0].entropy.has_value());
      EXPECT_GE(*got[0].entropy, 4.0);
    }
  }
}

TEST(Secrets, CandidateOverlappingAPatternFindingIsDropped) {
  // "+" ends the AWS key for the boundary test but continues the generic run.
  std::string text = "k AKIAIOSFODNN7EXAMPLE+" + kRandom40 + " end";
  std::vector<Found> want = {{"aws_access_key_id", "AKIAIOSFODNN7EXAMPLE"}};
  EXPECT_EQ(found(text), want);
}

TEST(Secrets, OverlongGithubRunIsJudgedByTheGenericRule) {
  std::string body = repeat(kRandom40, 7);  // 280 characters, entropy > 4
  std::string text = "t ghp_" + body + " x";
  auto got = detect(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, SecretKind::HighEntropyToken);
  EXPECT_EQ(got[0].text, "ghp_" + body);
}

TEST(Secrets, RedactionKeepsTheTextBetweenFindings) {
  std::string text = "auth " + kJwt + " then " + kRandom40 + " done \xE2\x9C\x93";
  EXPECT_EQ(redact(text),
            "auth [REDACTED:jwt] then [REDACTED:high_entropy_token] done \xE2\x9C\x93");
  auto got = detect(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].start, 5u);
  EXPECT_EQ(got[0].end, 5 + kJwt.size());
  EXPECT_FALSE(got[0].entropy.has_value());
  EXPECT_EQ(redact(""), "");
  EXPECT_TRUE(detect("").empty());
}

// A large text met again is not scanned again, yet its findings always point into the text
// that was passed; a text that differs, even in its last byte, is scanned.
TEST(Secrets, LargeTextsScannedAgainGiveTheirOwnFindings) {
  const std::string filler(100 * 1024, 'a');
  const std::string first = filler + " AKIAIOSFODNN7EXAMPLE";
  const std::string same = first;
  std::string other = first;
  other.back() = '!';
  ASSERT_EQ(detect(first).size(), 1u);
  const auto again = detect(same);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].text.data(), same.data() + filler.size() + 1);
  EXPECT_EQ(redact(same), filler + " [REDACTED:aws_access_key_id]");
  EXPECT_TRUE(detect(other).empty());
  EXPECT_EQ(detect(first).size(), 1u);
}

TEST(Secrets, NonOverlappingKeepsPreferredOrder) {
  std::string_view t = "0123456789";
  std::vector<SecretMatch> in = {
      {SecretKind::Jwt, 0, 5, t.substr(0, 5), {}},
      {SecretKind::SkApiKey, 0, 3, t.substr(0, 3), {}},
      {SecretKind::SlackToken, 4, 6, t.substr(4, 2), {}},
      {SecretKind::GithubToken, 5, 8, t.substr(5, 3), {}},
  };
  auto out = non_overlapping(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, SecretKind::Jwt);
  EXPECT_EQ(out[1].kind, SecretKind::GithubToken);
  EXPECT_TRUE(non_overlapping({}).empty());
}

TEST(Secrets, ShannonEntropy) {
  EXPECT_DOUBLE_EQ(shannon_entropy(""), 0.0);
  EXPECT_DOUBLE_EQ(shannon_entropy("aaaa"), 0.0);
  EXPECT_DOUBLE_EQ(shannon_entropy("ab"), 1.0);
  EXPECT_DOUBLE_EQ(shannon_entropy("abcdefgh"), 3.0);
  // Bytes, not characters: é is two distinct bytes.
  EXPECT_DOUBLE_EQ(shannon_entropy("\xC3\xA9"), 1.0);
}

TEST(Secrets, InvalidUtf8AndWindowEdgesInsideCharacters) {
  // The window's left edge (64 bytes before the token) falls inside the euro sign.
  std::string text = std::string(63, ' ') + "\xE2\x82\xAC" + std::string(62, ' ') + kRandom40 +
                     " \xFF\xFE " + "AKIAIOSFODNN7EXAMPLE";
  auto got = detect(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, SecretKind::HighEntropyToken);
  EXPECT_EQ(got[1].kind, SecretKind::AwsAccessKeyId);
}

// Texts stitched from prefixes, near-misses, separators and random runs; the fast scanner must
// agree exactly with the literal reading of the rules.
TEST(Secrets, AgreesWithTheReferenceScanner) {
  const std::vector<std::string> pieces = {"eyJ",         "eyJabcde.", "eyJhbGciOi.",
                                           "AKIA",        "ASIA",      "AIza",
                                           "sk-",         "sk-proj-",  "sk-ant-api03-",
                                           "sk_live_",    "xoxb-",     "xoxq-",
                                           "ghp_",        "gho_",      "github_pat_",
                                           "-----BEGIN ", "-----",     "PRIVATE KEY-----",
                                           "RSA ",        ".",         "/",
                                           "\\",          "~",         ".json",
                                           ".JSON",       ".md",       " ",
                                           "\n",          "_",         "-",
                                           "+",           "=",         "\xC3\xA9",
                                           "\xFF",        kRandom40,   "AKIAIOSFODNN7EXAMPLE",
                                           kJwt,          "glpat-",    "SK0123456789abcdef",
                                           "%3D",         "KEY_",      "-----END ",
                                           "password=",   "://u:",     "@"};
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 rng(20261216);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int count = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < count; ++i) {
      if (rng() % 3 == 0) {
        int len = std::uniform_int_distribution<int>(1, 48)(rng);
        int variety = std::uniform_int_distribution<int>(1, 62)(rng);
        for (int k = 0; k < len; ++k) text += alphabet[rng() % variety];
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    auto fast = detect(text);
    auto slow = reference::detect(text);
    ASSERT_TRUE(reference::same_findings(fast, slow)) << "text: " << text;
  }
}

TEST(Secrets, AdversarialMegabyteTextsFinishQuickly) {
  const std::size_t mib = 1 << 20;
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"one letter", std::string(mib, 'a')},
      {"jwt openings", repeat("eyJ", mib / 3)},
      {"jwt near misses", repeat("eyJabcdef.eyJ", mib / 13)},
      {"github prefixes", repeat("ghp_", mib / 4)},
      {"sk prefixes", repeat("sk-", mib / 3)},
      {"slack prefixes", repeat("xoxb-", mib / 5)},
      {"pem openings", repeat("-----BEGIN ", mib / 11)},
      {"aws prefixes", repeat("AKIA", mib / 4)},
      {"dots and extensions", repeat(".json", mib / 5)},
      {"random run", repeat(kRandom40, mib / 40)},
      {"short runs", repeat(kRandom40.substr(0, 31) + ".", mib / 32)},
  };
  using Cpu = kestrove_platform::testing::ProcessCpuClock;
  for (const auto& [name, text] : texts) {
    auto begin = Cpu::now();
    std::string out = redact(text);
    auto took = Cpu::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(2)) << name;
    EXPECT_FALSE(out.empty()) << name;
  }
}

}  // namespace
}  // namespace kestrove_core::secrets
