#pragma once
// `kestrove tunnel [status|setup|remove] [--json]`: makes the public share host reach the local
// dashboard through cloudflared, which passes only share-link paths, and keeps the dashboard
// and cloudflared running as per-user services (launch agents, or systemd user units).

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"
#include "kestrove_platform/systemd_unit.hpp"

namespace kestrove::tunnel {

inline constexpr std::string_view kTunnelName = "tessiva-kestrove";
inline constexpr int kDashboardPort = 8791;
inline constexpr std::string_view kDashboardLabel = "com.tessiva.kestrove.dashboard";
inline constexpr std::string_view kTunnelLabel = "com.tessiva.kestrove.tunnel";

// Build settings: the public host of share links and the Cloudflare domain that holds it.
std::string_view public_host();
std::string_view public_domain();

// Exit code 0 on success, 1 on failure ("error: …" on standard error).
int cli(const std::string& action, bool json);

// `KESTROVE_CLOUDFLARED` unchecked when set and not empty, else the first regular file among
// the PATH folders, /opt/homebrew/bin, /usr/local/bin and ~/.local/bin.
std::optional<std::string> cloudflared(const std::string& home);

// One element of `cloudflared tunnel list --output json`.
struct ListedTunnel {
  std::string id;
  std::string name;
  std::optional<std::string> deleted_at;
};

// The elements of a listing; text that is not such an array counts as no tunnels.
std::vector<ListedTunnel> parse_list(std::string_view text);
// The id of the first live tunnel of our name (no deletion time, or cloudflared's zero time).
std::optional<std::string> live_tunnel(const std::vector<ListedTunnel>& listed);
tl::expected<std::optional<std::string>, ErrorChain> find_tunnel(const std::string& program);

std::string config_path(const std::string& home);
std::string config_yaml(const std::string& home, const std::string& id);
bool is_set_up(const std::string& home);

// Launch agents.
std::string plist_path(const std::string& home, std::string_view label);
std::string launch_agent(std::string_view label, const std::vector<std::string>& arguments,
                         const std::string& home);
void load(const std::string& home, std::string_view label);
// The same service as a systemd user unit, for freedesktop systems.
kestrove_platform::UnitSpec unit_of(std::string_view label,
                                    const std::vector<std::string>& arguments,
                                    const std::string& home);
// Points an existing dashboard agent (or unit) at `program` and reloads it; never fails.
void refresh_dashboard(const std::string& home, const std::string& program);

}  // namespace kestrove::tunnel
