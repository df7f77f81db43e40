#pragma once
// A waiting approval request and the menu-bar icon state.

#include <array>
#include <string_view>

#include "KestroveProtocol/ApprovalRequest.hpp"
#include "KestroveProtocol/RawText.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

struct PendingAsk {
  KestroveProtocol::ApprovalRequest request;
  KestroveProtocol::TimePoint deadline;  // arrival + 30 s: the app answers deny itself then
  bool operator==(const PendingAsk&) const = default;
};

// A request nobody answered before its deadline: denied, and still listed for the person, so no
// ask ends unseen.
struct TimedOutAsk {
  KestroveProtocol::ApprovalRequest request;
  KestroveProtocol::TimePoint at;
  bool operator==(const TimedOutAsk&) const = default;
};

// `protected_` is "protected" (a keyword in C++).
enum class KestroveIconState { protected_, partlyProtected, promptPending, paused, notProtected };

}  // namespace KestroveBar

template <>
struct KestroveProtocol::RawTextTable<KestroveBar::KestroveIconState> {
  static constexpr std::string_view typeName = "KestroveIconState";
  static constexpr std::array<std::string_view, 5> names = {
      "protected", "partlyProtected", "promptPending", "paused", "notProtected"};
};
