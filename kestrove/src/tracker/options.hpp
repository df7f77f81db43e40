#pragma once
// The options of `tracking`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrove {

struct TrackingArgs {
  std::string action = "status";
  std::optional<std::string> home{};  // path
  std::optional<std::uint32_t> uid{};
  bool json = false;
  bool operator==(const TrackingArgs&) const = default;
};

}  // namespace kestrove
