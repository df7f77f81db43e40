#pragma once
// The one shared model behind the insight features: the week report, the self test, the
// rewind, the daily-summary switch and the newest timeline rows. Everything comes from runs of
// the command-line program on the pool; results are published on the main thread, and only
// when they differ from what the model holds (one `changed()` per real change).

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestroveBar/InsightsRecords.hpp"
#include "KestroveBar/Seams.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

class QTimer;

namespace KestroveBar {

// The insight sheets; the views open one at a time.
enum class QuickSheet { test, rewind, trust };

// Runs `fn` on the main thread after `delay` (a timer in the app; tests record the delay).
using Delayer = std::function<void(QObject* context, std::chrono::milliseconds delay,
                                   std::function<void()> fn)>;

struct InsightsSeams {
  CliRunner runner;  // none: every run is a missing program
  const KestroveProtocol::Clock* clock = &KestroveProtocol::Clock::system();
  Delayer after;       // none: a Qt single-shot timer
  bool timers = true;  // false: no 10-second reload timer
};

class InsightsModel final : public QObject {
  Q_OBJECT

 public:
  using RecorderRow = KestroveProtocol::RecorderRow;

  static constexpr std::chrono::milliseconds kReloadEvery{10000};
  static constexpr std::chrono::milliseconds kMinLoadGap{4000};
  static constexpr std::chrono::milliseconds kTestHold{1600};
  static constexpr std::int64_t kMaxRewindMinutes = 43200;
  static constexpr std::size_t kRecentLimit = 8;
  static constexpr std::size_t kLatestLimit = 3;

  explicit InsightsModel(InsightsSeams seams, QObject* parent = nullptr);
  ~InsightsModel() override;

  // The app's one instance, made on first use with the app's runner and kept until the
  // application object goes.
  static InsightsModel& shared();
  static void setSharedSeams(InsightsSeams seams);  // before the first `shared()`

  const std::optional<InsightsData>& data() const { return data_; }
  const std::optional<SelfTestResult>& test() const { return test_; }
  bool testing() const { return testing_; }
  bool rewinding() const { return rewinding_; }
  const std::optional<std::string>& rewindMessage() const { return rewindMessage_; }
  bool summaryOn() const { return summaryOn_; }
  const std::optional<std::string>& summaryMessage() const { return summaryMessage_; }
  const std::optional<QuickSheet>& openSheet() const { return openSheet_; }
  void setOpenSheet(std::optional<QuickSheet> sheet);
  const std::optional<std::string>& rewindAgent() const { return rewindAgent_; }
  void setRewindAgent(std::optional<std::string> agent);
  const std::vector<RecorderRow>& recent() const { return recent_; }
  // Empties the recent rows at once (after the logs were cleared, before the reload).
  void clearRecent();
  const std::vector<RecorderRow>& latest() const { return latest_; }
  int inFlight() const { return inFlight_; }

  void load(bool force);
  void runTest();
  void rewind(std::int64_t minutes, std::optional<std::string> agent);
  void setSummary(bool on);
  void sendSummaryNow();

  // The argument vector of a rewind.
  static std::vector<std::string> rewindArguments(std::int64_t minutes,
                                                  const std::optional<std::string>& agent);
  // The outcome line of a rewind that gave a result.
  static std::string rewindLine(const RewindResult& result);

 signals:
  void changed();

 private:
  struct Life;
  struct RunResult {
    std::optional<std::string> stdoutText;  // none: the run never finished
    std::optional<std::string> message;
  };

  void runRaw(std::vector<std::string> arguments,
              std::function<void(InsightsModel&, const CliOutcome&)> done);
  template <typename T>
  void run(std::vector<std::string> arguments,
           std::function<void(InsightsModel&, std::optional<T>, std::optional<std::string>)> done);
  template <typename T>
  void publish(T& field, T value);
  void applyTimeline(const CliOutcome& outcome);

  InsightsSeams seams_;
  std::shared_ptr<Life> life_;
  QTimer* live_ = nullptr;
  std::optional<KestroveProtocol::TimePoint> loadedAt_;
  int inFlight_ = 0;

  std::optional<InsightsData> data_;
  std::optional<SelfTestResult> test_;
  bool testing_ = false;
  bool rewinding_ = false;
  std::optional<std::string> rewindMessage_;
  bool summaryOn_ = true;
  std::optional<std::string> summaryMessage_;
  std::optional<QuickSheet> openSheet_;
  std::optional<std::string> rewindAgent_;
  std::vector<RecorderRow> recent_;
  std::vector<RecorderRow> latest_;
};

}  // namespace KestroveBar
