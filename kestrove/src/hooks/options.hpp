#pragma once
// The options of `check`, `hook` and `shim`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/choices.hpp"
#include "hooks/cursor_input.hpp"

namespace kestrove {

namespace cursor {
using ::kestrove::cursor::CursorEvent;
inline constexpr std::array<std::string_view, 3> kCursorEventNames = {
    "beforeShellExecution", "beforeMCPExecution", "beforeReadFile"};
}  // namespace cursor

struct CheckArgs {
  std::optional<std::string> shell{};
  std::optional<std::string> read{};
  std::optional<std::vector<std::string>> mcp{};  // three words per use: server, tool, JSON
  std::optional<std::string> cwd{};               // path
  std::optional<AgentArg> agent{};
  bool json = false;
  bool operator==(const CheckArgs&) const = default;
};

struct HookArgs {
  std::string agent{};
  std::optional<cursor::CursorEvent> event{};
  bool autonomous = false;
  bool operator==(const HookArgs&) const = default;
};

struct ShimInstallArgs {
  bool operator==(const ShimInstallArgs&) const = default;
};

struct ShimUninstallArgs {
  bool operator==(const ShimUninstallArgs&) const = default;
};

using ShimCommands = std::variant<ShimInstallArgs, ShimUninstallArgs>;

}  // namespace kestrove
