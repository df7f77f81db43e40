#pragma once
// Notifications through the desktop's notification service on the session bus. The service
// knows notices by the number it hands out, so the notifier remembers the number of each
// identifier and passes it back as the one to replace.

#include <QString>
#include <map>
#include <string>

#include "KestroveBar/Notifications.hpp"

namespace KestroveBar {

class DBusNotifier final : public Notifier {
 public:
  // Posts nothing when the session bus or the service is missing.
  DBusNotifier();
  bool post(const Notice& notice) override;

  // The service's number for an identifier; 0 when none was handed out.
  std::uint32_t shownId(const std::string& identifier) const;

  // The service shows a subset of HTML in bodies: outside text is escaped.
  static QString escapeMarkup(const std::string& text);

 private:
  std::map<std::string, std::uint32_t> shown_;
};

}  // namespace KestroveBar
