#pragma once

// Host names found in command arguments, addresses and tool arguments, and whether a host is
// this machine or a private network (a known host) or somewhere else.

#include <optional>
#include <string>
#include <string_view>

namespace kestrove_core::score::features {

// "localhost", "ip6-localhost" or "localhost.localdomain" (ASCII letter case ignored).
bool is_localhost(std::string_view host);

// Local names, loopback, private, link-local and "this network" addresses. Square brackets
// around the host are ignored. Every other host, names included, is unknown.
bool is_known_host(std::string_view host);

// Not empty, no "/" and no space, and only ASCII letters, digits, "-", ".", ":" and "_".
bool looks_like_host(std::string_view text);

// The host of "user@host:port" or "[v6]:port", lower-cased; none when it is empty (a
// bracketed host may be empty).
std::optional<std::string> host_from_authority(std::string_view text);

// The host a command-line token names: an address with "://", a remote-copy argument
// "host:path/file", "host:port", or a bare name with a dot ("main.py" counts), an IP address
// or a local host name. Options ("-v") and "@file" arguments name none.
std::optional<std::string> host_from_token(std::string_view token);

}  // namespace kestrove_core::score::features
