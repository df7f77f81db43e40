#pragma once

// A slow, literal reading of the token rules: every detector scanned over the whole text,
// the generic pattern as a regular expression, the window lower-cased and searched; the stage
// after them (blocks, blobs, assignments) is the one both share. The tests and
// the fuzz target compare the fast single-pass scanner against it.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/regex/regex.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "stages.hpp"

namespace kestrove_core::secrets::reference {

inline std::vector<SecretMatch> detect(std::string_view text) {
  std::vector<SecretMatch> found;
  for (const Detector& d : detectors()) {
    const std::vector<regex::Match> matches = d.regex.find_all(text).value();
    for (const regex::Match& m : matches) {
      if (d.kind != SecretKind::PemPrivateKey && !detail::at_boundary(text, m.start, m.end)) {
        continue;
      }
      found.push_back({d.kind, m.start, m.end, m.in(text), std::nullopt});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const SecretMatch& a, const SecretMatch& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<SecretMatch> patterns = non_overlapping(found);

  static const regex::Regex generic =
      regex::Regex::compile("[A-Za-z0-9+/=_-]{32,}", {.utf = false}).value();
  static const char* const extensions[] = {".dmg",  ".app",  ".pkg",  ".zip", ".png",
                                           ".icns", ".json", ".yaml", ".yml", ".swift",
                                           ".rs",   ".md",   ".txt",  ".log", ".dylib"};
  std::vector<SecretMatch> all = patterns;
  const std::vector<regex::Match> candidates = generic.find_all(text).value();
  for (const regex::Match& c : candidates) {
    bool overlaps = std::any_of(patterns.begin(), patterns.end(), [&](const SecretMatch& p) {
      return c.start < p.end && p.start < c.end;
    });
    if (overlaps) continue;
    std::size_t lo = c.start >= 64 ? c.start - 64 : 0;
    std::size_t hi = std::min(text.size(), c.end + 64);
    std::string window(text.substr(lo, hi - lo));
    if (window.find_first_of("/\\~") != std::string::npos) continue;
    for (char& ch : window) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    bool named_file =
        std::any_of(std::begin(extensions), std::end(extensions),
                    [&](const char* ext) { return window.find(ext) != std::string::npos; });
    if (named_file) continue;
    double h = shannon_entropy(c.in(text));
    if (c.size() >= 32 && h >= 4.0) {
      all.push_back({SecretKind::HighEntropyToken, c.start, c.end, c.in(text), h});
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const SecretMatch& a, const SecretMatch& b) { return a.start < b.start; });
  return detail::complete(text, non_overlapping(all));
}

// True when two finding lists agree in kind, span and entropy.
inline bool same_findings(const std::vector<SecretMatch>& a, const std::vector<SecretMatch>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].start != b[i].start || a[i].end != b[i].end ||
        a[i].text.data() != b[i].text.data() || a[i].entropy != b[i].entropy) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrove_core::secrets::reference
