/*
 * Runs the `tracking` commands on the worker pool and publishes the status, the busy flag and the
 * message of a refused command. Each command clears the old message first and ends by reading the
 * status again; an optional timer repeats that reading while the live view is on.
 */
#include "KestroveBar/TrackingModel.hpp"

#include <QTimer>

namespace KestroveBar {

TrackingModel::TrackingModel(CliRunner runner, QObject* parent)
    : QObject(parent), runner_(std::move(runner)), life_(std::make_shared<Lifeline>(this)) {}

// The callbacks of pool runs use `this`, so the lifeline handed to them is cut before the members
// go.
TrackingModel::~TrackingModel() { life_->cut(); }

template <typename T>
void TrackingModel::publish(T& field, T value) {
  // An equal value emits nothing, so a timed refresh that reads the same status causes no redraw.
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

void TrackingModel::startLive() {
  if (live_) return;
  live_ = new QTimer(this);
  live_->setInterval(kLiveEvery);
  connect(live_, &QTimer::timeout, this, [this] { refresh(); });
  live_->start();
}

void TrackingModel::stopLive() {
  if (!live_) return;
  live_->stop();
  live_->deleteLater();
  // The timer itself goes later, from the event loop; clearing the pointer now lets `startLive`
  // make a new one at once.
  live_ = nullptr;
}

void TrackingModel::refresh() {
  runOnPool(life_, runner_, {"tracking", "status", "--json"}, [this](const CliOutcome& o) {
    // A failed run keeps the old status; output that is no status clears it.
    if (!o.finished) return;
    publish(status_, KestroveProtocol::TrackingStatus::parse(o.finished->stdoutText));
  });
}

void TrackingModel::run(const std::string& verb) {
  publish(busy_, true);
  publish(message_, std::optional<std::string>());
  runOnPool(life_, runner_, {"tracking", verb}, [this](const CliOutcome& o) {
    publish(busy_, false);
    if (o.finished && o.finished->exitCode != 0) {
      publish(message_, std::optional(trimmedText(o.finished->stderrText)));
    }
    refresh();
  });
}

}  // namespace KestroveBar
