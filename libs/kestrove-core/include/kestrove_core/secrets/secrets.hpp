#pragma once

// Finds credentials and other secrets in a text and replaces them by markers naming the kind.
// Everything the system stores or shows that may carry an agent's data goes through `redact`.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/regex/regex.hpp"

namespace kestrove_core::secrets {

enum class SecretKind {
  AwsAccessKeyId,
  PemPrivateKey,
  GithubToken,
  SkApiKey,
  SlackToken,
  StripeLiveKey,
  GoogleApiKey,
  Jwt,
  HighEntropyToken,
  GitlabToken,
  TwilioApiKey,
  PuttyPrivateKey,
  AwsSecretAccessKey,
  AzureAccountKey,
  UrlPassword,
  SecretAssignment,
  EncodedSecret,
};

inline constexpr std::array<std::string_view, 17> kSecretKindLabels = {
    "aws_access_key_id", "pem_private_key",   "github_token",          "sk_api_key",
    "slack_token",       "stripe_live_key",   "google_api_key",        "jwt",
    "high_entropy_token", "gitlab_token",     "twilio_api_key",        "putty_private_key",
    "aws_secret_access_key", "azure_account_key", "url_password",      "secret_assignment",
    "encoded_secret",
};

// The text that stands inside the redaction marker.
std::string_view label(SecretKind kind);

struct SecretMatch {
  SecretKind kind;
  std::size_t start = 0;  // byte offsets into the scanned text
  std::size_t end = 0;
  std::string_view text;  // a view into the scanned text
  // Bits per character; only for high-entropy tokens.
  std::optional<double> entropy;
};

// One pattern detector: its kind and its compiled pattern.
struct Detector {
  SecretKind kind;
  regex::Regex regex;
};

// The pattern detectors, one per kind from aws_access_key_id to jwt and then gitlab_token and
// twilio_api_key. Each compiled once per process on first use.
const std::vector<Detector>& detectors();

// The findings in `text`: ordered by start, never overlapping. A private key (PEM, OpenSSH, PGP
// or PuTTY) is one finding from its first line to its last, or to the end of the text when its
// end is missing; a base64 blob that decodes to a private key or to a text holding a secret is
// one finding; an assignment to a secret-named key (`API_KEY='…'`, `"password": "…"`) and the
// password of a URL's credentials are findings of their value alone.
std::vector<SecretMatch> detect(std::string_view text);

// `text` with every finding replaced by "[REDACTED:<label>]".
std::string redact(std::string_view text);

// Keeps, in the given order of preference, each finding that starts at or after the end of the
// last one kept.
std::vector<SecretMatch> non_overlapping(const std::vector<SecretMatch>& findings);

// Shannon entropy of the bytes of `text` in bits per byte; 0.0 for the empty text.
double shannon_entropy(std::string_view text);

}  // namespace kestrove_core::secrets
