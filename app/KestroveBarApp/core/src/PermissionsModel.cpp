/*
 * Keeps the state behind the tracking, disk, notification and phone permissions and runs the
 * commands that change them. Slow reads happen on a worker: refresh runs two status commands there
 * and posts the answers back, where publish stores a value and emits changed when it differs. A
 * command started through run ends in another refresh, so the state shown comes from a new
 * reading. The lifeline made in the constructor carries the posted results and is cut in the
 * destructor.
 */
#include "KestroveBar/PermissionsModel.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/UndoAccess.hpp"
#include "KestroveProtocol/TalkStatus.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

namespace {
NotificationAuth sessionBusNotifications() {
  auto bus = QDBusConnection::sessionBus();
  // interface() is null without a connection, so the connection is tested first. A bus call that
  // fails counts as denied, like a name nobody owns.
  if (!bus.isConnected() || !bus.interface()) return NotificationAuth::denied;
  auto owned = bus.interface()->isServiceRegistered("org.freedesktop.Notifications");
  return owned.isValid() && owned.value() ? NotificationAuth::authorized : NotificationAuth::denied;
}
}  // namespace

PermissionsModel::PermissionsModel(PermissionsSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), life_(std::make_shared<Lifeline>(this)) {
  if (!seams_.notificationStatus) seams_.notificationStatus = sessionBusNotifications;
  if (!seams_.after) {
    seams_.after = [](QObject* context, std::chrono::milliseconds delay, std::function<void()> fn) {
      // The context object ties the timer to its owner: Qt drops the call when that object is
      // destroyed first.
      QTimer::singleShot(delay, context, std::move(fn));
    };
  }
}

PermissionsModel::~PermissionsModel() { life_->cut(); }

template <typename T>
void PermissionsModel::publish(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

bool PermissionsModel::trackingOn() const { return tracking_ && tracking_->state == "running"; }

bool PermissionsModel::diskOn() const {
  // A tracker detail naming the helper's access is enough by itself, whatever the tracker's state.
  // Without it the undo copies in the state directory decide.
  if (tracking_ && tracking_->detail &&
      tracking_->detail->find("helper's access") != std::string::npos) {
    return true;
  }
  return UndoAccess::copiesOn(seams_.stateDirectory);
}

void PermissionsModel::readNotificationStatus(
    std::function<void(PermissionsModel&, NotificationAuth)> then) {
  // The worker gets copies of the lifeline and the status function, so the model is touched only
  // in the posted callback.
  auto life = life_;
  auto status = seams_.notificationStatus;
  KestroveBar::startWorker([life, status, then = std::move(then), this] {
    auto auth = status();
    life->post([this, auth, then] { then(*this, auth); });
  });
}

void PermissionsModel::refresh() {
  auto life = life_;
  auto runner = seams_.runner;
  KestroveBar::startWorker([life, runner, this] {
    auto runOne = [&](std::vector<std::string> args) {
      if (runner) return runner(args);
      // Without a runner the outcome has no finished part, so the checks below keep the old
      // values.
      CliOutcome missing;
      missing.error = "missing";
      return missing;
    };
    auto tracking = runOne({"tracking", "status", "--json"});
    auto talk = runOne({"talk", "status", "--json"});
    life->post([this, tracking, talk] {
      if (tracking.finished) {
        // Output that cannot be parsed replaces the old tracking status, while a run that did not
        // finish leaves it alone.
        publish(tracking_, P::TrackingStatus::parse(tracking.finished->stdoutText));
      }
      if (talk.finished) {
        auto status = P::TalkStatus::parse(talk.finished->stdoutText);
        publish(phone_, status ? status->paired : false);
      }
    });
  });
  readNotificationStatus([](PermissionsModel& m, NotificationAuth auth) {
    const bool granted =
        auth == NotificationAuth::authorized || auth == NotificationAuth::provisional;
    m.publish(m.notifications_, granted);
    // A refusal leaves the note as it is; allowNotifications is what writes one.
    if (granted) m.publish(m.notificationNote_, std::optional<std::string>());
  });
}

void PermissionsModel::run(const std::string& item, std::vector<std::string> arguments) {
  auto busy = busy_;
  busy.insert(item);
  publish(busy_, std::move(busy));
  // The grant command's result is not shown; the refreshed states tell.
  runOnPool(life_, seams_.runner, std::move(arguments), [this, item](const CliOutcome&) {
    // Starts from the set as it is now, not the one built before the run, so items added meanwhile
    // stay busy.
    auto busy = busy_;
    busy.erase(item);
    publish(busy_, std::move(busy));
    refresh();
  });
}

void PermissionsModel::allowNotifications() {
  readNotificationStatus([](PermissionsModel& m, NotificationAuth auth) {
    const bool granted =
        auth == NotificationAuth::authorized || auth == NotificationAuth::provisional;
    m.publish(m.notifications_, granted);
    if (!m.seams_.macFacilities) {
      // Nothing to ask and no settings pane: notices work whenever the desktop's
      // notification service answers, so the row says so when it does not.
      m.publish(m.notificationNote_,
                granted ? std::optional<std::string>()
                        : std::optional(std::string(P::UIStrings::noNotificationService)));
      return;
    }
    // The question is put only while it is undecided. After a yes or a no, the settings pane opens
    // instead.
    if (auth != NotificationAuth::notDetermined) {
      openNotificationSettings(m.seams_.desktop);
      return;
    }
    if (m.seams_.desktop) m.seams_.desktop->activate();
    auto life = m.life_;
    auto answer = [life, &m](bool granted) {
      life->post([&m, granted] {
        if (!granted) openNotificationSettings(m.seams_.desktop);
        m.refresh();
      });
    };
    if (m.seams_.requestAuthorization) {
      m.seams_.requestAuthorization(answer);
    } else {
      // With no way to ask, this counts as a refusal: the settings open and a refresh follows.
      answer(false);
    }
  });
  // A change made in the system settings shows without a further click.
  for (auto delay : {std::chrono::seconds(3), std::chrono::seconds(8), std::chrono::seconds(20)}) {
    // The three delays count from this call, not from the person's answer.
    seams_.after(this, delay, [this] { refresh(); });
  }
}

void PermissionsModel::openNotificationSettings(Desktop* desktop) {
  if (!desktop) return;
  std::string id = kBundleId;
  // The second address is tried only when the desktop reports that it could not open the first.
  if (!desktop->openUrl("x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=" +
                        id)) {
    (void)desktop->openUrl("x-apple.systempreferences:com.apple.preference.notifications");
  }
}

}  // namespace KestroveBar
