#pragma once
// Release version texts ("0.1.0", "v1.2.3", "1.0.0-rc.2") and their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::online {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool release = true;  // no pre-release part
  std::string pre;      // the text after the first "-"; empty for a release
  bool operator==(const Version&) const = default;
};

// White space around and any number of leading "v" are dropped; then exactly three decimal
// numbers (each fitting 64 bits, one "+" allowed before the digits) joined by ".", optionally
// followed by "-" and a pre-release text. Anything else (two parts, build metadata) is none.
std::optional<Version> parse_version(std::string_view text);

// -1, 0 or 1: numbers first, then a release above its pre-releases, then the pre-release
// texts byte by byte.
int compare(const Version& a, const Version& b);

// True when both texts are versions and the candidate is the greater.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace kestrove::online
