#pragma once
// The options of `insights`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrove {

struct InsightsArgs {
  std::string action = "week";
  std::optional<std::string> value{};
  std::optional<std::int64_t> days{};
  std::optional<std::int64_t> minutes{};
  std::optional<std::string> agent{};
  bool json = false;
  bool operator==(const InsightsArgs&) const = default;
};

}  // namespace kestrove
