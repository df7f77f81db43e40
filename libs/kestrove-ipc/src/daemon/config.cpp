#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "kestrove_ipc/daemon.hpp"

namespace kestrove_ipc::daemon {

namespace {

constexpr std::uint64_t kDefaultAskTimeoutSeconds = 30;
constexpr std::string_view kUserPolicyPath = ".config/tessiva/kestrove/policy.yaml";

// An optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

tl::expected<DaemonConfig, IpcError> DaemonConfig::from_env() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(IpcError(error::MissingHome{}));
  auto socket_path = transport::socket_path_from_env();
  if (!socket_path) return tl::unexpected(socket_path.error());

  DaemonConfig config;
  config.home = home;
  config.socket_path = std::move(*socket_path);
  config.user_policy = join(config.home, kUserPolicyPath);
  config.ask_timeout_seconds = kDefaultAskTimeoutSeconds;
  if (const char* env = std::getenv("KESTROVE_ASK_TIMEOUT")) {
    if (auto seconds = parse_seconds(env)) config.ask_timeout_seconds = std::max<std::uint64_t>(*seconds, 1);
  }
  config.uid = transport::current_uid();
  return config;
}

}  // namespace kestrove_ipc::daemon
