#pragma once
// The options of `canary` and its subcommands.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <string>
#include <variant>

namespace kestrove {

struct CanaryEnsureArgs {
  bool operator==(const CanaryEnsureArgs&) const = default;
};
struct CanaryTripArgs {
  std::string path{};
  bool operator==(const CanaryTripArgs&) const = default;
};
struct CanaryWatchArgs {
  bool operator==(const CanaryWatchArgs&) const = default;
};
using CanaryCommands = std::variant<CanaryEnsureArgs, CanaryTripArgs, CanaryWatchArgs>;

}  // namespace kestrove
