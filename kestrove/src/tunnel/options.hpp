#pragma once
// The options of `tunnel`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <string>

namespace kestrove {

struct TunnelArgs {
  std::string action = "status";
  bool json = false;
  bool operator==(const TunnelArgs&) const = default;
};

}  // namespace kestrove
