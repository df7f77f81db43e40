#pragma once
// The options of `run`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>
#include <vector>

#include "common/choices.hpp"

namespace kestrove {

struct RunArgs {
  std::optional<AgentArg> agent{};
  std::vector<std::string> cmd{};
  bool print_sandbox_profile = false;
  bool operator==(const RunArgs&) const = default;
};

}  // namespace kestrove
