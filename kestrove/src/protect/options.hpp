#pragma once
// The options of `protect` and its subcommands.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <string>
#include <variant>

namespace kestrove {

struct ProtectListArgs {
  bool json = false;
  bool operator==(const ProtectListArgs&) const = default;
};
struct ProtectSetArgs {
  std::string id{};
  bool on = false;
  bool off = false;
  bool operator==(const ProtectSetArgs&) const = default;
};
using ProtectCommands = std::variant<ProtectListArgs, ProtectSetArgs>;

}  // namespace kestrove
