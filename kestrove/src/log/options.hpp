#pragma once
// The options of `log` and its subcommands.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/choices.hpp"

namespace kestrove {

struct LogTailArgs {
  std::uint64_t n = 20;
  bool follow = false;
  std::optional<DecisionArg> decision{};
  std::optional<AgentArg> agent{};
  bool json = false;
  bool operator==(const LogTailArgs&) const = default;
};
struct LogVerifyArgs {
  bool operator==(const LogVerifyArgs&) const = default;
};
struct LogExportArgs {
  std::string since{};
  bool operator==(const LogExportArgs&) const = default;
};
struct LogRepairArgs {
  bool operator==(const LogRepairArgs&) const = default;
};
using LogCommands = std::variant<LogTailArgs, LogVerifyArgs, LogExportArgs, LogRepairArgs>;

}  // namespace kestrove
