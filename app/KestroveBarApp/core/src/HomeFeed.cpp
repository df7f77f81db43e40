// The home feed: today's audit entries since the app's first run, without the entries the
// person hid and without the system's own test sessions; today's counts, the home status and
// its subtitle, the entry behind the blocked-action page and the activity log's filters.
// Everything is computed on each read; only the hidden ids and the first-run instant are kept,
// in the home feed's defaults.
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
namespace UI = P::UIStrings;

namespace {

constexpr std::string_view kHiddenKey = "v3HiddenEntries";
constexpr std::string_view kFirstRunKey = "v3FirstRunAt";
constexpr std::chrono::milliseconds kUndoOffer{6000};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

UserDefaults& KestroveStore::homeFeedDefaults() const {
  if (!homeFeedDefaults_) {
    homeFeedDefaults_ = std::make_unique<UserDefaults>(UserDefaults::suitePath(seams_.env));
  }
  return *homeFeedDefaults_;
}

void KestroveStore::afterDelay(std::chrono::milliseconds delay,
                               std::function<void(KestroveStore&)> fn) {
  QPointer<KestroveStore> self(this);
  auto guarded = [self, fn = std::move(fn)] {
    if (self) fn(*self);
  };
  if (seams_.after) {
    seams_.after(delay, std::move(guarded));
  } else {
    QTimer::singleShot(delay, this, std::move(guarded));
  }
}

TimePoint KestroveStore::firstRunAt() const {
  if (firstRunAt_) return *firstRunAt_;
  auto& defaults = homeFeedDefaults();
  if (auto stored = defaults.text(kFirstRunKey)) {
    if (auto when = P::V3Feed::date(*stored)) firstRunAt_ = *when;
  }
  if (!firstRunAt_) {
    firstRunAt_ = clockNow();
    defaults.setText(kFirstRunKey, kestrove_core::time::format_utc(
                                       *firstRunAt_, kestrove_core::time::Fraction::Nanos));
  }
  return *firstRunAt_;
}

std::vector<P::AuditLogEntry> KestroveStore::filteredAuditEntries() const {
  const std::string needle = P::lowercased(trimmedText(logSearch_));
  std::vector<AuditLogEntry> out;
  for (const auto& e : auditEntries_) {
    if (logAgentFilter_ && *logAgentFilter_ != e.agent) continue;
    if (logDecisionFilter_ && *logDecisionFilter_ != e.decision) continue;
    if (e.session == "demo") continue;
    if (!needle.empty()) {
      std::string haystack = e.actionSummary + " " + e.ruleId.value_or("") + " " +
                             std::string(P::rawValue(e.agent)) + " " +
                             std::string(P::rawValue(e.decision));
      if (P::lowercased(haystack).find(needle) == std::string::npos) continue;
    }
    out.push_back(e);
  }
  return out;
}

std::optional<TimePoint> KestroveStore::v3Since() const {
  if (exampleData_ || seams_.env.value("KESTROVE_V2_EXAMPLE") == "1") return std::nullopt;
  return firstRunAt();
}

std::vector<P::AuditLogEntry> KestroveStore::v3TodayEntries() const {
  auto visible = P::V3Feed::visible(filteredAuditEntries(), v3Since(), hiddenEntryIds_);
  return P::V3Feed::today(visible, now_, *seams_.calendar);
}

std::int64_t KestroveStore::todayStoppedCount() const {
  auto today = v3TodayEntries();
  return std::count_if(today.begin(), today.end(),
                       [](const AuditLogEntry& e) { return e.decision == P::Outcome::deny; });
}

// The receipt's day compares the start of the UTC time stamp with the local day; near local
// midnight it follows the UTC date. Entries the person hid still happened and stay in. While
// example data is shown (it says so on the receipt), its rows are what the receipt sums up.
std::vector<P::AuditLogEntry> KestroveStore::receiptEntries() const {
  const std::string day = P::NoticePolicy::dayStamp(now_, *seams_.calendar);
  std::vector<AuditLogEntry> out;
  for (const auto& e : auditEntries_) {
    if (!startsWith(e.ts, day)) continue;
    const bool example = exampleData_ && e.session == "example";
    if (example || !P::V3Feed::internalSession(e.session)) out.push_back(e);
  }
  return out;
}

std::int64_t KestroveStore::todayCheckedCount() const {
  return static_cast<std::int64_t>(receiptEntries().size());
}

std::int64_t KestroveStore::todayAskedCount() const {
  auto today = receiptEntries();
  return std::count_if(today.begin(), today.end(),
                       [](const AuditLogEntry& e) { return e.wasAsked(); });
}

KestroveStore::HomeStatusKind KestroveStore::homeStatusKind() const {
  if (isPaused() || agentsStopped_) return HomeStatusKind::paused;
  // The icon reads the same coverage: home never calls protected what the icon does not.
  switch (coverage()) {
    case Coverage::off:
      return HomeStatusKind::off;
    case Coverage::none:
    case Coverage::partly:
      return HomeStatusKind::needsFix;
    case Coverage::full:
      break;
  }
  return HomeStatusKind::protected_;
}

std::string KestroveStore::v3StatusSubtitle() const {
  switch (homeStatusKind()) {
    case HomeStatusKind::protected_:
      return UI::v3StoppedCount(todayStoppedCount());
    case HomeStatusKind::needsFix: {
      // After "Fix it", what it did: the tray window's line reads the same as home's.
      if (fixMessage_) return *fixMessage_;
      auto broken = appsNeedingFix();
      if (!broken.empty()) return UI::v3NotConnected(broken.front().title);
      if (watchingNames().empty()) return std::string(UI::noAppWatched);
      // Every hook is in place, yet an AI app runs outside the sandbox: the program's own
      // sentence says which and how to start it inside.
      if (doctor_ && doctor_->sandbox && doctor_->agentsOutsideSandbox > 0) {
        return doctor_->sandbox->message;
      }
      return std::string(UI::v3PartlySetUp);
    }
    case HomeStatusKind::off:
      return std::string(UI::v3OffSubtitle);
    case HomeStatusKind::paused:
      return std::string(agentsStopped_ ? UI::v3StoppedSubtitle : UI::v3PausedSubtitle);
  }
  return {};
}

std::optional<P::AuditLogEntry> KestroveStore::blockedDetailEntry() const {
  if (!blockedDetailId_) return std::nullopt;
  for (const auto& e : auditEntries_) {
    if (e.id() == *blockedDetailId_) return e;
  }
  return std::nullopt;
}

void KestroveStore::v3Delete(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  hiddenEntryIds_.insert(ids.begin(), ids.end());
  homeFeedDefaults().setStringArray(
      kHiddenKey, std::vector<std::string>(hiddenEntryIds_.begin(), hiddenEntryIds_.end()));
  if (blockedDetailId_ && hiddenEntryIds_.contains(*blockedDetailId_)) blockedDetailId_.reset();
  v3UndoIds_ = ids;
  markChanged();
  // A later removal replaces the offer; this expiry then finds another list and keeps it.
  afterDelay(kUndoOffer, [ids](KestroveStore& s) {
    if (s.v3UndoIds_ != ids) return;
    s.v3UndoIds_.clear();
    s.markChanged();
  });
}

void KestroveStore::v3Undo() {
  for (const auto& id : v3UndoIds_) hiddenEntryIds_.erase(id);
  homeFeedDefaults().setStringArray(
      kHiddenKey, std::vector<std::string>(hiddenEntryIds_.begin(), hiddenEntryIds_.end()));
  v3UndoIds_.clear();
  markChanged();
}

void KestroveStore::setLogAgentFilter(std::optional<P::AgentKind> agent) {
  logAgentFilter_ = agent;
  markChanged();
}
void KestroveStore::setLogDecisionFilter(std::optional<P::Outcome> decision) {
  logDecisionFilter_ = decision;
  markChanged();
}
void KestroveStore::setLogSearch(std::string text) {
  logSearch_ = std::move(text);
  markChanged();
}
void KestroveStore::setBlockedDetailId(std::optional<std::string> id) {
  blockedDetailId_ = std::move(id);
  markChanged();
}
void KestroveStore::setShowReceipt(bool on) {
  showReceipt_ = on;
  markChanged();
}

void KestroveStore::loadHiddenEntries() {
  if (auto stored = homeFeedDefaults().stringArray(kHiddenKey)) {
    hiddenEntryIds_.insert(stored->begin(), stored->end());
  }
}

}  // namespace KestroveBar
