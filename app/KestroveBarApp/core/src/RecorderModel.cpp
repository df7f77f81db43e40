/*
 * Keeps the activity timeline for a view to show: a load runs `dashboard --json`, parses the
 * answer on a worker and swaps in the timeline together with its flattened rows. Filtering,
 * searching and counting then work on those held rows without running the program again. Row
 * actions run `activity` commands, mark the row busy by its id, record how it went and finish with
 * a new load. Opening the dashboard starts a detached process instead and polls its output file by
 * timer. Single-field updates go through publish, which emits changed() when the value differs.
 */
#include "KestroveBar/RecorderModel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "KestroveBar/StartedChildren.hpp"
#include "KestroveProtocol/ActivityResult.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

namespace {

constexpr std::chrono::milliseconds kOpeningCheck{250};
// What the program prints when no program on this computer opened the address.
constexpr std::string_view kNoBrowserLine = "Could not open a browser";

// The folder goes after the file because remove() deletes a directory when it is empty. The
// error-code overloads keep a file that is already gone from throwing, which matters in the
// destructor.
void removeOpeningOutput(const std::string& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(std::filesystem::path(file).parent_path(), ec);
}

}  // namespace

RecorderModel::RecorderModel(RecorderSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), life_(std::make_shared<Lifeline>(this)) {
  if (!seams_.startDetached) {
    seams_.startDetached = [](const P::ChildProcess& child) -> std::optional<std::string> {
      // The output goes to a file only this user can read: its first line carries the
      // dashboard's address with its key.
      std::string folder = (std::filesystem::temp_directory_path() / "kestrove-open-XXXXXX");
      // Stays empty when the folder or file can't be made. The program still starts then, with its
      // output sent to the null device and nothing to watch.
      std::optional<std::string> output;
      if (::mkdtemp(folder.data()) != nullptr) {
        const std::string file = folder + "/output";
        // Created before the program starts, so the mode is 0600 from the first byte. O_EXCL and
        // O_NOFOLLOW refuse a name that already exists or is a link.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
          ::close(fd);
          output = file;
        }
      }
      QProcess process;
      process.setProgram(QString::fromStdString(child.executable));
      QStringList args;
      for (const auto& a : child.arguments) args << QString::fromStdString(a);
      process.setArguments(args);
      QProcessEnvironment env;
      for (const auto& [k, v] : child.environment) {
        env.insert(QString::fromStdString(k), QString::fromStdString(v));
      }
      process.setProcessEnvironment(env);
      const QString target = output ? QString::fromStdString(*output) : QProcess::nullDevice();
      // Both streams open the same file separately. Append mode makes each write land at the end,
      // so neither overwrites the other.
      process.setStandardOutputFile(target, QIODevice::Append);
      process.setStandardErrorFile(target, QIODevice::Append);
      qint64 pid = 0;
      if (!process.startDetached(&pid)) {
        if (output) removeOpeningOutput(*output);
        return std::nullopt;
      }
      // It serves until the app quits, and no longer.
      std::vector<std::string> argv{child.executable};
      argv.insert(argv.end(), child.arguments.begin(), child.arguments.end());
      rememberStarted(pid, std::move(argv));
      return output;
    };
  }
}

// The lifeline is cut first because callbacks handed to runOnPool capture `this`. A watch still
// pending needs its file removed here, since its timer ends with this object.
RecorderModel::~RecorderModel() {
  life_->cut();
  if (openingOutput_) removeOpeningOutput(*openingOutput_);
}

// The field is set before the signal, so a slot reads the new value. Each call can emit once: a
// load that brings an equal timeline still emits for loading on, loading off and the new time.
template <typename T>
void RecorderModel::publish(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  emit changed();
}

void RecorderModel::setFilter(SimpleFilter filter) { publish(filter_, filter); }
void RecorderModel::setShowBackground(bool on) { publish(showBackground_, on); }
void RecorderModel::setSearch(std::string text) { publish(search_, std::move(text)); }

std::vector<P::RecorderRow> RecorderModel::rows() const {
  return P::apply(filter_, allRows_, showBackground_, search_);
}

// Returns how many rows match, not how many were copied: with a limit of 2 and 5 matches, `out`
// gets 2 rows and the result is 5.
std::size_t RecorderModel::firstRows(std::size_t limit, std::vector<RecorderRow>& out) const {
  out.clear();
  const P::SimpleFilterTest keeps(filter_, showBackground_, search_);
  std::size_t total = 0;
  for (const auto& row : allRows_) {
    if (!keeps(row)) continue;
    if (total < limit) out.push_back(row);
    ++total;
  }
  return total;
}

// The counts run on every redraw: they walk the rows held since the last load instead of
// flattening the timeline again, and copy nothing.
std::size_t RecorderModel::count(SimpleFilter filter) const {
  // The empty search text keeps these counts steady while the person types; only rows() and
  // firstRows() apply the search.
  const P::SimpleFilterTest keeps(filter, showBackground_, "");
  return static_cast<std::size_t>(std::count_if(allRows_.begin(), allRows_.end(), keeps));
}

std::size_t RecorderModel::hiddenBackground() const { return hidden(false); }

std::size_t RecorderModel::hiddenRoutineActions() const { return hidden(true); }

// Counts the background rows the current filter would keep if they were shown, ignoring the search
// text. With three background rows of which the undo filter matches two, the answer is 2; once
// background rows are shown it is 0.
std::size_t RecorderModel::hidden(bool actionsOnly) const {
  if (showBackground_) return 0;
  std::size_t n = 0;
  for (const auto& row : allRows_) {
    if (!row.event.isBackground() || !P::matches(filter_, row)) continue;
    if (!actionsOnly || row.event.countsAsAction()) ++n;
  }
  return n;
}

// A second call keeps the running timer. The first load comes after one full interval, not at
// once.
void RecorderModel::startLive() {
  if (live_) return;
  live_ = new QTimer(this);
  live_->setInterval(kLiveEvery);
  connect(live_, &QTimer::timeout, this, [this] { load(); });
  live_->start();
}

void RecorderModel::stopLive() {
  if (!live_) return;
  live_->stop();
  // Deleted later rather than here, because a slot on changed() may call this while the timer's
  // own timeout is still being handled.
  live_->deleteLater();
  live_ = nullptr;
}

void RecorderModel::load() {
  // A call during a running load is dropped, not queued.
  if (loading_) return;
  publish(loading_, true);
  // A long timeline takes a while to read and to put in order: both happen on the worker, so
  // the main thread only compares and publishes.
  struct Parsed {
    std::optional<RecorderTimeline> timeline;
    std::vector<RecorderRow> rows;
  };
  // Shared by the worker, which fills it before returning the outcome, and the callback below,
  // which reads it afterwards.
  auto parsed = std::make_shared<Parsed>();
  CliRunner runAndParse;
  // An empty runner is left unwrapped: calling it inside the lambda would throw.
  if (seams_.runner) {
    runAndParse = [runner = seams_.runner, parsed](const std::vector<std::string>& arguments) {
      auto outcome = runner(arguments);
      if (outcome.finished && outcome.finished->exitCode == 0) {
        parsed->timeline = RecorderTimeline::parse(outcome.finished->stdoutText);
        if (parsed->timeline) {
          // Must come before rows(), or the flattened rows would still hold the internal sessions.
          parsed->timeline->dropInternalSessions();
          parsed->rows = parsed->timeline->rows();
        }
      }
      return outcome;
    };
  }
  runOnPool(life_, runAndParse, {"dashboard", "--json"}, [this, parsed](const CliOutcome& outcome) {
    // Cleared ahead of the early returns below; otherwise a failed run would block later loads.
    publish(loading_, false);
    if (!outcome.finished) {
      publish(message_, std::optional(outcome.error));
      return;
    }
    if (outcome.finished->exitCode != 0) {
      publish(message_, std::optional(trimmedText(outcome.finished->stderrText)));
      return;
    }
    // Output that isn't a timeline changes neither the message, the rows nor the updated time.
    if (!parsed->timeline) return;
    // Timeline and rows are replaced together before one signal, so a slot never sees rows from a
    // different timeline.
    if (!(*parsed->timeline == timeline_)) {
      timeline_ = std::move(*parsed->timeline);
      allRows_ = std::move(parsed->rows);
      emit changed();
    }
    publish(updated_, std::optional(seams_.clock->now()));
  });
}

std::optional<std::vector<std::string>> RecorderModel::actArguments(
    const std::string& verb, const std::string& target, const std::optional<std::string>& kind) {
  // The target comes from the timeline's JSON: one that starts with "-" would be read as an
  // option, so the row fails without a run.
  if (!target.empty() && target.front() == '-') return std::nullopt;
  std::vector<std::string> args{"activity", verb, target, "--json"};
  if (kind) {
    // A kind starting with "-" is joined to its option so it can't be read as one: "-x" gives
    // `--kind=-x`, while "x" gives `--kind` and `x`.
    if (!kind->empty() && kind->front() == '-') {
      args.push_back("--kind=" + *kind);
    } else {
      args.push_back("--kind");
      args.push_back(*kind);
    }
  }
  return args;
}

void RecorderModel::act(const RecorderRow& row, const std::string& verb, const std::string& target,
                        std::optional<std::string> kind, std::optional<std::string> done) {
  auto id = row.id();
  // Works on a copy because publish compares with the field: inserting in place would look
  // unchanged and emit nothing.
  auto busy = busy_;
  busy.insert(id);
  publish(busy_, std::move(busy));
  auto args = actArguments(verb, target, kind);
  if (!args) {
    CliOutcome refused;
    // A made-up failure with no text, so finishAct falls through to its general failure message.
    refused.finished = CliOutcome::Finished{1, "", ""};
    finishAct(id, refused, std::nullopt);
    return;
  }
  runOnPool(life_, seams_.runner, std::move(*args),
            [this, id, done = std::move(done)](const CliOutcome& o) { finishAct(id, o, done); });
}

// Success is decided by `ok` in the JSON answer, not by the exit code. A failure shows the
// answer's own error first, then the trimmed standard error, then the general text: an answer with
// "No such rule." and "x" on standard error shows "No such rule."
void RecorderModel::finishAct(const std::string& id, const CliOutcome& outcome,
                              const std::optional<std::string>& done) {
  auto busy = busy_;
  busy.erase(id);
  publish(busy_, std::move(busy));
  auto failed = failed_;
  auto messages = rowMessage_;
  if (!outcome.finished) {
    failed.insert(id);
    messages[id] = outcome.error;
  } else {
    auto result = P::ActivityResult::parse(outcome.finished->stdoutText);
    if (result && result->ok) {
      failed.erase(id);
      messages[id] = done ? *done : result->message();
    } else {
      std::string text =
          result && result->error ? *result->error : trimmedText(outcome.finished->stderrText);
      failed.insert(id);
      messages[id] = text.empty() ? std::string(P::UIStrings::v3SetupFailed) : text;
    }
  }
  publish(failed_, std::move(failed));
  publish(rowMessage_, std::move(messages));
  load();
}

void RecorderModel::openDashboard() {
  auto child = seams_.process ? seams_.process({"dashboard", "--open"}) : std::nullopt;
  if (!child) {
    publish(message_, std::optional(std::string(P::UIStrings::binaryMissing)));
    return;
  }
  // The program keeps serving in the background, so its answer is read from its output as it
  // comes: a browser that never opened, or a dashboard that could not start, is said here.
  if (auto output = seams_.startDetached(*child)) {
    // Replacing the stored name also ends the earlier watch, which finds at its next check that
    // the names differ.
    if (openingOutput_) removeOpeningOutput(*openingOutput_);
    openingOutput_ = output;
    // The first check runs right away, so the file is read once more than this quotient.
    watchOpening(*output, static_cast<int>(kOpeningWatch / kOpeningCheck));
  }
}

// Reads the whole file again at each check, so a line written in pieces is still found. A file
// that can't be read counts as nothing said yet.
void RecorderModel::watchOpening(std::string outputFile, int checksLeft) {
  // A later opening replaced this one, which is gone with its file.
  if (openingOutput_ != outputFile) return;
  std::string text;
  if (std::ifstream in{outputFile}) text.assign(std::istreambuf_iterator<char>(in), {});
  std::optional<std::string> said;
  if (text.find(kNoBrowserLine) != std::string::npos) {
    said = std::string(P::UIStrings::dashboardNoBrowser);
  } else if (auto at = text.find("error: "); at != std::string::npos) {
    const auto end = text.find('\n', at);
    // Without its newline the error may be half written, so it waits for a later check. For
    // "error: port 5 is held\n", `at` is 0 and `end` is 21, which leaves the 14 characters after
    // the prefix.
    if (end != std::string::npos) {
      said = "Could not open the dashboard: " + text.substr(at + 7, end - at - 7);
    }
  }
  // The server is up and has handed its address to the browser opener: the button shows that
  // it did something, and a failure later still replaces this line.
  if (!said && text.find("http://127.0.0.1") != std::string::npos &&
      message_ != std::optional(std::string(P::UIStrings::dashboardOpening))) {
    publish(message_, std::optional(std::string(P::UIStrings::dashboardOpening)));
  }
  if (said || checksLeft <= 0) {
    removeOpeningOutput(outputFile);
    // Reset before publishing: a slot that opens the dashboard again would otherwise have its new
    // file name wiped. When the checks run out with nothing said, the message stays as it was.
    openingOutput_.reset();
    if (said) publish(message_, said);
    return;
  }
  // With `this` as context, the timer doesn't fire once the model is gone.
  QTimer::singleShot(kOpeningCheck, this, [this, outputFile = std::move(outputFile), checksLeft] {
    watchOpening(outputFile, checksLeft - 1);
  });
}

// The exit code isn't looked at: a link found in the output is enough. A run that didn't finish,
// an answer without a link or a missing copyText all give the same failure message.
void RecorderModel::copyLink() {
  runOnPool(life_, seams_.runner, {"dashboard", "--link", "--json"},
            [this](const CliOutcome& outcome) {
              std::optional<std::string> url;
              if (outcome.finished) url = P::ShareLink::url(outcome.finished->stdoutText);
              if (url && seams_.copyText) {
                seams_.copyText(*url);
                publish(message_, std::optional(std::string(P::UIStrings::v3LinkCopied)));
              } else {
                publish(message_, std::optional(std::string(P::UIStrings::v3SetupFailed)));
              }
            });
}

}  // namespace KestroveBar
