#pragma once
// The whole-computer tracking card: the tracker's status, fresh every 10 s while shown, and
// the card's commands ("on", "off", "fda") with the failing command's error text.

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/TrackingStatus.hpp"

class QTimer;

namespace KestroveBar {

class TrackingModel final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kLiveEvery{10000};

  explicit TrackingModel(CliRunner runner, QObject* parent = nullptr);
  ~TrackingModel() override;

  const std::optional<KestroveProtocol::TrackingStatus>& status() const { return status_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& message() const { return message_; }
  bool live() const { return live_ != nullptr; }

  void startLive();
  // Ends the refresh timer when its card leaves the screen; startLive() makes a new one.
  void stopLive();
  void refresh();
  void run(const std::string& verb);

 signals:
  void changed();

 private:
  template <typename T>
  void publish(T& field, T value);

  CliRunner runner_;
  std::shared_ptr<Lifeline> life_;
  QTimer* live_ = nullptr;
  std::optional<KestroveProtocol::TrackingStatus> status_;
  bool busy_ = false;
  std::optional<std::string> message_;
};

}  // namespace KestroveBar
