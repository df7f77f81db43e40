#pragma once
// The options of `dashboard`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <cstdint>

namespace kestrove {

inline constexpr std::uint16_t kDefaultPort = 8791;

struct DashboardArgs {
  std::uint16_t port = kDefaultPort;
  bool open = false;
  bool link = false;
  bool revoke = false;
  bool json = false;
  bool operator==(const DashboardArgs&) const = default;
};

}  // namespace kestrove
