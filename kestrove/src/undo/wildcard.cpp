#include "undo/wildcard.hpp"

#include <cstdint>
#include <vector>

namespace kestrove::undo::wildcard {

namespace {

// Code points of well-formed UTF-8; a stray byte stands for itself, so it still matches
// only "?" or "*" or the same byte.
std::vector<std::uint32_t> decode(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    if (i + len > s.size()) len = 1;
    std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(len == 1 && b >= 0x80 ? 0x110000u + b : cp);
    i += len;
  }
  return out;
}

}  // namespace

bool go(std::string_view pattern, std::string_view name) {
  std::vector<std::uint32_t> p = decode(pattern), n = decode(name);
  std::size_t pi = 0, ni = 0;
  // Where the last "*" stood and how much of the name it had taken, for backtracking.
  std::size_t star = p.size(), taken = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      taken = ni;
    } else if (star != p.size()) {
      pi = star + 1;
      ni = ++taken;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace kestrove::undo::wildcard
