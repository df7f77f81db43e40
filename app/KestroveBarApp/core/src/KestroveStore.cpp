#include "KestroveBar/KestroveStore.hpp"

#include <QTimer>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "KestroveBar/AppFiles.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/AgentStop.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "kestrove_platform/test_build.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
using P::Json;

// What outlives the store for the threads that work for it: the running flag, the loop's
// current channel (to wake it), and the way back to the main thread while the store exists.
struct KestroveStore::Life {
  std::mutex mutex;
  std::condition_variable wake;
  KestroveStore* store = nullptr;  // cleared by the store's destructor
  bool running = false;
  std::shared_ptr<ApprovalChannel> channel;

  bool isRunning() {
    std::lock_guard lock(mutex);
    return running;
  }
  // Queues `fn` on the main thread while the store exists; a queued call for a store that is
  // destroyed before it runs is dropped with the store.
  void post(std::function<void(KestroveStore&)> fn) {
    std::lock_guard lock(mutex);
    if (!store) return;
    KestroveStore* s = store;
    QMetaObject::invokeMethod(
        s, [s, fn = std::move(fn)] { fn(*s); }, Qt::QueuedConnection);
  }
};

// The one worker chain's queue: a pool job drains it while it holds jobs, so at most one runs.
struct KestroveStore::Chain {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool draining = false;
};

namespace {

QPointer<KestroveStore>& currentStore() {
  static QPointer<KestroveStore> store;
  return store;
}

bool sameDecision(const P::DecisionEvent& a, const P::DecisionEvent& b) {
  return a.session == b.session && a.actionSummary == b.actionSummary && a.decision == b.decision;
}

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// A whole number as a person types it: an optional sign and decimal digits, within range.
std::optional<int> wholeNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int value = 0;
  auto [end, ec] =
      std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string CliOutcome::combined() const {
  if (!finished) return {};
  std::string out = trimmed(finished->stdoutText);
  std::string err = trimmed(finished->stderrText);
  if (out.empty()) return err;
  if (err.empty()) return out;
  return out + "\n" + err;
}

StorePaths StorePaths::fromEnv(const P::Env& env) {
  return {P::KestrovePaths::supportDirectory(env), P::KestrovePaths::logsDirectory(env),
          P::KestrovePaths::auditLogURL(env), P::KestrovePaths::socketPath(env),
          P::AgentStop::flagURL(env)};
}

KestroveStore* KestroveStore::current() { return currentStore().data(); }
void KestroveStore::setCurrent(KestroveStore* store) { currentStore() = store; }

KestroveStore::KestroveStore(StoreSeams seams, QObject* parent)
    : QObject(parent),
      seams_(std::move(seams)),
      paths_(StorePaths::fromEnv(seams_.env)),
      life_(std::make_shared<Life>()),
      chain_(std::make_shared<Chain>()) {
  life_->store = this;
  now_ = clockNow();
  agentsStopped_ = P::AgentStop::isStopped(paths_.agentStopFlag);
  std::error_code ec;
  std::filesystem::create_directories(paths_.logsDirectory, ec);
  pausedUntil_ = loadPause(paths_.pauseFile(), clockNow());
  startAtLogin_ = settingFlag("startAtLogin", true);
  loadNoticePolicy();
  loadAutoConnectPrefs();
  reloadUserPolicy();
  loadHiddenEntries();
  refreshDashboard = [](KestroveStore& s) { s.refreshDashboardInBackground(); };
  refreshDoctor = [](KestroveStore& s) { s.refreshDoctorInBackground(); };
  showOnboarding_ =
      seams_.env.value("KESTROVE_SKIP_ONBOARDING") == "1" ? false : !firstLaunchCompleted();
  showConnectConsent_ = shouldShowConnectConsent();
  page_ = KestrovePage::home;
  installHarnessCommands();
}

KestroveStore::~KestroveStore() {
  {
    std::lock_guard lock(life_->mutex);
    life_->store = nullptr;
    life_->running = false;
    if (life_->channel) life_->channel->shutdown();
  }
  life_->wake.notify_all();
  if (loop_.joinable()) loop_.join();
}

void KestroveStore::markChanged() {
  if (changePosted_) return;
  changePosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        changePosted_ = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

void KestroveStore::start() {
  {
    std::lock_guard lock(life_->mutex);
    if (life_->running) return;
    life_->running = true;
  }
  QTimer::singleShot(200, this, [this] { offerMoveToApplicationsIfNeeded(); });
  if (seams_.env.value("KESTROVE_NO_AUTOSTART") != "1" && !showOnboarding_) {
    startProtection();
    std::error_code ec;
    if (std::filesystem::exists(seams_.trackerDaemonPlist, ec)) startTracking();
  }
  if (refreshDoctor) refreshDoctor(*this);
  refreshAuditFeed();
  if (refreshDashboard) refreshDashboard(*this);
  if (seams_.notifier) seams_.notifier->requestAuthorization();
  connectLoop();
  writeStatusFile();
  if (seams_.startFeatures) seams_.startFeatures();
  if (seams_.timers) startAutoConnectWatch();
  if (seams_.timers) {
    auto* tickTimer = new QTimer(this);
    connect(tickTimer, &QTimer::timeout, this, &KestroveStore::tick);
    tickTimer->start(1000);
    auto* refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, [this] {
      if (refreshDoctor) refreshDoctor(*this);
      refreshAuditFeed();
    });
    refreshTimer->start(15000);
  }
  bool openWindows = seams_.env.value("KESTROVE_OPEN_WINDOWS") == "1";
  if (showOnboarding_ && !openWindows) {
    QTimer::singleShot(300, this, [this] {
      setPage(KestrovePage::home);
      openDashboardWindow();
    });
  }
  if (openWindows) {
    QTimer::singleShot(300, this, [this] {
      openDashboardWindow();
      openLogWindow();
    });
  }
}

// ---- Connection loop and approval queue ----

void KestroveStore::connectLoop() {
  if (!seams_.channels) return;
  auto life = life_;
  auto factory = seams_.channels;
  auto pause = seams_.reconnectPause;
  loop_ = std::thread([life, factory, pause] {
    kestrove_platform::set_thread_name("kestrove-bar-ipc");
    while (life->isRunning()) {
      auto channel = factory();
      {
        std::lock_guard lock(life->mutex);
        if (!life->running) return;
        life->channel = channel;
      }
      bool up = false;
      if (channel && channel->connect(2.0)) {
        auto shaken = channel->handshakeUI();
        up = shaken.has_value();
        // A process that attached while the app let the daemon examine it stays attached and
        // could answer in the person's name: the app takes no more questions and says so.
        if (!shaken && shaken.error().kind() == P::SocketClientError::Kind::traced) {
          {
            std::lock_guard lock(life->mutex);
            life->channel.reset();
          }
          life->post([why = shaken.error().text()](KestroveStore& s) {
            s.lastMessage_ = std::string(P::UIStrings::appTraced);
            s.logEvent("traced", Json{{"why", why}});
            s.markChanged();
          });
          return;
        }
      }
      if (up) {
        // A shutdown that came before the connect was made could not wake it: look again.
        if (!life->isRunning()) return;
        life->post([channel](KestroveStore& s) {
          s.client_ = channel;
          s.connected_ = true;
          // The daemon answers again: a line saying protection is off is no longer true.
          if (s.lastMessage_ == P::UIStrings::protectionStopped) s.lastMessage_.reset();
          // Nor is one saying it could not be started (a daemon run by hand answers).
          if (s.setupErrorFromStart_) s.setupError_.reset();
          s.setupErrorFromStart_ = false;
          s.markChanged();
        });
        for (;;) {
          auto message = channel->receive();
          if (!message) break;
          life->post([m = std::move(*message)](KestroveStore& s) { s.handle(m); });
          if (!life->isRunning()) return;
        }
      }
      {
        std::lock_guard lock(life->mutex);
        life->channel.reset();
      }
      channel.reset();
      // Only a connection that was made can be lost: a failed attempt changes nothing, so the
      // retries every second leave a state set by other means (the capture demo states) alone.
      if (up) {
        life->post([](KestroveStore& s) {
          s.connected_ = false;
          s.client_.reset();
          s.markChanged();
        });
      }
      std::unique_lock lock(life->mutex);
      life->wake.wait_for(lock, pause, [&] { return !life->running; });
    }
  });
}

void KestroveStore::dropConnection() {
  {
    std::lock_guard lock(life_->mutex);
    // The loop's read ends and it posts the loss; it tries again after its pause.
    if (life_->channel) life_->channel->shutdown();
  }
  client_.reset();
  connected_ = false;
  if (!pending_.empty()) {
    logEvent("asks_dropped", Json{{"count", static_cast<std::int64_t>(pending_.size())}});
    pending_.clear();
  }
  markChanged();
}

void KestroveStore::handle(const P::IpcMessage& message) {
  std::visit(
      [this](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, P::ApprovalRequest>) {
          // Read before the connection was dropped: nothing could answer it now.
          if (!connected_) return;
          if (isPaused()) {
            respond(m, ApprovalVerdict::deny, std::string(kPausedBy));
            return;
          }
          for (const auto& p : pending_) {
            if (p.request.id == m.id) return;
          }
          // The clock the views count down from is published with the request: a clock left
          // from the last quiet tick would show a fresh request as older than it is.
          now_ = clockNow();
          pending_.push_back({m, now_ + askLifetime()});
          markChanged();
          // A request nobody sees is denied unseen at its deadline: where no notification
          // service took the notice, the approval window comes up by itself.
          bool noticed = seams_.notifier && seams_.notifier->post(KestroveNotifications::ask(m));
          if (!noticed && seams_.windows) seams_.windows->present(AppWindow::approval);
        } else if constexpr (std::is_same_v<T, P::ApprovalResponse>) {
          auto before = pending_.size();
          std::erase_if(pending_, [&](const PendingAsk& p) { return p.request.id == m.id; });
          if (pending_.size() != before) markChanged();
        } else if constexpr (std::is_same_v<T, P::IpcMessage::Event>) {
          // Only the request id says which request ended: without it (older daemons, events
          // an interface sent) the request stays until its deadline, as a guess from session
          // and summary could drop the wrong one.
          if (m.requestId) settledElsewhere(*m.requestId, m.decision);
          insertFeed(m.decision);
        } else if constexpr (std::is_same_v<T, P::IpcMessage::Ping>) {
          if (client_) (void)client_->send(P::IpcMessage{P::IpcMessage::Ping{}});
        }
      },
      message.value);
}

std::chrono::seconds KestroveStore::askLifetime() const {
  std::uint64_t seconds =
      userPolicy_.askTimeoutSeconds.value_or(catalog_.defaults.askTimeoutSeconds);
  // The daemon counts 0 as 1; a value beyond any real wait is held to a day.
  seconds = std::clamp<std::uint64_t>(seconds, 1, 86'400);
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

void KestroveStore::settledElsewhere(const std::string& id, const DecisionEvent& decision) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingAsk& p) { return p.request.id == id; });
  if (it == pending_.end()) return;
  ApprovalRequest request = it->request;
  const TimePoint deadline = it->deadline;
  pending_.erase(it);
  markChanged();
  // The daemon's event names the verdict in its sentence for the agent; a sentence this app
  // does not know still tells allow from deny.
  ApprovalVerdict verdict =
      decision.decision == P::Outcome::allow ? ApprovalVerdict::allowOnce : ApprovalVerdict::deny;
  for (auto v : {ApprovalVerdict::allowOnce, ApprovalVerdict::allowSession,
                 ApprovalVerdict::alwaysAllow, ApprovalVerdict::deny}) {
    if (P::reasonAgentText(v) == decision.reasonAgent) verdict = v;
  }
  // The daemon counts the same waiting time from a moment earlier than this app: a refusal
  // that comes at the end of it is the time limit's, and is listed as such.
  const TimePoint t = clockNow();
  if (verdict == ApprovalVerdict::deny && t + kTimeLimitSlack >= deadline) {
    noteTimedOut(request, t);
  }
  logEvent("decision", Json{{"id", id},
                            {"verdict", std::string(P::rawValue(verdict))},
                            {"by", "elsewhere"},
                            {"agent", std::string(P::rawValue(request.agent.agent))}});
}

void KestroveStore::noteTimedOut(const ApprovalRequest& request, TimePoint at) {
  timedOut_.push_back({request, at});
  if (timedOut_.size() > kTimedOutKept) timedOut_.erase(timedOut_.begin());
  markChanged();
}

void KestroveStore::answer(const ApprovalRequest& asked, ApprovalVerdict verdict) {
  // A caller may hand in the request held in the waiting list itself: keep a copy before the
  // list lets go of it, or the answer would go out for whichever request moved into its place.
  const ApprovalRequest request = asked;
  std::erase_if(pending_, [&](const PendingAsk& p) { return p.request.id == request.id; });
  markChanged();
  respond(request, verdict, "menubar");
}

void KestroveStore::respond(const ApprovalRequest& request, ApprovalVerdict verdict,
                            const std::string& by) {
  // Only an answer the daemon received is a decision the feed may show; one that never got
  // there is kept in the event log alone.
  bool delivered = false;
  if (client_) {
    auto sent = client_->respond(request.id, verdict, by);
    if (sent) {
      delivered = true;
    } else {
      logEvent("respond_failed", Json{{"id", request.id}, {"error", sent.error().description()}});
    }
  }
  if (delivered) insertFeed(P::DecisionEvent::fromApproval(request, verdict));
  logEvent("decision", Json{{"id", request.id},
                            {"verdict", std::string(P::rawValue(verdict))},
                            {"by", by},
                            {"agent", std::string(P::rawValue(request.agent.agent))}});
}

// ---- Timers, pause and icon state ----

void KestroveStore::tick() {
  // A modal loop run by a command below could fire the timer again inside this tick.
  if (inTick_) return;
  inTick_ = true;
  TimePoint t = clockNow();
  ++quietTicks_;
  if (pausedUntil_ || !pending_.empty() || quietTicks_ >= 30) {
    quietTicks_ = 0;
    if (now_ != t) {
      now_ = t;
      markChanged();
    }
  }
  if (pausedUntil_ && *pausedUntil_ <= t) {
    pausedUntil_.reset();
    persistPauseState();
    markChanged();
  }
  std::vector<PendingAsk> expired;
  std::erase_if(pending_, [&](const PendingAsk& p) {
    if (p.deadline > t) return false;
    expired.push_back(p);
    return true;
  });
  if (!expired.empty()) markChanged();
  for (const auto& p : expired) {
    respond(p.request, ApprovalVerdict::deny, "timeout");
    noteTimedOut(p.request, t);
  }
  if (!nextDailyUpdate_ || *nextDailyUpdate_ <= t) {
    nextDailyUpdate_ = t + std::chrono::hours(1);
    runDailyUpdateCheck();
  }
  writeStatusFile();
  pollCommandFile();
  inTick_ = false;
}

void KestroveStore::confirmPauseForOneHour() {
  confirmPause_ = false;
  pausedUntil_ = clockNow() + kPauseLength;
  persistPauseState();
  logEvent("pause", Json{{"minutes", 60}, {"reason", "user"}});
  auto waiting = std::move(pending_);
  pending_.clear();
  markChanged();
  for (const auto& p : waiting) respond(p.request, ApprovalVerdict::deny, std::string(kPausedBy));
}

void KestroveStore::resumeProtection() {
  if (agentsStopped_) v3Resume();
  pausedUntil_.reset();
  persistPauseState();
  markChanged();
}

void KestroveStore::persistPauseState() {
  persistPause(paths_.pauseFile(), pausedUntil_, clockNow());
}

bool KestroveStore::isPaused() const { return pausedUntil_ && *pausedUntil_ > now_; }

std::int64_t KestroveStore::pauseRemainingSeconds() const {
  if (!pausedUntil_) return 0;
  auto left = std::chrono::duration<double>(*pausedUntil_ - now_).count();
  auto whole = static_cast<std::int64_t>(std::ceil(left));
  return whole < 1 ? 0 : whole;
}

// The health report's rows are the one list of AI apps: the icon reads the same rows the health
// page and the demo states set.
std::vector<std::string> KestroveStore::watchingNames() const {
  std::vector<std::string> names;
  for (const auto& row : agentRows_) {
    if (row.kind != P::AgentInstallRow::Kind::mcp && row.installed) names.push_back(row.title);
  }
  return names;
}

KestroveStore::Coverage KestroveStore::coverage() const {
  if (!connected_) return Coverage::off;
  if (watchingNames().empty()) return Coverage::none;
  if (!appsNeedingFix().empty()) return Coverage::partly;
  // An AI command-line app running with the hooks alone, outside the sandbox, is partly
  // protected: what the hooks miss is not stopped by the system.
  if (doctor_ && doctor_->agentsOutsideSandbox > 0) return Coverage::partly;
  return Coverage::full;
}

bool KestroveStore::isProtectedNow() const {
  const Coverage c = coverage();
  return (c == Coverage::full || c == Coverage::partly) && !isPaused();
}

KestroveIconState KestroveStore::iconState() const {
  if (isPaused()) return KestroveIconState::paused;
  // A waiting request outranks how well the apps are covered: it is denied at its deadline
  // unless the person sees it.
  if (!pending_.empty()) return KestroveIconState::promptPending;
  switch (coverage()) {
    case Coverage::full:
      return KestroveIconState::protected_;
    case Coverage::partly:
      return KestroveIconState::partlyProtected;
    case Coverage::none:
    case Coverage::off:
      break;
  }
  return KestroveIconState::notProtected;
}

// ---- Feed and notices ----

void KestroveStore::insertFeed(DecisionEvent event) {
  auto same = std::find_if(feed_.begin(), feed_.end(), [&](const DecisionEvent& e) {
    return sameDecision(e, event) && e.reasonUser == event.reasonUser;
  });
  if (same != feed_.end()) feed_.erase(same);
  bool deny = event.decision == P::Outcome::deny;
  feed_.insert(feed_.begin(), std::move(event));
  if (feed_.size() > kFeedLimit) feed_.resize(kFeedLimit);
  markChanged();
  if (deny) noteDailyBlock();
}

void KestroveStore::refreshAuditFeed() {
  auditEntries_ = AuditLogEntry::readRecent(paths_.auditLog, kFeedLimit);
  exampleData_ = false;
  mergeAuditIntoFeed(auditEntries_);
  markChanged();
}

void KestroveStore::mergeAuditIntoFeed(const std::vector<AuditLogEntry>& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    DecisionEvent event = it->asDecisionEvent();
    bool known = std::any_of(feed_.begin(), feed_.end(),
                             [&](const DecisionEvent& e) { return sameDecision(e, event); });
    if (!known) {
      feed_.push_back(std::move(event));
      // The last verification counted fewer entries than the log now holds.
      logVerifyMessage_.reset();
    }
  }
  if (feed_.size() > kFeedLimit) feed_.resize(kFeedLimit);
}

void KestroveStore::loadNoticePolicy() {
  auto loaded = KestroveBar::loadNoticePolicy(paths_.settingsFile(), notice_);
  if (!loaded) return;
  notice_ = *loaded;
  quietHoursEnabled_ = notice_.quietHoursEnabled;
  quietHoursStart_ = P::NoticePolicy::formatClock(notice_.quietStartMinutes);
  quietHoursEnd_ = P::NoticePolicy::formatClock(notice_.quietEndMinutes);
}

void KestroveStore::setQuietHours(bool enabled, std::string start, std::string end) {
  quietHoursEnabled_ = enabled;
  quietHoursStart_ = std::move(start);
  quietHoursEnd_ = std::move(end);
  markChanged();
}

void KestroveStore::persistNoticePolicy() {
  notice_.quietHoursEnabled = quietHoursEnabled_;
  notice_.quietStartMinutes = P::NoticePolicy::parseClock(quietHoursStart_);
  notice_.quietEndMinutes = P::NoticePolicy::parseClock(quietHoursEnd_);
  KestroveBar::persistNoticePolicy(paths_.settingsFile(), notice_);
}

void KestroveStore::noteDailyBlock() {
  if (!notice_.shouldNotifyDailyBlock(now_, *seams_.calendar)) return;
  notice_.lastDailyBlockDay = P::NoticePolicy::dayStamp(now_, *seams_.calendar);
  persistNoticePolicy();
  if (seams_.notifier)
    seams_.notifier->post(KestroveNotifications::dailyBlock(todayStoppedCount()));
}

void KestroveStore::notifyCanaryTrips() {
  auto trip = std::find_if(auditEntries_.begin(), auditEntries_.end(),
                           [](const AuditLogEntry& e) { return e.ruleId == "canary.trip"; });
  if (trip == auditEntries_.end()) return;
  std::string key = trip->ts + trip->actionSummary;
  if (key == lastCanaryHash_) return;
  lastCanaryHash_ = key;
  if (seams_.notifier) seams_.notifier->post(KestroveNotifications::canaryTrip());
}

void KestroveStore::notifyNetworkDeny() {
  std::error_code ec;
  auto marker = paths_.networkDenyMarker();
  if (!std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) return;
  if (seams_.notifier) seams_.notifier->post(KestroveNotifications::networkDeny());
  std::filesystem::remove(marker, ec);
}

// ---- Settings file ----

bool KestroveStore::settingFlag(std::string_view key, bool fallback) const {
  return KestroveBar::settingFlag(paths_.settingsFile(), key, fallback);
}
void KestroveStore::persistSetting(std::string_view key, bool value) {
  KestroveBar::persistSetting(paths_.settingsFile(), key, value);
}
bool KestroveStore::firstLaunchCompleted() const {
  return settingFlag("firstLaunchCompleted", false);
}
void KestroveStore::persistFirstLaunchCompleted() { persistSetting("firstLaunchCompleted", true); }
bool KestroveStore::shouldShowConnectConsent() const {
  if (seams_.env.value("KESTROVE_SKIP_ONBOARDING") == "1") return false;
  if (seams_.env.value("KESTROVE_SKIP_CONSENT") == "1") return false;
  return !settingFlag("connectConsented", false);
}

// ---- Event log ----

void KestroveStore::logEvent(std::string_view kind, Json fields) {
  appendEventLog(paths_.eventLog(), kind, fields, clockNow());
}

// ---- Plain setters ----

void KestroveStore::setConfirmPause(bool on) {
  confirmPause_ = on;
  markChanged();
}
void KestroveStore::setPage(KestrovePage page) {
  page_ = page;
  markChanged();
}
void KestroveStore::setShowOnboarding(bool on) {
  showOnboarding_ = on;
  markChanged();
}
void KestroveStore::setAgents(std::vector<WatchedAgent> agents) {
  std::vector<P::AgentInstallRow> rows;
  for (const auto& a : agents) {
    auto kind = P::fromRawValue<P::AgentInstallRow::Kind>(P::rawValue(a.kind));
    if (!kind) continue;
    rows.push_back({std::string(P::rawValue(a.kind)), a.title, true, a.hooksInstalled, "", *kind});
  }
  agents_ = std::move(agents);
  setAgentRows(std::move(rows));
}

// ---- Windows ----

void KestroveStore::openDashboardWindow() {
  if (seams_.windows) seams_.windows->open(AppWindow::dashboard);
}
void KestroveStore::openLogWindow() {
  if (seams_.windows) seams_.windows->open(AppWindow::log);
}
void KestroveStore::openApprovalWindow() {
  if (seams_.windows) seams_.windows->open(AppWindow::approval);
}

// ---- Move offer ----

void KestroveStore::offerMoveToApplicationsIfNeeded() {
  if (seams_.env.value("KESTROVE_CAPTURE_DIR")) return;
  if (seams_.env.value("KESTROVE_SKIP_MOVE_PROMPT") == "1") return;
  if (!seams_.bundlePath || !P::MovePrompt::needsMove(*seams_.bundlePath, seams_.env.home())) {
    return;
  }
  if (!seams_.dialogs || !seams_.dialogs->offerMove()) return;
  std::string bundle = *seams_.bundlePath;
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  std::string target =
      seams_.applicationsFolder + "/" + std::filesystem::path(bundle).filename().string();
  auto finish = [bundle, target](KestroveStore& s, bool copyStarted) {
    if (!s.seams_.desktop) return;
    if (!copyStarted) {
      s.seams_.desktop->reveal(bundle);
      return;
    }
    s.seams_.desktop->openApplication(target);
    s.seams_.desktop->quit();
  };
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    finish(*this, true);
    return;
  }
  // The copy runs on a worker so the app keeps drawing; whether it worked is not looked at,
  // as opening the target tells.
  auto life = life_;
  auto tools = seams_.tools;
  KestroveBar::startWorker([life, tools, bundle, target, finish] {
    bool started = tools && tools({"ditto", bundle, target}, {}).has_value();
    life->post([finish, started](KestroveStore& s) { finish(s, started); });
  });
}

// ---- Command-line runs ----

void KestroveStore::runInBackground(std::vector<std::string> arguments,
                                    std::function<void(KestroveStore&, const CliOutcome&)> done) {
  auto life = life_;
  auto runner = seams_.runner;
  KestroveBar::startWorker(
      [life, runner, arguments = std::move(arguments), done = std::move(done)] {
        CliOutcome outcome;
        if (runner) {
          outcome = runner(arguments);
        } else {
          outcome.error = std::string(P::UIStrings::binaryMissing);
        }
        if (done) life->post([outcome, done](KestroveStore& s) { done(s, outcome); });
      });
}

void KestroveStore::inBackground(std::function<std::function<void(KestroveStore&)>()> job) {
  auto life = life_;
  KestroveBar::startWorker([life, job = std::move(job)] {
    auto publish = job();
    if (publish) life->post(std::move(publish));
  });
}

void KestroveStore::inChain(std::function<std::function<void(KestroveStore&)>()> job) {
  auto life = life_;
  auto chain = chain_;
  {
    std::lock_guard lock(chain->mutex);
    chain->jobs.push_back([life, job = std::move(job)] {
      auto publish = job();
      if (publish) life->post(std::move(publish));
    });
    if (chain->draining) return;
    chain->draining = true;
  }
  KestroveBar::startWorker([chain] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(chain->mutex);
        if (chain->jobs.empty()) {
          chain->draining = false;
          return;
        }
        next = std::move(chain->jobs.front());
        chain->jobs.pop_front();
      }
      // A failing save must not stop the saves queued after it.
      KestroveBar::runGuarded(next, "a queued save");
    }
  });
}

void KestroveStore::runCli(const std::string& busyLabel, std::vector<std::string> arguments) {
  lastMessage_ = busyLabel;
  busy_ = true;
  markChanged();
  runInBackground(std::move(arguments), [](KestroveStore& s, const CliOutcome& outcome) {
    s.busy_ = false;
    if (!outcome.finished) {
      s.lastMessage_ = outcome.error;
    } else {
      std::string text = outcome.combined();
      s.lastMessage_ = text.empty() ? "Done." : text;
    }
    s.markChanged();
    if (s.refreshDashboard) s.refreshDashboard(s);
  });
}

// ---- Automation harness ----

void KestroveStore::writeStatusFile() {
  if (!kestrove_platform::test_build()) return;
  auto path = seams_.env.value("KESTROVE_STATUS_FILE");
  if (!path) return;
  auto state = iconState();
  HarnessStatus status{connected_,
                       isPaused(),
                       pending_.size(),
                       feed_.size(),
                       std::string(P::rawValue(state)),
                       std::string(P::UIStrings::iconTitle(P::rawValue(state))),
                       startingProtection_,
                       doctorError_,
                       setupError_};
  auto text = P::ProtocolJSON::encode(statusJson(status));
  if (text) (void)kestrove_core::paths::replace_file(*path, *text);
}

void KestroveStore::pollCommandFile() {
  // Only a test build has the harness: in the app a person runs, the file would let any
  // process of the user drive it.
  if (!kestrove_platform::test_build()) return;
  auto path = seams_.env.value("KESTROVE_COMMAND_FILE");
  if (!path) return;
  if (!commandFile_) commandFile_ = std::make_unique<CommandFileTaker>(*path);
  auto taken = commandFile_->take();
  // The good lines run; the damaged ones are named once for the whole take, not line by line.
  if (taken.damaged > 0) logEvent("command_file_damaged", Json{{"dropped", taken.damaged}});
  for (const auto& command : taken.commands) handleHarnessCommand(command);
}

void KestroveStore::addHarnessCommand(std::string name, HarnessAction action) {
  harness_[std::move(name)] = std::move(action);
}

void KestroveStore::handleHarnessCommand(const std::string& command) {
  if (auto it = harness_.find(command); it != harness_.end() && command.back() != ':') {
    it->second(*this, {});
    return;
  }
  auto colon = command.find(':');
  if (colon == std::string::npos) return;
  if (auto it = harness_.find(std::string_view(command).substr(0, colon + 1));
      it != harness_.end()) {
    it->second(*this, command.substr(colon + 1));
  }
}

void KestroveStore::applyPage(const std::string& raw) {
  std::string name = raw == "install"   ? "onboarding"
                     : raw == "folders" ? "protection"
                     : raw == "log"     ? "activity"
                                        : raw;
  if (name == "onboarding") {
    showOnboarding_ = true;
    page_ = KestrovePage::home;
    markChanged();
    openDashboardWindow();
    return;
  }
  auto page = P::fromRawValue<KestrovePage>(name);
  if (!page) return;
  showOnboarding_ = false;
  page_ = *page;
  auto advanced = P::KestrovePages::advancedPages();
  if (std::find(advanced.begin(), advanced.end(), *page) != advanced.end()) advancedOpen_ = true;
  markChanged();
  openDashboardWindow();
}

void KestroveStore::installHarnessCommands() {
  addHarnessCommand("pause",
                    [](KestroveStore& s, const std::string&) { s.confirmPauseForOneHour(); });
  // Unlike the person's resume, the harness leaves stopped AI apps stopped.
  addHarnessCommand("resume", [](KestroveStore& s, const std::string&) {
    s.pausedUntil_.reset();
    s.persistPauseState();
    s.markChanged();
  });
  addHarnessCommand("refresh", [](KestroveStore& s, const std::string&) {
    if (s.refreshDoctor) s.refreshDoctor(s);
    s.refreshAuditFeed();
  });
  addHarnessCommand("open-log", [](KestroveStore& s, const std::string&) { s.openLogWindow(); });
  addHarnessCommand("export-log", [](KestroveStore& s, const std::string&) { s.exportLog(); });
  addHarnessCommand("open-dashboard",
                    [](KestroveStore& s, const std::string&) { s.openDashboardWindow(); });
  addHarnessCommand("page:", [](KestroveStore& s, const std::string& name) { s.applyPage(name); });
  addHarnessCommand("real-home", [](KestroveStore& s, const std::string&) {
    s.showOnboarding_ = false;
    s.blockedDetailId_.reset();
    s.showReceipt_ = false;
    s.page_ = KestrovePage::home;
    s.markChanged();
    s.openDashboardWindow();
  });
  addHarnessCommand("v3-delete-first", [](KestroveStore& s, const std::string&) {
    auto groups = P::V3Feed::groups(s.v3TodayEntries());
    if (!groups.empty()) s.v3Delete(groups.front().ids);
  });
  addHarnessCommand("v3-delete-today", [](KestroveStore& s, const std::string&) {
    std::vector<std::string> ids;
    for (const auto& e : s.v3TodayEntries()) ids.push_back(e.id());
    s.v3Delete(ids);
  });
  addHarnessCommand("v3-stop", [](KestroveStore& s, const std::string&) {
    s.v3StopNow();
    s.page_ = KestrovePage::home;
    s.blockedDetailId_.reset();
    s.markChanged();
    s.openDashboardWindow();
  });
  addHarnessCommand("v3-resume", [](KestroveStore& s, const std::string&) {
    s.v3Resume();
    s.page_ = KestrovePage::home;
    s.markChanged();
    s.openDashboardWindow();
  });
  addHarnessCommand("start", [](KestroveStore& s, const std::string&) { s.startProtection(); });
  addHarnessCommand("fix-all", [](KestroveStore& s, const std::string&) {
    s.showOnboarding_ = false;
    s.page_ = KestrovePage::doctor;
    s.markChanged();
    s.openDashboardWindow();
    s.fixAll();
  });
  addHarnessCommand("folder:", [](KestroveStore& s, const std::string& path) {
    s.editPolicy([path](P::UserPolicyFile& policy) { policy.addFolder(path); });
  });
  addHarnessCommand("site:", [](KestroveStore& s, const std::string& domain) {
    s.newDomain_ = domain;
    s.addSite();
  });
  addHarnessCommand("check-shell:", [](KestroveStore& s, const std::string& command) {
    s.checkKind_ = P::CheckKind::shell;
    s.checkShell_ = command;
    s.page_ = KestrovePage::check;
    s.markChanged();
    s.runCheck();
  });
  addHarnessCommand("onboarding-protect", [](KestroveStore& s, const std::string&) {
    s.prepareOnboardingSelection();
    s.onboardingStep_ = 2;
    s.showOnboarding_ = true;
    s.markChanged();
    s.openDashboardWindow();
  });
  addHarnessCommand("onboarding-step:", [](KestroveStore& s, const std::string& text) {
    s.onboardingStep_ = wholeNumber(text).value_or(1);
    s.showOnboarding_ = true;
    s.markChanged();
    if (s.onboardingStep_ > 1) s.prepareOnboardingSelection();
    s.openDashboardWindow();
  });
  addHarnessCommand("onboarding-folders", [](KestroveStore& s, const std::string&) {
    s.applyDefaultFolderGuards();
    s.onboardingStep_ = 3;
    s.showOnboarding_ = true;
    s.markChanged();
    s.openDashboardWindow();
  });
  addHarnessCommand("onboarding-canary", [](KestroveStore& s, const std::string&) {
    s.onboardingStep_ = 3;
    s.showOnboarding_ = true;
    s.markChanged();
    s.openDashboardWindow();
  });
  // Demo states.
  auto demoPage = [](KestroveStore& s, KestrovePage page) {
    s.injectDemoProtected();
    s.showOnboarding_ = false;
    s.page_ = page;
    s.markChanged();
  };
  addHarnessCommand("v2-dashboard", [demoPage](KestroveStore& s, const std::string&) {
    demoPage(s, KestrovePage::home);
    s.blockedDetailId_.reset();
    s.showReceipt_ = false;
    s.openDashboardWindow();
  });
  addHarnessCommand("v2-activity", [demoPage](KestroveStore& s, const std::string&) {
    demoPage(s, KestrovePage::activity);
    s.blockedDetailId_.reset();
    s.showReceipt_ = false;
    s.openDashboardWindow();
  });
  addHarnessCommand("v2-blocked", [demoPage](KestroveStore& s, const std::string&) {
    demoPage(s, KestrovePage::home);
    s.showReceipt_ = false;
    s.blockedDetailId_.reset();
    for (const auto& e : s.auditEntries_) {
      if (e.decision == P::Outcome::deny) {
        s.blockedDetailId_ = e.id();
        break;
      }
    }
    s.openDashboardWindow();
  });
  addHarnessCommand("v2-receipt", [demoPage](KestroveStore& s, const std::string&) {
    demoPage(s, KestrovePage::home);
    s.blockedDetailId_.reset();
    s.showReceipt_ = true;
    s.openDashboardWindow();
  });
  addHarnessCommand("ask-demo", [](KestroveStore& s, const std::string&) { s.injectDemoAsk(); });
  addHarnessCommand("demo-protected", [demoPage](KestroveStore& s, const std::string&) {
    demoPage(s, KestrovePage::home);
    s.openDashboardWindow();
  });
  addHarnessCommand("demo-off", [](KestroveStore& s, const std::string&) {
    s.injectDemoOff();
    s.showOnboarding_ = false;
    s.page_ = KestrovePage::home;
    s.markChanged();
  });
  addHarnessCommand("demo-paused", [](KestroveStore& s, const std::string&) {
    s.injectDemoPaused();
    s.showOnboarding_ = false;
    s.page_ = KestrovePage::home;
    s.markChanged();
  });
  addHarnessCommand("consent-demo", [](KestroveStore& s, const std::string&) {
    s.showOnboarding_ = false;
    s.showConnectConsent_ = true;
    s.markChanged();
    s.openDashboardWindow();
  });
  addHarnessCommand("scroll:folders", [](KestroveStore& s, const std::string&) {
    s.showOnboarding_ = false;
    s.page_ = KestrovePage::protection;
    s.setScrollCapture(1480.0, true);
    s.openDashboardWindow();
  });
  addHarnessCommand("answer:", [](KestroveStore& s, const std::string& text) {
    auto verdict = P::fromRawValue<ApprovalVerdict>(text);
    if (!verdict) verdict = text == "allow" ? ApprovalVerdict::allowOnce : ApprovalVerdict::deny;
    if (s.pending_.empty()) return;
    auto request = s.pending_.front().request;
    s.answer(request, *verdict);
  });
}

}  // namespace KestroveBar
