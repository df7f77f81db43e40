#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "kestrove_core/policy/loader.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_platform/test_build.hpp"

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

// What tells a policy file changed; all zero when it does not exist.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::optional<std::string>& path) {
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return {};
  auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

struct TimeoutCache {
  std::mutex mutex;
  kestrove_core::policy::loader::Paths paths;
  std::optional<std::pair<FileStamp, FileStamp>> seen;
  std::uint64_t seconds = kDefaultAskTimeoutSeconds;
};

// The entries of a colon-separated list of paths; none when it is not set.
std::vector<std::string> colon_list(const char* text) {
  std::vector<std::string> out;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::function<std::uint64_t()> policy_ask_timeout(const std::string& home) {
  auto cache = std::make_shared<TimeoutCache>();
  cache->paths = kestrove_core::policy::loader::Paths::make(home, std::nullopt);
  return [cache] {
    std::lock_guard lock(cache->mutex);
    auto now = std::make_pair(stamp_of(cache->paths.remote), stamp_of(cache->paths.user));
    if (cache->seen != now) {
      cache->seen = now;
      if (auto policy = kestrove_core::policy::loader::load(cache->paths)) {
        cache->seconds = std::max<std::uint64_t>(policy->defaults.ask_timeout_seconds, 1);
      }
    }
    return cache->seconds;
  };
}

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
  } else {
    // A broken policy never stops us: the time-out stays at 30 until it loads.
    config.ask_timeout = policy_ask_timeout(config.home);
    config.ask_timeout_seconds = config.ask_timeout();
  }
  config.uid = transport::current_uid();
  // Extra app and terminal programs are how tests make a stand-in the app or the person's
  // terminal; a daemon a person runs trusts only what it finds itself, or any program could be
  // named one.
  if (kestrove_platform::test_build()) {
    config.app_programs = colon_list(std::getenv("KESTROVE_APP_PROGRAMS"));
    config.terminal_programs = colon_list(std::getenv("KESTROVE_TERMINAL_PROGRAMS"));
  }
  return config;
}

}  // namespace kestrove_ipc::daemon
