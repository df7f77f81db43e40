#pragma once
// The options of `update`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct UpdateArgs {
  std::optional<std::string> auto_{};  // `--auto on|off`
  bool install = false;
  bool daily = false;
  bool json = false;
  bool reset_floor = false;  // `--reset-floor`
  bool operator==(const UpdateArgs&) const = default;
};

}  // namespace kestrove
