#pragma once
// The options of `approve`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct ApproveArgs {
  std::optional<std::string> script{};
  bool once = false;
  bool operator==(const ApproveArgs&) const = default;
};

}  // namespace kestrove
