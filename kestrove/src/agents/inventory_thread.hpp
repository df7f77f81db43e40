#pragma once
// The daemon's inventory thread "kestrove-agents": keeps `installed-agents.json` current by
// scanning at start, whenever an extra-apps file changes, and at least every six hours.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/inventory.hpp"

namespace kestrove::agents {

// One modification time (seconds, nanoseconds) per extra-apps file, in `extra_files` order;
// none for a file whose time cannot be read (a missing one).
using ExtrasSignature = std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>>;
ExtrasSignature extras_signature(std::string_view home);

struct InventoryTimes {
  std::chrono::milliseconds check{std::chrono::seconds(60)};  // between two looks
  std::chrono::seconds stale{21599};  // rescan when more whole seconds than this have passed
};

// Whether to scan now: never scanned yet, the last scan is stale, or the signature changed.
bool due(const std::optional<std::chrono::steady_clock::time_point>& last_scan,
         std::chrono::steady_clock::time_point now, const ExtrasSignature& last,
         const ExtrasSignature& current, const InventoryTimes& times);

// The thread's loop: looks at once, then after every `times.check`, until `stop` is requested.
void run_inventory(std::string home, const Folders& folders, const InventoryTimes& times,
                   std::stop_token stop);

// Starts the detached thread for the home folder in HOME (none without one) and returns.
void spawn();

}  // namespace kestrove::agents
