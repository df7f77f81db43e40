#pragma once
// The options of `activity`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct ActivityArgs {
  std::string action{};
  std::optional<std::string> value{};
  std::optional<std::string> kind{};
  bool json = false;
  bool operator==(const ActivityArgs&) const = default;
};

}  // namespace kestrove
