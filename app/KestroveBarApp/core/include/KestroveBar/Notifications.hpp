#pragma once
// The app's desktop notifications: what each one says and under which identifier, and the
// seam that shows them. A notice with the identifier of one still shown replaces it.

#include <cstdint>
#include <string>

#include "KestroveProtocol/ApprovalRequest.hpp"

namespace KestroveBar {

struct Notice {
  std::string identifier;
  std::string title;
  std::string body;  // plain text; a notifier that shows markup escapes it
  bool operator==(const Notice&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Asks once for leave to show alerts with sound; the answer is not used.
  virtual void requestAuthorization() {}
  // True when a notification service took the notice; false when none answered, so a
  // request is shown some other way.
  virtual bool post(const Notice& notice) = 0;
};

namespace KestroveNotifications {
Notice ask(const KestroveProtocol::ApprovalRequest& request);
Notice dailyBlock(std::int64_t stopped);
Notice canaryTrip();
Notice networkDeny();
Notice nowProtecting(const std::string& appName);
}  // namespace KestroveNotifications

}  // namespace KestroveBar
