#pragma once
// The permissions panel: whole-computer tracking, access for undo copies, desktop
// notifications and a paired phone, with the panel's grant actions (a busy mark per item)
// and the walk through allowing notifications.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/TrackingStatus.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

enum class NotificationAuth { notDetermined, denied, authorized, provisional, ephemeral };

struct PermissionsSeams {
  CliRunner runner;  // none: every run is a missing program
  // The app's notification authorisation; blocking, called on the pool. Default: the desktop's
  // notification service has an owner on the session bus (authorised), else denied.
  std::function<NotificationAuth()> notificationStatus;
  // Puts the system's question; the answer (granted or not) may come on any thread. None:
  // nothing to ask, counts as not granted.
  std::function<void(std::function<void(bool granted)>)> requestAuthorization;
  Desktop* desktop = nullptr;
  std::string stateDirectory;  // where the recorder's access file lives
  Delayer after;               // none: a Qt single-shot timer
  // The desktop has the macOS facilities behind the grants: the password prompt that starts
  // whole-computer tracking, Full Disk Access and the notification settings pane.
  bool macFacilities = KestroveProtocol::UIStrings::macDesktop();
};

class PermissionsModel final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kBundleId = "com.tessiva.kestrove";

  explicit PermissionsModel(PermissionsSeams seams, QObject* parent = nullptr);
  ~PermissionsModel() override;

  const std::optional<KestroveProtocol::TrackingStatus>& tracking() const { return tracking_; }
  bool notifications() const { return notifications_; }
  bool phone() const { return phone_; }
  const std::set<std::string>& busy() const { return busy_; }
  // Why the last "Allow" for notifications could not turn them on, when it could not.
  const std::optional<std::string>& notificationNote() const { return notificationNote_; }
  bool trackingOn() const;
  bool macFacilities() const { return seams_.macFacilities; }
  bool diskOn() const;

  void refresh();
  void run(const std::string& item, std::vector<std::string> arguments);
  void allowNotifications();
  static void openNotificationSettings(Desktop* desktop);

 signals:
  void changed();

 private:
  template <typename T>
  void publish(T& field, T value);
  void readNotificationStatus(std::function<void(PermissionsModel&, NotificationAuth)> then);

  PermissionsSeams seams_;
  std::shared_ptr<Lifeline> life_;
  std::optional<KestroveProtocol::TrackingStatus> tracking_;
  bool notifications_ = false;
  bool phone_ = false;
  std::set<std::string> busy_;
  std::optional<std::string> notificationNote_;
};

}  // namespace KestroveBar
