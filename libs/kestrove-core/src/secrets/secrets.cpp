#include "kestrove_core/secrets/secrets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrove_core::secrets {

namespace {

// Every pattern begins with one of its literals, so a detector is only tried where one of them
// occurs: the literal test is the cheap pre-filter, the compiled pattern the expensive check.
struct DetectorSpec {
  SecretKind kind;
  const char* pattern;
  std::array<std::string_view, 2> literals;
};

constexpr std::array<DetectorSpec, 8> kSpecs = {{
    {SecretKind::AwsAccessKeyId, "(?:AKIA|ASIA)[A-Z0-9]{16}", {"AKIA", "ASIA"}},
    {SecretKind::PemPrivateKey,
     "-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH|ENCRYPTED) )?PRIVATE KEY-----",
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
  std::array<std::uint8_t, 256> detectors_by_byte{};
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
      t.detectors_by_byte[first] |= static_cast<std::uint8_t>(1u << d);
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

// Neither neighbour of a finding may continue the token; the PEM marker is exempt because it is
// found even when glued to other text.
bool passes_boundary(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && is_token_char(static_cast<unsigned char>(text[start - 1]))) return false;
  if (end < text.size() && is_token_char(static_cast<unsigned char>(text[end]))) return false;
  return true;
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

std::vector<SecretMatch> scan(std::string_view text) {
  std::vector<SecretMatch> found;

  // Pattern stage: a detector is tried only where the first two bytes of one of its literals
  // sit. Each detector's own scan is non-overlapping, so it is not tried again before its last
  // match ended (`resume`), as a left-to-right scan over the whole text would do.
  std::array<std::size_t, kSpecs.size()> resume{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = next_anchor(bytes, 0, n); i < n; i = next_anchor(bytes, i + 1, n)) {
    for (std::uint8_t mask = kTables.detectors_by_byte[bytes[i]]; mask != 0; mask &= mask - 1) {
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
          !passes_boundary(text, hit.start, hit.end)) {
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
