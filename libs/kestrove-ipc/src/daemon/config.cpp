#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "kestrove_core/policy/loader.hpp"
#include "kestrove_ipc/daemon.hpp"

namespace kestrove_ipc::daemon {

namespace {

constexpr std::uint64_t kDefaultAskTimeoutSeconds = 30;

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

}  // namespace

tl::expected<DaemonConfig, IpcError> DaemonConfig::from_env() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(IpcError(error::MissingHome{}));
  auto socket_path = transport::socket_path_from_env();
  if (!socket_path) return tl::unexpected(socket_path.error());

  DaemonConfig config;
  config.home = home;
  config.socket_path = std::move(*socket_path);
  // The daemon's policy is the built-in, remote and user layers: it has no project.
  const auto paths = kestrove_core::policy::loader::Paths::make(config.home, std::nullopt);
  config.user_policy = *paths.user;
  const char* env = std::getenv("KESTROVE_ASK_TIMEOUT");
  if (auto seconds = env ? parse_seconds(env) : std::nullopt) {
    config.ask_timeout_seconds = std::max<std::uint64_t>(*seconds, 1);
  } else if (auto policy = kestrove_core::policy::loader::load(paths)) {
    config.ask_timeout_seconds = policy->defaults.ask_timeout_seconds;
  } else {
    config.ask_timeout_seconds = kDefaultAskTimeoutSeconds;  // a broken policy never stops us
  }
  config.uid = transport::current_uid();
  return config;
}

}  // namespace kestrove_ipc::daemon
