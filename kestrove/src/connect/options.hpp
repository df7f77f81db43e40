#pragma once
// The options of `connect`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <optional>
#include <string>

namespace kestrove {

struct ConnectArgs {
  bool consent = false;
  std::optional<std::string> auto_protect{};
  std::optional<std::string> disconnect{};
  bool status = false;
  bool json = false;
  bool operator==(const ConnectArgs&) const = default;
};

}  // namespace kestrove
