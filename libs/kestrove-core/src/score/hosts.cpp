#include "kestrove_core/score/hosts.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "kestrove_core/text/trim.hpp"

namespace kestrove_core::score::features {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Strict dotted-quad and RFC 4291 text forms, as inet_pton reads them (no leading zeros in
// IPv4 octets, no zone suffix).
std::optional<std::array<std::uint8_t, 4>> parse_v4(const std::string& s) {
  std::array<std::uint8_t, 4> a{};
  if (inet_pton(AF_INET, s.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(const std::string& s) {
  std::array<std::uint8_t, 16> a{};
  if (inet_pton(AF_INET6, s.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

bool is_ip(const std::string& s) { return parse_v4(s) || parse_v6(s); }

}  // namespace

bool is_localhost(std::string_view host) {
  std::string h = lowered(host);
  return h == "localhost" || h == "ip6-localhost" || h == "localhost.localdomain";
}

bool is_known_host(std::string_view host) {
  std::size_t b = 0;
  std::size_t e = host.size();
  while (b < e && (host[b] == '[' || host[b] == ']')) ++b;
  while (e > b && (host[e - 1] == '[' || host[e - 1] == ']')) --e;
  const std::string h = lowered(host.substr(b, e - b));
  if (is_localhost(h) || ends_with(h, ".localhost") || ends_with(h, ".local")) return true;
  if (auto v4 = parse_v4(h)) {
    const auto& a = *v4;
    return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
           (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
  }
  if (auto v6 = parse_v6(h)) {
    const auto& a = *v6;
    static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
    return a == kLoopback || (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
  }
  return false;
}

bool looks_like_host(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> host_from_authority(std::string_view text) {
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  if (!text.empty() && text[0] == '[') {
    std::string_view inner = text.substr(1);
    return lowered(inner.substr(0, inner.find(']')));
  }
  std::string_view host = text.substr(0, text.find(':'));
  if (host.empty()) return std::nullopt;
  return lowered(host);
}

std::optional<std::string> host_from_token(std::string_view raw) {
  const std::string_view token = text::trim(raw);
  if (token.empty() || token[0] == '-' || token[0] == '@') return std::nullopt;

  if (std::size_t scheme = token.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = token.substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
    return host_from_authority(rest.substr(0, rest.find('/')));
  }
  if (token[0] == '[') return host_from_authority(token);

  if (std::size_t colon = token.find(':'); colon != std::string_view::npos) {
    std::string_view h = token.substr(0, colon);
    std::string_view r = token.substr(colon + 1);
    if (!h.empty() && !r.empty() && h.find('/') == std::string_view::npos) {
      const bool port = is_port(r);
      const bool names_path =
          r.find('/') != std::string_view::npos || r.find('\\') != std::string_view::npos;
      if (r.substr(0, 2) != "//" && !port && looks_like_host(h) && names_path) {
        return host_from_authority(h);
      }
      if (looks_like_host(h) && port) return host_from_authority(h);
    }
  }

  if (!looks_like_host(token)) return std::nullopt;
  const std::string whole(token);
  if (whole.find('.') == std::string::npos && !is_ip(whole) && !is_localhost(whole)) {
    return std::nullopt;
  }
  return lowered(whole);
}

}  // namespace kestrove_core::score::features
