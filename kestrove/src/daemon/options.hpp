#pragma once
// The options of `daemon`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

namespace kestrove {

struct DaemonArgs {
  bool foreground = false;
  bool operator==(const DaemonArgs&) const = default;
};

}  // namespace kestrove
