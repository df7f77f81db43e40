#pragma once
// The activity timeline: loads `dashboard --json`, refreshes every 5 s while shown, filters
// by chip, background switch and search, and runs each row's actions with a busy mark and a
// result text per row. Publishes only values that changed.

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

class QTimer;

namespace KestroveBar {

struct RecorderSeams {
  CliRunner runner;  // none: every run is a missing program
  const KestroveProtocol::Clock* clock = &KestroveProtocol::Clock::system();
  // The child for `arguments`, set up but not started; none when the program is missing.
  std::function<std::optional<KestroveProtocol::ChildProcess>(const std::vector<std::string>&)>
      process;
  // Starts a child without waiting for it. Returns the private file its output goes to, which
  // the caller removes when done; none: the output is dropped.
  std::function<std::optional<std::string>(const KestroveProtocol::ChildProcess&)> startDetached;
  // Replaces the clipboard with plain text; none: nothing is copied.
  std::function<void(const std::string&)> copyText;
};

class RecorderModel final : public QObject {
  Q_OBJECT

 public:
  using RecorderRow = KestroveProtocol::RecorderRow;
  using RecorderTimeline = KestroveProtocol::RecorderTimeline;
  using SimpleFilter = KestroveProtocol::SimpleFilter;
  static constexpr std::chrono::milliseconds kLiveEvery{5000};

  explicit RecorderModel(RecorderSeams seams, QObject* parent = nullptr);
  ~RecorderModel() override;

  const RecorderTimeline& timeline() const { return timeline_; }
  SimpleFilter filter() const { return filter_; }
  void setFilter(SimpleFilter filter);
  bool showBackground() const { return showBackground_; }
  void setShowBackground(bool on);
  const std::string& search() const { return search_; }
  void setSearch(std::string text);
  const std::optional<std::string>& message() const { return message_; }
  bool loading() const { return loading_; }
  const std::set<std::string>& busy() const { return busy_; }
  const std::map<std::string, std::string>& rowMessage() const { return rowMessage_; }
  const std::set<std::string>& failed() const { return failed_; }
  const std::optional<KestroveProtocol::TimePoint>& updated() const { return updated_; }
  bool live() const { return live_ != nullptr; }

  std::vector<RecorderRow> rows() const;
  // The first `limit` of rows() into `out`, answering how many rows there are in all.
  std::size_t firstRows(std::size_t limit, std::vector<RecorderRow>& out) const;
  // Every row of the timeline, newest first, before any filter; made once per new timeline.
  const std::vector<RecorderRow>& allRows() const { return allRows_; }
  std::size_t count(SimpleFilter filter) const;
  std::size_t hiddenBackground() const;
  // Of the hidden background rows, the AI apps' routine actions, which every count includes.
  std::size_t hiddenRoutineActions() const;

  void startLive();
  // Ends the live refresh when its page leaves the screen; startLive() makes a new one.
  void stopLive();
  void load();
  void act(const RecorderRow& row, const std::string& verb, const std::string& target,
           std::optional<std::string> kind, std::optional<std::string> done);
  void openDashboard();
  // How long the opening's output is read for a line saying no browser opened.
  static constexpr std::chrono::milliseconds kOpeningWatch{15000};
  void copyLink();

  // The argument vector of a row action; none when a value would be read as an option.
  static std::optional<std::vector<std::string>> actArguments(
      const std::string& verb, const std::string& target, const std::optional<std::string>& kind);

 signals:
  void changed();

 private:
  std::size_t hidden(bool actionsOnly) const;
  void watchOpening(std::string outputFile, int checksLeft);
  template <typename T>
  void publish(T& field, T value);
  void finishAct(const std::string& id, const CliOutcome& outcome,
                 const std::optional<std::string>& done);

  RecorderSeams seams_;
  std::optional<std::string> openingOutput_;  // removed when read, or with the model
  std::shared_ptr<Lifeline> life_;
  QTimer* live_ = nullptr;

  RecorderTimeline timeline_ = RecorderTimeline::empty();
  std::vector<RecorderRow> allRows_;
  SimpleFilter filter_ = SimpleFilter::important;
  bool showBackground_ = false;
  std::string search_;
  std::optional<std::string> message_;
  bool loading_ = false;
  std::set<std::string> busy_;
  std::map<std::string, std::string> rowMessage_;
  std::set<std::string> failed_;
  std::optional<KestroveProtocol::TimePoint> updated_;
};

}  // namespace KestroveBar
