#include "kestrove_core/secrets/secrets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "secrets/stages.hpp"

namespace kestrove_core::secrets {

namespace {

// Every pattern begins with one of its literals, so a detector is only tried where one of them
// occurs: the literal test is the cheap pre-filter, the compiled pattern the expensive check.
struct DetectorSpec {
  SecretKind kind;
  const char* pattern;
  std::array<std::string_view, 2> literals;
};

constexpr std::array<DetectorSpec, 10> kSpecs = {{
    {SecretKind::AwsAccessKeyId, "(?:AKIA|ASIA)[A-Z0-9]{16}", {"AKIA", "ASIA"}},
    {SecretKind::PemPrivateKey,
     "-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH|ENCRYPTED|PGP|SSH2 ENCRYPTED) )?PRIVATE KEY"
     "(?: BLOCK)?-----",
     {"-----BEGIN ", ""}},
    {SecretKind::GithubToken,
     "gh[pousr]_[A-Za-z0-9]{36,255}|github_pat_[A-Za-z0-9_]{30,255}",
     {"gh", "github_pat_"}},
    {SecretKind::SkApiKey, "sk-(?:proj-|ant-api[0-9]{2}-)?[A-Za-z0-9_-]{20,}", {"sk-", ""}},
    {SecretKind::SlackToken, "xox[baprs]-[A-Za-z0-9-]{10,}", {"xox", ""}},
    {SecretKind::StripeLiveKey, "sk_live_[A-Za-z0-9]{16,}", {"sk_live_", ""}},
    {SecretKind::GoogleApiKey, "AIza[A-Za-z0-9_-]{35}", {"AIza", ""}},
    {SecretKind::Jwt,
     "eyJ[A-Za-z0-9_-]{5,}\\.eyJ[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{8,}",
     {"eyJ", ""}},
    {SecretKind::GitlabToken, "glpat-[A-Za-z0-9_-]{20,}", {"glpat-", ""}},
    {SecretKind::TwilioApiKey, "SK[0-9a-fA-F]{32}", {"SK", ""}},
}};

constexpr std::size_t kGenericMinLength = 32;
constexpr std::size_t kWindowMargin = 64;
constexpr double kMinEntropy = 4.0;
constexpr std::array<std::string_view, 15> kFileExtensions = {
    ".dmg", ".app",   ".pkg", ".zip", ".png", ".icns", ".json",  ".yaml",
    ".yml", ".swift", ".rs",  ".md",  ".txt", ".log",  ".dylib",
};

// Lookup tables of the two scans: `in_run` marks the generic token alphabet [A-Za-z0-9+/=_-];
// `anchor_pairs` is a bit per two-byte sequence that opens some detector literal, and
// `detectors_by_byte` tells which detectors (bit i = detector i) have a literal starting with
// a given byte.
struct Tables {
  std::array<bool, 256> in_run{};
  std::array<std::uint64_t, 65536 / 64> anchor_pairs{};
  std::array<std::uint16_t, 256> detectors_by_byte{};
};

constexpr std::uint16_t pair_of(unsigned char first, unsigned char second) {
  return static_cast<std::uint16_t>(first | (second << 8));
}

constexpr Tables make_tables() {
  Tables t;
  for (int c = 0; c < 256; ++c) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    t.in_run[c] = alnum || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
  }
  for (std::size_t d = 0; d < kSpecs.size(); ++d) {
    for (std::string_view lit : kSpecs[d].literals) {
      if (lit.empty()) continue;
      auto first = static_cast<unsigned char>(lit[0]);
      std::uint16_t pair = pair_of(first, static_cast<unsigned char>(lit[1]));
      t.anchor_pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
      t.detectors_by_byte[first] |= static_cast<std::uint16_t>(1u << d);
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

[[noreturn]] void build_fault(const char* what, const regex::RegexError& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.to_string().c_str());
  std::abort();
}

bool is_token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool literal_at(std::string_view text, std::size_t i, const DetectorSpec& spec) {
  // Every literal has at least two bytes and the first one is known to match; testing the
  // second inline spares a library call at most positions.
  for (std::string_view lit : spec.literals) {
    if (!lit.empty() && text.size() - i >= lit.size() && text[i + 1] == lit[1] &&
        std::memcmp(text.data() + i + 2, lit.data() + 2, lit.size() - 2) == 0) {
      return true;
    }
  }
  return false;
}

// The context window tests of a generic candidate: no path characters nearby and no file
// extension mentioned. The candidate itself holds neither "." nor "\" nor "~", so only the
// margins need looking at for those; "/" may sit inside it.
bool window_allows(std::string_view text, std::size_t s, std::size_t e) {
  std::size_t lo = s > kWindowMargin ? s - kWindowMargin : 0;
  std::size_t hi = std::min(text.size(), e + kWindowMargin);
  std::string_view window = text.substr(lo, hi - lo);
  // One pass over the bytes: find_first_of calls memchr on the set for every byte, which shows
  // on a token of megabytes.
  if (std::any_of(window.begin(), window.end(),
                  [](char c) { return c == '/' || c == '\\' || c == '~'; })) {
    return false;
  }
  for (std::size_t dot = window.find('.'); dot != std::string_view::npos;
       dot = window.find('.', dot + 1)) {
    for (std::string_view ext : kFileExtensions) {
      if (window.size() - dot < ext.size()) continue;
      bool same = true;
      for (std::size_t k = 1; k < ext.size() && same; ++k) {
        auto c = static_cast<unsigned char>(window[dot + k]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        same = c == static_cast<unsigned char>(ext[k]);
      }
      if (same) return false;
    }
  }
  return true;
}

// After a JSON Web Token attempt at `i` fails, every later attempt that begins inside the same
// first segment fails too: its first segment ends at the same byte, and what must follow from
// there does not depend on where the token began. Skipping them keeps a long run of "eyJ"
// repeats linear instead of quadratic.
std::size_t jwt_retry_from(std::string_view text, std::size_t i) {
  std::size_t r = i + 3;
  while (r < text.size() && is_token_char(static_cast<unsigned char>(text[r]))) ++r;
  return r;
}

void sort_by_start(std::vector<SecretMatch>& v, bool longer_first) {
  std::stable_sort(v.begin(), v.end(), [longer_first](const SecretMatch& a, const SecretMatch& b) {
    if (a.start != b.start) return a.start < b.start;
    return longer_first && a.end > b.end;
  });
}

}  // namespace

std::string_view label(SecretKind kind) { return kSecretKindLabels[static_cast<int>(kind)]; }

// Each detector's pattern is compiled the first time a text holds one of its literals: most texts
// a process scans (one command, one tool call) hold none, and compiling them all up front was a
// noticeable part of a hook's start-up.
namespace {

const regex::Regex& detector_regex(std::size_t d) {
  static std::array<std::once_flag, kSpecs.size()> once;
  static std::array<std::optional<regex::Regex>, kSpecs.size()> compiled;
  std::call_once(once[d], [d] {
    // Byte mode: the classes are ASCII and the scanned text need not be valid UTF-8.
    auto re = regex::Regex::compile(kSpecs[d].pattern, {.utf = false});
    if (!re) build_fault("built-in secret regex is valid", re.error());
    compiled[d] = std::move(*re);
  });
  return *compiled[d];
}

}  // namespace

const std::vector<Detector>& detectors() {
  static const std::vector<Detector> list = [] {
    std::vector<Detector> out;
    out.reserve(kSpecs.size());
    for (std::size_t d = 0; d < kSpecs.size(); ++d) {
      out.push_back(Detector{kSpecs[d].kind, detector_regex(d)});
    }
    return out;
  }();
  return list;
}

double shannon_entropy(std::string_view text) {
  if (text.empty()) return 0.0;
  std::array<std::size_t, 256> counts{};
  for (char c : text) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(text.size());
  double h = 0.0;
  for (std::size_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h;
}

std::vector<SecretMatch> non_overlapping(const std::vector<SecretMatch>& findings) {
  std::vector<SecretMatch> kept;
  kept.reserve(findings.size());
  for (const SecretMatch& f : findings) {
    if (kept.empty() || f.start >= kept.back().end) kept.push_back(f);
  }
  return kept;
}

namespace {

struct Span {
  std::size_t start, end;
};

// The maximal runs of at least 32 bytes of the generic alphabet, left to right (what the
// candidate pattern finds). Any such run that begins in [i, i + 32) covers byte i + 31, so when
// that byte is outside the alphabet the scan jumps 32 bytes at once; each byte is looked at no
// more than twice.
std::vector<Span> generic_candidates(std::string_view text) {
  std::vector<Span> out;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Invariant: i is 0 or byte i - 1 is outside the alphabet.
  std::size_t i = 0;
  while (n - i >= kGenericMinLength) {
    std::size_t probe = i + kGenericMinLength - 1;
    if (!kTables.in_run[b[probe]]) {
      i = probe + 1;
      continue;
    }
    std::size_t start = probe;
    while (start > i && kTables.in_run[b[start - 1]]) --start;
    std::size_t end = probe + 1;
    while (end < n && kTables.in_run[b[end]]) ++end;
    if (end - start >= kGenericMinLength) out.push_back({start, end});
    if (end >= n) break;
    i = end + 1;
  }
  return out;
}

// The first position at or after `i` where a detector literal may begin, or `n`. Kept apart
// from the rest so the hot loop stays in registers.
std::size_t next_anchor(const unsigned char* b, std::size_t i, std::size_t n) {
  for (; i + 1 < n; ++i) {
    const std::uint16_t pair = pair_of(b[i], b[i + 1]);
    if ((kTables.anchor_pairs[pair / 64] >> (pair % 64)) & 1) return i;
  }
  return n;
}

std::vector<SecretMatch> scan(std::string_view text);
std::vector<SecretMatch> complete_at(std::string_view text, std::vector<SecretMatch> found,
                                     int depth);

}  // namespace

// One large text is often scanned several times in a row (the rule facts, the approval
// request, the audit entry's fields that repeat it), so the findings of this thread's last
// large text are kept; a shorter text is scanned again, which costs less than keeping it.
std::vector<SecretMatch> detect(std::string_view text) {
  constexpr std::size_t kRemembered = 64 * 1024;
  if (text.size() < kRemembered) return scan(text);
  struct Last {
    std::string text;
    std::vector<SecretMatch> found;
  };
  thread_local Last last;
  if (last.text != text) {
    last.text.assign(text);
    last.found = scan(last.text);
  }
  std::vector<SecretMatch> found = last.found;
  for (SecretMatch& f : found) f.text = text.substr(f.start, f.end - f.start);
  return found;
}

namespace {

// The pattern and generic stages.
std::vector<SecretMatch> scan_tokens(std::string_view text) {
  std::vector<SecretMatch> found;

  // Pattern stage: a detector is tried only where the first two bytes of one of its literals
  // sit. Each detector's own scan is non-overlapping, so it is not tried again before its last
  // match ended (`resume`), as a left-to-right scan over the whole text would do.
  std::array<std::size_t, kSpecs.size()> resume{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = next_anchor(bytes, 0, n); i < n; i = next_anchor(bytes, i + 1, n)) {
    for (unsigned mask = kTables.detectors_by_byte[bytes[i]]; mask != 0; mask &= mask - 1) {
      const int d = __builtin_ctz(mask);
      if (i < resume[d] || !literal_at(text, i, kSpecs[d])) continue;
      // The patterns are linear and anchored here; a limit error cannot happen in practice and
      // is treated like no match at this spot.
      auto m = detector_regex(d).find_at(text, i);
      if (!m || !m->has_value()) {
        if (kSpecs[d].kind == SecretKind::Jwt) resume[d] = jwt_retry_from(text, i);
        continue;
      }
      const regex::Match hit = **m;
      resume[d] = hit.end;
      if (kSpecs[d].kind != SecretKind::PemPrivateKey &&
          !detail::at_boundary(text, hit.start, hit.end)) {
        continue;
      }
      found.push_back({kSpecs[d].kind, hit.start, hit.end, hit.in(text), std::nullopt});
    }
  }
  const std::vector<Span> candidates = generic_candidates(text);

  if (found.empty() && candidates.empty()) return found;

  sort_by_start(found, /*longer_first=*/true);
  std::vector<SecretMatch> findings = non_overlapping(found);

  // Generic stage. Pattern findings are sorted and disjoint, so their ends rise too and one
  // cursor finds the first that could overlap each candidate.
  std::size_t cursor = 0;
  const std::size_t pattern_count = findings.size();
  for (const Span& c : candidates) {
    while (cursor < pattern_count && findings[cursor].end <= c.start) ++cursor;
    if (cursor < pattern_count && findings[cursor].start < c.end) continue;
    if (!window_allows(text, c.start, c.end)) continue;
    std::string_view token = text.substr(c.start, c.end - c.start);
    double h = shannon_entropy(token);
    if (token.size() >= kGenericMinLength && h >= kMinEntropy) {
      findings.push_back({SecretKind::HighEntropyToken, c.start, c.end, token, h});
    }
  }
  if (findings.size() == pattern_count) return findings;
  sort_by_start(findings, /*longer_first=*/false);
  return non_overlapping(findings);
}

std::vector<SecretMatch> scan(std::string_view text) {
  return complete_at(text, scan_tokens(text), 0);
}

}  // namespace


namespace detail {

namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool at_boundary(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && is_alnum(static_cast<unsigned char>(text[start - 1]))) {
    const bool escape = start >= 3 && text[start - 3] == '%' &&
                        is_hex(static_cast<unsigned char>(text[start - 2])) &&
                        is_hex(static_cast<unsigned char>(text[start - 1]));
    if (!escape) return false;
  }
  return end >= text.size() || !is_alnum(static_cast<unsigned char>(text[end]));
}

std::vector<SecretMatch> complete(std::string_view text, std::vector<SecretMatch> found) {
  return complete_at(text, std::move(found), 0);
}

}  // namespace detail

namespace {

constexpr std::size_t kPemIndex = 1;
// Blobs shorter than this are not decoded: too short to hold a key or a marker line.
constexpr std::size_t kMinBlob = 40;
// Encoded blobs inside decoded blobs are decoded once more, no deeper.
constexpr int kMaxBlobDepth = 2;
// Longest blob decoded: the longest message the proxy reads. A longer run is withheld whole
// only when its decoded start shows a key; the rest of it is not decoded.
constexpr std::size_t kMaxBlob = 16 * 1024 * 1024;

SecretMatch finding(std::string_view text, SecretKind kind, std::size_t start, std::size_t end) {
  return {kind, start, end, text.substr(start, end - start), std::nullopt};
}

// Where the line of a key block's last marker ends: after the "-----" that closes the END
// marker, or the end of the text when the block has no end.
std::size_t pem_block_end(std::string_view text, std::size_t from) {
  const std::size_t end_marker = text.find("-----END ", from);
  if (end_marker == std::string_view::npos) return text.size();
  const std::size_t close = text.find("-----", end_marker + 9);
  return close == std::string_view::npos ? text.size() : close + 5;
}

std::size_t putty_block_end(std::string_view text, std::size_t from) {
  const std::size_t mac = text.find("Private-MAC:", from);
  if (mac == std::string_view::npos) return text.size();
  std::size_t end = mac + 12;
  while (end < text.size() && text[end] == ' ') ++end;
  while (end < text.size() && detail::is_hex(static_cast<unsigned char>(text[end]))) ++end;
  return end;
}

// Every private-key block, from its opening line to its closing one.
void key_blocks(std::string_view text, std::vector<SecretMatch>& out) {
  for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos;) {
    auto m = detector_regex(kPemIndex).find_at(text, at);
    if (m && m->has_value()) {
      const std::size_t end = pem_block_end(text, (*m)->end);
      out.push_back(finding(text, SecretKind::PemPrivateKey, at, end));
      at = text.find("-----BEGIN ", end);
    } else {
      at = text.find("-----BEGIN ", at + 1);
    }
  }
  for (std::size_t at = text.find("PuTTY-User-Key-File-"); at != std::string_view::npos;) {
    const std::size_t end = putty_block_end(text, at);
    out.push_back(finding(text, SecretKind::PuttyPrivateKey, at, end));
    at = text.find("PuTTY-User-Key-File-", end);
  }
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The bytes of one base64 text (standard or URL alphabet, padding optional), or none when it
// is no such text: both alphabets mixed (as in a path like /a-b/c), "=" inside, or a length no
// encoder writes.
std::optional<std::string> base64_decode(std::string_view run) {
  while (!run.empty() && run.back() == '=') run.remove_suffix(1);
  const bool standard = run.find_first_of("+/") != std::string_view::npos;
  const bool url = run.find_first_of("-_") != std::string_view::npos;
  if ((standard && url) || run.find('=') != std::string_view::npos || run.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(run.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : run) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(c)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The opening of a private key in DER: a SEQUENCE whose first member is the INTEGER version 0
// or 1 (PKCS#1, PKCS#8, SEC 1 and DSA keys all begin so; certificates and public keys do not),
// or the binary form of an OpenSSH key.
bool binary_private_key(std::string_view d) {
  if (d.starts_with(std::string_view("openssh-key-v1\0", 15))) return true;
  if (d.size() < 8 || static_cast<unsigned char>(d[0]) != 0x30) return false;
  const auto length = static_cast<unsigned char>(d[1]);
  std::size_t i = 2;
  if (length >= 0x80) {
    const std::size_t n = length & 0x7F;
    if (n == 0 || n > 4) return false;
    i += n;
  }
  if (d.size() < i + 4) return false;
  const auto version = static_cast<unsigned char>(d[i + 2]);
  const auto next = static_cast<unsigned char>(d[i + 3]);
  return d[i] == 0x02 && d[i + 1] == 0x01 && (version == 0 || version == 1) &&
         (next == 0x02 || next == 0x30 || next == 0x04);
}

// Decoded text is scanned when it reads as text: no NUL and few control bytes.
bool reads_as_text(std::string_view d) {
  std::size_t control = 0;
  for (char ch : d) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return false;
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') ++control;
  }
  return control * 20 <= d.size();
}

bool decoded_holds_secret(std::string_view decoded, int depth) {
  if (binary_private_key(decoded)) return true;
  if (!reads_as_text(decoded)) return false;
  // A random-looking token inside an encoded text is no reason to withhold the whole of it.
  const std::vector<SecretMatch> inner = complete_at(decoded, scan_tokens(decoded), depth);
  return std::any_of(inner.begin(), inner.end(), [](const SecretMatch& f) {
    return f.kind != SecretKind::HighEntropyToken;
  });
}

// Runs of the base64 alphabets outside `taken` that decode to a key or to a text with a secret.
void encoded_blobs(std::string_view text, int depth, const std::vector<SecretMatch>& taken,
                   std::vector<SecretMatch>& out) {
  if (depth >= kMaxBlobDepth) return;
  std::size_t cursor = 0;
  for (const Span& run : generic_candidates(text)) {
    if (run.end - run.start < kMinBlob) continue;
    while (cursor < taken.size() && taken[cursor].end <= run.start) ++cursor;
    if (cursor < taken.size() && taken[cursor].start < run.end) continue;
    const std::size_t size = std::min(run.end - run.start, kMaxBlob) & ~std::size_t{3};
    auto decoded = base64_decode(text.substr(run.start, size));
    if (decoded && decoded_holds_secret(*decoded, depth + 1)) {
      out.push_back(finding(text, SecretKind::EncodedSecret, run.start, run.end));
    }
  }
}

// True when `name`, read case-blind and without "_", "-" and ".", ends with `suffix` (lower
// case). Most names differ in their last letter, so this is a compare or two.
bool name_ends_with(std::string_view name, std::string_view suffix) {
  std::size_t i = name.size();
  for (std::size_t j = suffix.size(); j > 0; --j) {
    while (i > 0 && (name[i - 1] == '_' || name[i - 1] == '-' || name[i - 1] == '.')) --i;
    if (i == 0) return false;
    char c = name[--i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[j - 1]) return false;
  }
  return true;
}

struct NamedKind {
  std::string_view suffix;
  SecretKind kind;
};
// Endings of key names (lower-cased, "_", "-" and "." removed) whose values are secrets; the
// first that fits gives the kind.
constexpr std::array<NamedKind, 17> kSecretNames = {{
    {"secretaccesskey", SecretKind::AwsSecretAccessKey},
    {"accountkey", SecretKind::AzureAccountKey},
    {"apikey", SecretKind::SecretAssignment},
    {"apitoken", SecretKind::SecretAssignment},
    {"secretkey", SecretKind::SecretAssignment},
    {"privatekey", SecretKind::SecretAssignment},
    {"accesskey", SecretKind::SecretAssignment},
    {"accesstoken", SecretKind::SecretAssignment},
    {"authtoken", SecretKind::SecretAssignment},
    {"authkey", SecretKind::SecretAssignment},
    {"masterkey", SecretKind::SecretAssignment},
    {"signingkey", SecretKind::SecretAssignment},
    {"sharedkey", SecretKind::SecretAssignment},
    {"token", SecretKind::SecretAssignment},
    {"secret", SecretKind::SecretAssignment},
    {"password", SecretKind::SecretAssignment},
    {"passwd", SecretKind::SecretAssignment},
}};

bool name_char(unsigned char c) { return detail::is_alnum(c) || c == '_' || c == '-' || c == '.'; }

bool value_char(unsigned char c) {
  return c > 0x20 && c != 0x7F && c != '"' && c != '\'' && c != '`' && c != ',' && c != ';' &&
         c != '&' && c != '|' && c != '<' && c != '>' && c != '(' && c != ')' && c != '{' &&
         c != '}' && c != '[' && c != ']' && c != '\\';
}

// The value of `name = value` or `"name": "value"` when the name is a secret's and the value
// looks like one (eight bytes or more, not a reference such as $VAR, some variety in it).
// Returns where a finding ends, or `sep` when there is none.
std::size_t assignment_at(std::string_view text, std::size_t sep, std::vector<SecretMatch>& out) {
  std::size_t q = sep;
  while (q > 0 && q + 2 > sep && text[q - 1] == ' ') --q;
  if (q > 0 && (text[q - 1] == '"' || text[q - 1] == '\'')) --q;
  if (q > 0 && text[q - 1] == '\\') --q;
  std::size_t ns = q;
  while (ns > 0 && q - ns < 64 && name_char(static_cast<unsigned char>(text[ns - 1]))) --ns;
  if (ns == q) return sep;
  const std::string_view name = text.substr(ns, q - ns);
  const NamedKind* named = nullptr;
  for (const NamedKind& n : kSecretNames) {
    if (name_ends_with(name, n.suffix)) {
      named = &n;
      break;
    }
  }
  if (named == nullptr) return sep;
  std::size_t v = sep + 1;
  if (v < text.size() && text[v] == '=') return sep;  // a comparison, not an assignment
  while (v < text.size() && v < sep + 4 && text[v] == ' ') ++v;
  if (v < text.size() && text[v] == '\\') ++v;
  if (v < text.size() && (text[v] == '"' || text[v] == '\'' || text[v] == '`')) ++v;
  std::size_t e = v;
  while (e < text.size() && e - v < 512 && value_char(static_cast<unsigned char>(text[e]))) ++e;
  const std::string_view value = text.substr(v, e - v);
  if (value.size() < 8 || value[0] == '$' || value[0] == '%') return sep;
  const bool varied = value.size() >= 16 || std::any_of(value.begin(), value.end(), [](char c) {
                        return !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z');
                      });
  if (!varied || shannon_entropy(value) < 2.5) return sep;
  out.push_back(finding(text, named->kind, v, e));
  return e;
}

void assignments(std::string_view text, std::vector<SecretMatch>& out) {
  // The next "=" and the next ":" are each looked for once per occurrence.
  const auto next = [text](char c, std::size_t from) {
    const void* hit = from < text.size()
                          ? std::memchr(text.data() + from, c, text.size() - from)
                          : nullptr;
    return hit == nullptr ? text.size() : static_cast<std::size_t>(
                                              static_cast<const char*>(hit) - text.data());
  };
  std::size_t eq = next('=', 0);
  std::size_t colon = next(':', 0);
  while (eq < text.size() || colon < text.size()) {
    const std::size_t i = std::min(eq, colon);
    // A value found is not searched again for separators of its own.
    const std::size_t after = i > 0 ? assignment_at(text, i, out) + 1 : i + 1;
    if (eq < after) eq = next('=', after);
    if (colon < after) colon = next(':', after);
  }
}

// The password in "scheme://user:password@host".
void url_passwords(std::string_view text, std::vector<SecretMatch>& out) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const std::size_t user = at + 3;
    std::size_t e = user;
    std::size_t colon = std::string_view::npos;
    while (e < text.size() && e - user < 512) {
      const char c = text[e];
      if (c == '@' || c == '/' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20 ||
          c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>') {
        break;
      }
      if (c == ':' && colon == std::string_view::npos) colon = e;
      ++e;
    }
    if (e >= text.size() || text[e] != '@' || colon == std::string_view::npos ||
        colon + 1 == e || text[colon + 1] == '$') {
      continue;
    }
    out.push_back(finding(text, SecretKind::UrlPassword, colon + 1, e));
  }
}

// A random-looking token that is an SSH public key ("AAAA…" after "ssh-ed25519 " in an
// authorized_keys line) is public: its decoded start names its own key type.
bool ssh_public_key(const SecretMatch& f) {
  if (f.kind != SecretKind::HighEntropyToken || !f.text.starts_with("AAAA") || f.text.size() < 16) {
    return false;
  }
  auto head = base64_decode(f.text.substr(0, 16));
  if (!head || head->size() < 12 || (*head)[0] != 0 || (*head)[1] != 0 || (*head)[2] != 0) {
    return false;
  }
  const std::string_view type = std::string_view(*head).substr(4);
  return type.starts_with("ssh-") || type.starts_with("ecdsa-") || type.starts_with("sk-");
}

bool overlaps_any(const SecretMatch& f, std::span<const SecretMatch> sorted) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), f.end,
                             [](const SecretMatch& k, std::size_t end) { return k.start < end; });
  // `it` is the first that starts at or after f.end; only the one before can overlap.
  return it != sorted.begin() && std::prev(it)->end > f.start;
}

// Adds the findings of `more` that overlap nothing kept, and keeps `kept` sorted.
void add_disjoint(std::vector<SecretMatch>& kept, std::vector<SecretMatch> more) {
  if (more.empty()) return;
  sort_by_start(more, /*longer_first=*/true);
  if (kept.empty()) {
    kept = non_overlapping(more);
    return;
  }
  const std::size_t before = kept.size();
  for (SecretMatch& f : more) {
    if (overlaps_any(f, std::span<const SecretMatch>(kept.data(), before)) ||
        (kept.size() > before && kept.back().end > f.start)) {
      continue;
    }
    kept.push_back(f);
  }
  if (kept.size() == before) return;
  sort_by_start(kept, /*longer_first=*/false);
}

std::vector<SecretMatch> complete_at(std::string_view text, std::vector<SecretMatch> found,
                                     int depth) {
  std::vector<SecretMatch> kept;
  key_blocks(text, kept);
  if (!kept.empty()) {
    sort_by_start(kept, /*longer_first=*/false);
    kept = non_overlapping(kept);
  }
  std::vector<SecretMatch> blobs;
  encoded_blobs(text, depth, kept, blobs);
  add_disjoint(kept, std::move(blobs));
  std::erase_if(found, ssh_public_key);
  if (kept.empty()) {
    // The pattern and generic findings are sorted and disjoint already.
    kept = std::move(found);
  } else {
    add_disjoint(kept, std::move(found));
  }
  std::vector<SecretMatch> named;
  assignments(text, named);
  url_passwords(text, named);
  add_disjoint(kept, std::move(named));
  return kept;
}

}  // namespace

std::string redact(std::string_view text) {
  const std::vector<SecretMatch> findings = detect(text);
  if (findings.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const SecretMatch& f : findings) {
    out.append(text.substr(at, f.start - at));
    out.append("[REDACTED:");
    out.append(label(f.kind));
    out.push_back(']');
    at = f.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace kestrove_core::secrets
