#pragma once
// The options of `setup`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

namespace kestrove {

struct SetupArgs {
  bool json = false;
  bool no_start = false;
  bool operator==(const SetupArgs&) const = default;
};

}  // namespace kestrove
