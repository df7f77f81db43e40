/*
 * Runs the program's insights and dashboard commands on worker threads and keeps their answers as
 * fields of a model that the interface reads. A request goes through run(), which decodes the
 * JSON, or straight to runRaw(), which starts the worker and sends the outcome back through the
 * shared Life. The callbacks then change the fields on the model's own thread by way of publish(),
 * so the fields need no lock. Life's mutex guards only the pointer back to the model, which may be
 * destroyed while a worker still runs. setSharedSeams() has to be called before the first shared()
 * for its seams to be used by that model.
 */
#include "KestroveBar/InsightsModel.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <mutex>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveProtocol/RecorderTimeline.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

// The way back to the main thread for runs on the pool, while the model exists.
struct InsightsModel::Life {
  std::mutex mutex;
  // Null before the model is set and again once its destructor has run. Workers hold the Life, not
  // the model, so they can always ask.
  InsightsModel* model = nullptr;

  // The lock is held while the call is queued, so the destructor cannot finish between the check
  // and the queuing. `fn` itself runs later, without the lock, and Qt drops the queued call if the
  // model is destroyed first.
  void post(std::function<void(InsightsModel&)> fn) {
    std::lock_guard lock(mutex);
    if (!model) return;
    InsightsModel* m = model;
    QMetaObject::invokeMethod(
        m, [m, fn = std::move(fn)] { fn(*m); }, Qt::QueuedConnection);
  }
};

namespace {

// Text of white space alone gives an empty string. For " a b \n" the first kept position is 1 and
// the last is 3, so "a b" comes back with its inner space.
std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<InsightsSeams>& pendingSharedSeams() {
  static std::optional<InsightsSeams> seams;
  return seams;
}

// A QPointer turns null when the model is deleted with its parent, the application object, so
// shared() does not hand out a dangling reference.
QPointer<InsightsModel>& sharedModel() {
  static QPointer<InsightsModel> model;
  return model;
}

}  // namespace

InsightsModel::InsightsModel(InsightsSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), life_(std::make_shared<Life>()) {
  life_->model = this;
  if (!seams_.after) {
    // The timer is tied to `context`: if that object is destroyed before the delay is over, `fn`
    // is not called.
    seams_.after = [](QObject* context, std::chrono::milliseconds delay, std::function<void()> fn) {
      QTimer::singleShot(delay, context, std::move(fn));
    };
  }
}

InsightsModel::~InsightsModel() {
  // Waits for a post() in progress; a later one finds null and drops its answer.
  std::lock_guard lock(life_->mutex);
  life_->model = nullptr;
}

void InsightsModel::setSharedSeams(InsightsSeams seams) { pendingSharedSeams() = std::move(seams); }

InsightsModel& InsightsModel::shared() {
  auto& model = sharedModel();
  if (!model) {
    auto& pending = pendingSharedSeams();
    InsightsSeams seams;
    if (pending) {
      seams = std::move(*pending);
      // The seams are used up by the model they were set for; a model made later falls back to the
      // program's own runner unless new ones are set.
      pending.reset();
    } else {
      seams.runner = cliRunner(P::Host::process());
    }
    model = new InsightsModel(std::move(seams), QCoreApplication::instance());
  }
  return *model;
}

template <typename T>
void InsightsModel::publish(T& field, T value) {
  // An equal value gives no signal, so repeated loads with the same answer cause no redraw. Both
  // parameters share one type T, which is why callers wrap a plain value in std::optional for an
  // optional field.
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

void InsightsModel::setOpenSheet(std::optional<QuickSheet> sheet) { publish(openSheet_, sheet); }

void InsightsModel::setRewindAgent(std::optional<std::string> agent) {
  publish(rewindAgent_, std::move(agent));
}

void InsightsModel::clearRecent() { publish(recent_, std::vector<RecorderRow>{}); }

// ---- Runs ----

void InsightsModel::runRaw(std::vector<std::string> arguments,
                           std::function<void(InsightsModel&, const CliOutcome&)> done) {
  // The worker gets copies of the Life and the runner and never uses `this`, since the model may
  // be gone while the program still runs.
  auto life = life_;
  auto runner = seams_.runner;
  KestroveBar::startWorker(
      [life, runner, arguments = std::move(arguments), done = std::move(done)] {
        CliOutcome outcome;
        // Without a runner the caller still gets its callback, with `finished` empty and an error
        // to show; load() relies on that callback to lower its count.
        if (runner) {
          outcome = runner(arguments);
        } else {
          outcome.error = std::string(P::UIStrings::binaryMissing);
        }
        life->post([outcome = std::move(outcome), done](InsightsModel& m) { done(m, outcome); });
      });
}

template <typename T>
void InsightsModel::run(
    std::vector<std::string> arguments,
    std::function<void(InsightsModel&, std::optional<T>, std::optional<std::string>)> done) {
  runRaw(std::move(arguments), [done = std::move(done)](InsightsModel& m, const CliOutcome& o) {
    if (!o.finished) {
      done(m, std::nullopt, o.error);
      return;
    }
    // The exit code is not looked at: a valid document counts, whatever the status.
    std::optional<T> record;
    // Output that does not decode leaves `record` empty, which callers treat as a failed run.
    if (auto r = decodeInsights<T>(o.finished->stdoutText)) record = std::move(*r);
    // Error text is handed on even beside a record: a send-now answer without `sent` shows
    // it. Every other caller looks at the message only when the record is absent.
    std::optional<std::string> message;
    if (auto text = trimmed(o.finished->stderrText); !text.empty()) message = std::move(text);
    done(m, std::move(record), std::move(message));
  });
}

// ---- Loading ----

void InsightsModel::load(bool force) {
  // The first load starts the periodic one, so a model that is never loaded sets no timer.
  if (!live_ && seams_.timers) {
    live_ = new QTimer(this);
    live_->setInterval(kReloadEvery);
    connect(live_, &QTimer::timeout, this, [this] { load(false); });
    live_->start();
  }
  if (inFlight_ != 0) return;  // a batch is running; a forced load is dropped, not queued
  auto now = seams_.clock->now();
  if (!force && loadedAt_ && now - *loadedAt_ <= kMinLoadGap) return;
  // Taken at the start of the batch, so the gap runs from start to start, and a batch that failed
  // holds back the next unforced load just the same.
  loadedAt_ = now;
  // One for each of the three runs below. Each callback lowers it before looking at its answer, so
  // a failure counts as finished too; a run that did not would block all later loads.
  inFlight_ = 3;

  run<InsightsData>({"insights", "week", "--json"},
                    [](InsightsModel& m, std::optional<InsightsData> data, auto) {
                      --m.inFlight_;
                      // Without an answer the old data stays on show.
                      if (data) m.publish(m.data_, std::optional(std::move(*data)));
                    });
  run<SummaryState>({"insights", "summary", "--json"},
                    [](InsightsModel& m, std::optional<SummaryState> state, auto) {
                      --m.inFlight_;
                      if (state && state->dailySummary)
                        m.publish(m.summaryOn_, *state->dailySummary);
                    });
  runRaw({"dashboard", "--json"}, [](InsightsModel& m, const CliOutcome& outcome) {
    --m.inFlight_;
    m.applyTimeline(outcome);
  });
}

void InsightsModel::applyTimeline(const CliOutcome& outcome) {
  // A failed run or output that cannot be parsed leaves both lists as they were.
  if (!outcome.finished) return;
  auto timeline = P::RecorderTimeline::parse(outcome.finished->stdoutText);
  if (!timeline) return;
  timeline->dropInternalSessions();
  // The tray's rows are actions its "N actions today" counts: what the program does not count
  // (an app saving its own settings) is left out here too.
  std::vector<RecorderRow> rows;
  for (auto& row : timeline->rows()) {
    if (row.event.countsAsAction()) rows.push_back(std::move(row));
  }
  // Takes the first kRecentLimit rows that are not background ones, going further down the list
  // when some are skipped. `latest` below is a plain cut from the top, background rows included.
  std::vector<RecorderRow> recent;
  for (const auto& row : rows) {
    if (recent.size() == kRecentLimit) break;
    if (!row.event.isBackground()) recent.push_back(row);
  }
  std::vector<RecorderRow> latest(rows.begin(), rows.begin() + std::min(rows.size(), kLatestLimit));
  publish(recent_, std::move(recent));
  publish(latest_, std::move(latest));
}

// ---- Self test ----

void InsightsModel::runTest() {
  publish(testing_, true);
  publish(test_, std::optional<SelfTestResult>());
  auto started = seams_.clock->now();
  run<SelfTestResult>({"insights", "test", "--json"},
                      [started](InsightsModel& m, std::optional<SelfTestResult> result, auto) {
                        // The result is held back until kTestHold has passed since the start. A
                        // run that took longer gives a negative difference, which becomes a wait
                        // of 0.
                        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                            m.seams_.clock->now() - started);
                        auto wait = std::max(kTestHold - elapsed, std::chrono::milliseconds(0));
                        // A run that gave nothing shows the empty result: 0 of 0, no trials.
                        auto value = result.value_or(SelfTestResult{});
                        m.seams_.after(&m, wait, [&m, value = std::move(value)] {
                          // The result is published before `testing_` goes false, so whoever
                          // reacts to the end of the test already finds it.
                          m.publish(m.test_, std::optional(value));
                          m.publish(m.testing_, false);
                        });
                      });
}

// ---- Rewind ----

std::vector<std::string> InsightsModel::rewindArguments(std::int64_t minutes,
                                                        const std::optional<std::string>& agent) {
  // Minutes above kMaxRewindMinutes are cut down to it; the lower end is passed on as given.
  std::vector<std::string> args{"insights", "rewind", "--minutes",
                                std::to_string(std::min(minutes, kMaxRewindMinutes)), "--json"};
  if (agent) {
    // An app name comes from the program's own output; one that starts with "-" must not be
    // taken for an option.
    if (!agent->empty() && agent->front() == '-') {
      // For an app called "-x" this gives the single argument "--agent=-x".
      args.push_back("--agent=" + *agent);
    } else {
      args.push_back("--agent");
      args.push_back(*agent);
    }
  }
  return args;
}

// Only the first note is shown, but all failures are. Two failures "a" and "b" add " 2 could not
// be put back: a; b." to the line.
std::string InsightsModel::rewindLine(const RewindResult& result) {
  std::string line = P::UIStrings::v4RewindDone(result.undone);
  if (!result.notes.empty()) line += " " + result.notes.front();
  if (!result.failed.empty()) {
    // Each one, with its reason: a count alone would leave the person guessing which.
    line += " " + std::to_string(result.failed.size()) + " could not be put back:";
    for (std::size_t i = 0; i < result.failed.size(); ++i) {
      line += (i == 0 ? " " : "; ") + kestrove_core::text::visible(result.failed[i], 400);
    }
    line += ".";
  }
  return line;
}

void InsightsModel::rewind(std::int64_t minutes, std::optional<std::string> agent) {
  publish(rewinding_, true);
  publish(rewindMessage_, std::optional<std::string>());
  run<RewindResult>(
      rewindArguments(minutes, agent),
      [](InsightsModel& m, std::optional<RewindResult> result, std::optional<std::string> message) {
        m.publish(m.rewinding_, false);
        std::string line = result ? rewindLine(*result)
                                  : message.value_or(std::string(P::UIStrings::v3SetupFailed));
        m.publish(m.rewindMessage_, std::optional(std::move(line)));
        // Forced, because the lists should show the rewind at once even if the last load was
        // within the gap.
        m.load(true);
      });
}

// ---- Daily summary ----

void InsightsModel::setSummary(bool on) {
  // Shown at once, before the program has answered, so the switch does not lag behind the click.
  publish(summaryOn_, on);
  // A failed switch is not shown; the next load reads the real state.
  run<SummaryState>({"insights", "summary", on ? "on" : "off", "--json"},
                    [](InsightsModel&, std::optional<SummaryState>, auto) {});
}

void InsightsModel::sendSummaryNow() {
  // Clearing the old message first means that the same answer twice in a row is still announced as
  // a change.
  publish(summaryMessage_, std::optional<std::string>());
  run<SentState>(
      {"insights", "summary", "send", "--json"},
      [](InsightsModel& m, std::optional<SentState> state, std::optional<std::string> message) {
        std::string line;
        // A record can decode and yet lack `sent`; then the program's error text is shown, or the
        // general failure line if there is none.
        if (state && state->sent) {
          line = *state->sent;
        } else {
          line = message.value_or(std::string(P::UIStrings::v3SetupFailed));
        }
        m.publish(m.summaryMessage_, std::optional(std::move(line)));
      });
}

}  // namespace KestroveBar
