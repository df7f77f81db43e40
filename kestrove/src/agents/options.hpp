#pragma once
// The options of `agents`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct AgentsArgs {
  std::string action = "list";
  std::optional<std::string> value{};
  std::optional<std::string> name{};
  bool json = false;
  bool operator==(const AgentsArgs&) const = default;
};

}  // namespace kestrove
