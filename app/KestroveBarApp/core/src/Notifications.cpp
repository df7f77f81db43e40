/*
 * Builds the texts of the app's notices and leaves showing them to the caller. Each starts with an
 * identifier, fixed for general events and extended by the request or app for specific ones.
 */
#include "KestroveBar/Notifications.hpp"

#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveBar::KestroveNotifications {

namespace UI = KestroveProtocol::UIStrings;

// Characters of outside text a notice carries: its start and its end, hidden characters marked.
constexpr std::size_t kNoticeChars = 240;

// Falls back to the action summary when the request has no reason for the user.
Notice ask(const KestroveProtocol::ApprovalRequest& request) {
  return {
      "ask-" + request.id, std::string(UI::notifyAskTitle),
      kestrove_core::text::visible(
          request.reasonUser.empty() ? request.actionSummary : request.reasonUser, kNoticeChars)};
}

// Two or more give the count, as in "blocked 3 risky actions"; 1, and also 0, give the singular
// sentence.
Notice dailyBlock(std::int64_t stopped) {
  std::string body =
      stopped > 1 ? "Tessiva Kestrove blocked " + std::to_string(stopped) + " risky actions today."
                  : "Tessiva Kestrove blocked a risky action today.";
  return {"daily-block", std::string(UI::notifyBlockedTitle), std::move(body)};
}

Notice canaryTrip() {
  return {"canary-trip", std::string(UI::notifyCanaryTitle), std::string(UI::notifyCanaryBody)};
}

Notice networkDeny() {
  return {"ne-deny", std::string(UI::notifyNetworkDenyTitle),
          std::string(UI::notifyNetworkDenyBody)};
}

Notice nowProtecting(const std::string& appName) {
  return {"now-protecting-" + appName, std::string(UI::product), UI::nowProtecting(appName)};
}

}  // namespace KestroveBar::KestroveNotifications
