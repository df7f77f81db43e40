#pragma once
// The options of `talk`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct TalkArgs {
  std::string action = "status";
  std::optional<std::string> png{};  // path
  bool again = false;
  bool json = false;
  bool operator==(const TalkArgs&) const = default;
};

}  // namespace kestrove
