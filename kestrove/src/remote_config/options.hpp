#pragma once
// The options of `remote-config`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <string>

namespace kestrove {

// The four choices of `remote-config`, numbered as its handler takes them.
enum class RemoteConfigAction { Off = 0, On = 1, Refresh = 2, Show = 3 };

struct RemoteConfigArgs {
  std::string action = "refresh";
  bool json = false;
  bool daily = false;
  bool operator==(const RemoteConfigArgs&) const = default;
};

}  // namespace kestrove
