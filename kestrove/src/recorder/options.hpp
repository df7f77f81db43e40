#pragma once
// The options of `recorder`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct RecorderArgs {
  std::string action = "status";
  std::optional<std::string> folder{};  // path
  bool json = false;
  bool operator==(const RecorderArgs&) const = default;
};

}  // namespace kestrove
