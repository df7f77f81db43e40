#pragma once
// The `remote-config` command: fetches the maker's signed remote configuration, checks every
// part of it, and applies it to the configuration folder (update feed address, remote policy
// rules, extra AI apps, named flags); shows what is applied and turns the feature on or off.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "remote_config/document.hpp"

namespace kestrove::remote_config {

enum class Action { Off, On, Refresh, Show };

struct Report {
  std::string status;
  std::string message;
  std::optional<std::int64_t> issued_unix;  // of the applied copy, when there is one
  std::map<std::string, bool> flags;
  std::optional<std::string> update_feed;
  std::uint64_t remote_rules = 0;  // rules of the remote layer in force
};

// `remote-config.json` in the configuration folder: the applied copy.
std::string cache_path(std::string_view home);
// The applied copy; none when it is missing, unreadable or not a valid document.
std::optional<RemoteConfig> cached(std::string_view home);
// The report of a run: the caller's status and message over what is applied now.
Report report(std::string status, std::string message, std::string_view home);

// The command: prints the report (text or pretty JSON) and returns 0, or prints the failure and
// returns 1. `now` is the clock in Unix seconds.
int run(Action action, bool json, bool daily, const std::function<std::int64_t()>& now,
        std::ostream& out, std::ostream& err);
// The same on the system clock and the standard streams.
int run(Action action, bool json, bool daily);

}  // namespace kestrove::remote_config
