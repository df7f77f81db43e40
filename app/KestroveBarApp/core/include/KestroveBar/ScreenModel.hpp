#pragma once
// Snapshots of recent blocked or suspicious activity and live viewing of the screen for a
// share-link viewer the owner allowed. A 3-second tick reports the capture permission to the
// dashboard, follows the ask and grant files the dashboard writes, and scans for events that
// need a snapshot; a 1-second timer writes live frames while a grant is in force.

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ScreenFiles.hpp"
#include "KestroveBar/Seams.hpp"
#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

class QTimer;

namespace KestroveBar {

class UserDefaults;

// The owner's two switches in screen.json; anything missing or unusable reads as on.
struct ScreenSettings {
  bool snapshots = true;
  bool live = true;
  bool operator==(const ScreenSettings&) const = default;
};
ScreenSettings parseScreenSettings(std::string_view text);

// A viewer's ask in live-ask.json.
struct LiveAsk {
  std::string link;
  double asked = 0;
  double until = 0;
};
std::optional<LiveAsk> parseLiveAsk(std::string_view text);
// The `until` of live-grant.json when it is a number.
std::optional<double> parseGrantUntil(std::string_view text);
// The grant written for an allowed ask: the ask's end cut to whole seconds, but never more
// than 10 minutes from now (the file is writable by any process of the user, and the owner
// was promised 10 minutes); a non-finite end gives the full 10 minutes.
std::int64_t grantUntil(double askUntil, std::int64_t now);

struct ScreenSeams {
  KestroveProtocol::Env env = KestroveProtocol::Env::process();
  const KestroveProtocol::Clock* clock = &KestroveProtocol::Clock::system();
  CliRunner runner;  // none: every run is a missing program
  // Whether the app may record the screen: here, whether the capture tool is found.
  std::function<bool()> captureAccess;
  // Asks the system for the capture permission (nothing to ask here by default).
  std::function<void()> requestAccess;
  // Takes a screenshot into the targets; blocking (default: the screenshot files' capture).
  std::function<bool(const std::string& folder, const std::vector<ScreenFiles::Target>&)> capture;
  Dialogs* dialogs = nullptr;
  Desktop* desktop = nullptr;
  UserDefaults* defaults = nullptr;  // "askedScreenRecording"; none: never asked before
  bool timers = true;                // false: tests call tick() and sendFrame() themselves
};

class ScreenModel final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTickEvery{3000};
  static constexpr std::chrono::milliseconds kFrameEvery{1000};
  static constexpr std::int64_t kScanGap = 15;
  static constexpr std::int64_t kSnapshotAge = 119;
  static constexpr std::size_t kScanLimit = 10;
  static constexpr double kAskLife = 120;
  static constexpr std::int64_t kLiveLength = 600;

  explicit ScreenModel(ScreenSeams seams, QObject* parent = nullptr);
  ~ScreenModel() override;

  // The app's one instance, made on first use and kept until the application object goes.
  static ScreenModel& shared();
  static void setSharedSeams(ScreenSeams seams);  // before the first `shared()`

  bool snapshots() const { return snapshots_; }
  bool live() const { return live_; }
  const std::optional<double>& liveUntil() const { return liveUntil_; }
  bool hasPermission() const { return hasPermission_; }
  bool scanning() const { return scanning_; }
  bool asking() const { return asking_; }
  bool framing() const { return framing_; }
  bool frameTimerRunning() const { return liveTimer_ != nullptr; }
  const std::string& screensFolder() const { return screens_; }
  std::string stateFile(const std::string& name) const { return state_ + "/" + name; }
  std::string screenFile(const std::string& name) const { return screens_ + "/" + name; }

  void start();
  void setSnapshots(bool on);
  void setLive(bool on);
  void openScreenRecordingSettings();
  void tick();
  void checkLive();
  void askOwner(const std::string& link, double until);
  void sendFrame();
  void stopLive();

 signals:
  void changed();

 private:
  template <typename T>
  void publish(T& field, T value);
  void load();
  void save();
  bool checkAccess();
  void scanForSnapshots();
  double nowSeconds() const;
  void stopFrames();

  ScreenSeams seams_;
  std::shared_ptr<Lifeline> life_;
  std::string state_;
  std::string screens_;
  QTimer* timer_ = nullptr;
  QTimer* liveTimer_ = nullptr;
  std::map<std::string, std::optional<std::filesystem::file_time_type>> stamps_;
  std::optional<KestroveProtocol::TimePoint> lastScan_;
  bool scanning_ = false;
  bool framing_ = false;
  bool asking_ = false;
  double answeredAsk_ = 0;
  std::optional<bool> toldPermission_;

  bool snapshots_ = false;
  bool live_ = false;
  std::optional<double> liveUntil_;
  bool hasPermission_ = true;
};

}  // namespace KestroveBar
