#pragma once
// The options of `undo`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrove {

inline constexpr std::uint64_t kDefaultLimit = 30;

// With `id` it restores that entry (`dry_run`, `json`); without, it lists (`json`, `session`,
// `limit`).
struct UndoArgs {
  std::optional<std::string> id{};
  bool dry_run = false;
  std::optional<std::string> session{};
  std::uint64_t limit = kDefaultLimit;
  bool json = false;
  bool operator==(const UndoArgs&) const = default;
};

}  // namespace kestrove
