#pragma once
// The day's receipt as the receipt card draws it: the day, today's counts, the AI apps seen and
// the most notable block.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

struct ReceiptData {
  KestroveProtocol::TimePoint date;
  std::int64_t checked = 0;
  std::int64_t blocked = 0;
  std::int64_t asked = 0;
  std::vector<std::string> agents;      // display names, in the order given
  std::optional<std::string> topCatch;  // "app name: risk headline"
  bool example = false;                 // sample figures, not the person's
  bool operator==(const ReceiptData&) const = default;
};

}  // namespace KestroveBar
