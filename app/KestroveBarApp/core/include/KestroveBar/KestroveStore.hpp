#pragma once
// The app's one central store: the approval queue, the decision feed, the pause, the clock,
// the settings it keeps and the automation harness. Every member runs on the main thread; the
// socket loop (own thread) and command-line runs (thread pool) hand their results back as
// queued calls, and only while the store exists. One coalesced `changed()` tells the views to
// read the store again.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KestroveBar/HarnessFiles.hpp"
#include "KestroveBar/Notifications.hpp"
#include "KestroveBar/PendingAsk.hpp"
#include "KestroveBar/ProtectionService.hpp"
#include "KestroveBar/Seams.hpp"
#include "KestroveBar/UserDefaults.hpp"
#include "KestroveProtocol/AgentInstallStatus.hpp"
#include "KestroveProtocol/AgentKind.hpp"
#include "KestroveProtocol/AgentStop.hpp"
#include "KestroveProtocol/AuditLogEntry.hpp"
#include "KestroveProtocol/CheckOutcome.hpp"
#include "KestroveProtocol/DecisionEvent.hpp"
#include "KestroveProtocol/DoctorReport.hpp"
#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/KestrovePage.hpp"
#include "KestroveProtocol/MacSetupStatus.hpp"
#include "KestroveProtocol/NoticePolicy.hpp"
#include "KestroveProtocol/Outcome.hpp"
#include "KestroveProtocol/ProcessRunner.hpp"
#include "KestroveProtocol/ProtectAppRow.hpp"
#include "KestroveProtocol/RulesCatalog.hpp"
#include "KestroveProtocol/TimeSeams.hpp"
#include "KestroveProtocol/UserPolicy.hpp"
#include "kestrove_core/signed.hpp"

namespace KestroveBar {

using KestroveProtocol::TimePoint;

// Where the store's files live, from the environment.
struct StorePaths {
  std::string supportDirectory;  // ~/Library/Application Support/Tessiva
  std::string logsDirectory;     // ~/Library/Logs/Tessiva
  std::string auditLog;          // audit.jsonl in KESTROVE_STATE_DIR, else the logs folder's
  std::string socket;            // KESTROVE_SOCK, else kestrove.sock in the support folder
  std::string agentStopFlag;     // "agents.stopped" beside the audit log

  static StorePaths fromEnv(const KestroveProtocol::Env& env);
  std::string settingsFile() const { return supportDirectory + "/menubar-settings.json"; }
  std::string pauseFile() const { return supportDirectory + "/menubar-pause.json"; }
  std::string networkDenyMarker() const { return supportDirectory + "/ne-deny.json"; }
  std::string eventLog() const { return logsDirectory + "/kestrove-bar.jsonl"; }
};

// An AI app row of the health report, as far as the icon state needs it.
struct WatchedAgent {
  std::string title;
  KestroveProtocol::AgentKind kind = KestroveProtocol::AgentKind::claude;
  bool hooksInstalled = false;
};

struct StoreSeams {
  KestroveProtocol::Env env = KestroveProtocol::Env::process();
  const KestroveProtocol::Clock* clock = &KestroveProtocol::Clock::system();
  const KestroveProtocol::Calendar* calendar = &KestroveProtocol::Calendar::local();
  Notifier* notifier = nullptr;   // none: notices are dropped
  WindowHost* windows = nullptr;  // none: windows are not shown
  ChannelFactory channels;        // none: no connection loop
  CliRunner runner;               // none: every run is a missing program
  Dialogs* dialogs = nullptr;     // none: no modal questions
  Desktop* desktop = nullptr;
  // The folder that holds the running app, and where the move offer copies it to.
  std::optional<std::string> bundlePath;
  std::string applicationsFolder = "/Applications";
  // Runs tools such as ditto by name.
  KestroveProtocol::ProcessRunner tools = KestroveProtocol::defaultProcessRunner();
  // The background-service manager; none: every start fails as a missing program.
  ProtectionService* protection = nullptr;
  // The running command-line agents and how they are ended.
  std::function<std::vector<KestroveProtocol::AgentStop::AgentProcess>()> runningAgents =
      KestroveProtocol::AgentStop::runningAgents;
  std::function<int(const std::vector<KestroveProtocol::AgentStop::AgentProcess>&)>
      terminateAgents = KestroveProtocol::AgentStop::terminate;
  // Where the tracker's system service is installed; its presence lets start() turn tracking on.
  std::string trackerDaemonPlist = "/Library/LaunchDaemons/com.tessiva.kestrove.tracker.plist";
  std::chrono::milliseconds reconnectPause{1000};
  bool timers = true;  // false: tests call tick() themselves
  // Whether this build carries the release key that signed update feeds are checked against;
  // without it no update check can ever succeed.
  bool releaseKeyBuiltIn = kestrove_core::signed_::is_configured_env();
  // Runs `fn` once after `delay` on the main thread; none: a single-shot timer. Tests put a
  // fake in place to move time by hand.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> after;
  // Starts the app-wide features that run beside the store (the screen model and the
  // computer-use watcher); none in tests.
  std::function<void()> startFeatures;
};

class KestroveStore final : public QObject {
  Q_OBJECT

 public:
  using ApprovalRequest = KestroveProtocol::ApprovalRequest;
  using ApprovalVerdict = KestroveProtocol::ApprovalVerdict;
  using DecisionEvent = KestroveProtocol::DecisionEvent;
  using AuditLogEntry = KestroveProtocol::AuditLogEntry;
  using KestrovePage = KestroveProtocol::KestrovePage;

  // A harness command's action; the argument is the text after a "name:" prefix.
  using HarnessAction = std::function<void(KestroveStore&, const std::string& argument)>;

  static constexpr std::size_t kFeedLimit = 50;
  static constexpr std::chrono::seconds kAskLifetime{30};
  // How long a request waits for an answer: the saved waiting time of the person's policy,
  // else that of the merged rules, as the approval daemon uses it.
  std::chrono::seconds askLifetime() const;
  static constexpr std::chrono::seconds kPauseLength{3600};
  // Who refused a request while the pause is on: the daemon tells the AI app it was the pause,
  // not the person, that said no.
  static constexpr std::string_view kPausedBy = "paused";

  // Loads every saved value synchronously; never fails.
  explicit KestroveStore(StoreSeams seams, QObject* parent = nullptr);
  // Stops the socket loop and waits for it; runs still in flight publish nothing.
  ~KestroveStore() override;

  // The store of this process, empty until set and once it is gone.
  static KestroveStore* current();
  static void setCurrent(KestroveStore* store);

  // Starts the background work once; later calls do nothing.
  void start();

  // ---- State ----
  const std::vector<PendingAsk>& pending() const { return pending_; }
  // The latest requests denied because nobody answered in time, newest last.
  const std::vector<TimedOutAsk>& timedOut() const { return timedOut_; }
  static constexpr std::size_t kTimedOutKept = 8;
  // How much earlier than this app the daemon may reach a request's time limit.
  static constexpr std::chrono::seconds kTimeLimitSlack{2};
  const std::vector<DecisionEvent>& feed() const { return feed_; }
  // Whether the daemon goes on protecting once the app quits (the service manager runs it).
  bool protectionOutlivesApp() const;
  const std::vector<AuditLogEntry>& auditEntries() const { return auditEntries_; }
  bool connected() const { return connected_; }
  TimePoint now() const { return now_; }
  std::optional<TimePoint> pausedUntil() const { return pausedUntil_; }
  bool confirmPause() const { return confirmPause_; }
  void setConfirmPause(bool on);
  KestrovePage page() const { return page_; }
  void setPage(KestrovePage page);
  bool showOnboarding() const { return showOnboarding_; }
  void setShowOnboarding(bool on);
  bool showConnectConsent() const { return showConnectConsent_; }
  bool advancedOpen() const { return advancedOpen_; }
  void setAdvancedOpen(bool on) {
    if (advancedOpen_ == on) return;
    advancedOpen_ = on;
    markChanged();
  }
  bool showReceipt() const { return showReceipt_; }
  const std::optional<std::string>& blockedDetailId() const { return blockedDetailId_; }
  bool startingProtection() const { return startingProtection_; }
  const std::optional<std::string>& doctorError() const { return doctorError_; }
  const std::optional<std::string>& setupError() const { return setupError_; }
  const std::optional<std::string>& lastMessage() const { return lastMessage_; }
  // What the last "Fix it" did (or why it did nothing), for the surfaces that offer the button.
  const std::optional<std::string>& fixMessage() const { return fixMessage_; }
  bool busy() const { return busy_; }
  bool startAtLogin() const { return startAtLogin_; }
  bool autoProtectNew() const { return autoProtectNew_; }
  bool exampleData() const { return exampleData_; }
  bool agentsStopped() const { return agentsStopped_; }
  bool quietHoursEnabled() const { return quietHoursEnabled_; }
  const std::string& quietHoursStart() const { return quietHoursStart_; }
  const std::string& quietHoursEnd() const { return quietHoursEnd_; }
  void setQuietHours(bool enabled, std::string start, std::string end);
  const KestroveProtocol::NoticePolicy& notice() const { return notice_; }
  const std::vector<WatchedAgent>& agents() const { return agents_; }
  // Sets the AI-app rows from these (detected, with the hooks as given).
  void setAgents(std::vector<WatchedAgent> agents);
  const StorePaths& paths() const { return paths_; }
  // What the store was built with; the views' own models run and open through the same seams.
  const StoreSeams& seams() const { return seams_; }
  // The window the host made for `window`, when it exists.
  QObject* windowObject(AppWindow window) const {
    return seams_.windows ? seams_.windows->windowObject(window) : nullptr;
  }

  // ---- Approval queue ----
  void answer(const ApprovalRequest& request, ApprovalVerdict verdict);

  // ---- Timers and pause ----
  void tick();
  void confirmPauseForOneHour();
  void resumeProtection();
  bool isPaused() const;
  std::int64_t pauseRemainingSeconds() const;
  std::vector<std::string> watchingNames() const;
  // The one reading of how far the AI apps are covered, which the icon, home and the tray
  // window all derive from: no daemon, nothing watched, some apps watched while a found app
  // still lacks its hooks, or every found app watched.
  enum class Coverage { off, none, partly, full };
  Coverage coverage() const;
  bool isProtectedNow() const;
  KestroveIconState iconState() const;

  // ---- Feed and notices ----
  void refreshAuditFeed();
  void persistNoticePolicy();
  void notifyCanaryTrips();
  void notifyNetworkDeny();

  // ---- Home feed and today's counts ----
  // The state the home status card shows.
  enum class HomeStatusKind { protected_, needsFix, off, paused };
  // The activity log page's list: the audit entries that pass the three filters, without the
  // entries of the session "demo".
  std::vector<AuditLogEntry> filteredAuditEntries() const;
  // Where the home feed starts: none with example data, else the first-run instant.
  std::optional<TimePoint> v3Since() const;
  // The first-run instant, fixed in the home feed's defaults on first use.
  TimePoint firstRunAt() const;
  // Today's visible entries, newest first.
  std::vector<AuditLogEntry> v3TodayEntries() const;
  std::int64_t todayStoppedCount() const;
  // What the day's receipt sums up: today's entries on record, newest first, hidden ones
  // included, without the system's own sessions.
  std::vector<AuditLogEntry> receiptEntries() const;
  // Of those: all of them, and the ones a person (or the wait for one) decided.
  std::int64_t todayCheckedCount() const;
  std::int64_t todayAskedCount() const;
  HomeStatusKind homeStatusKind() const;
  std::string v3StatusSubtitle() const;
  std::optional<AuditLogEntry> blockedDetailEntry() const;
  // Hides entries from the home feed and offers their undo for six seconds.
  void v3Delete(const std::vector<std::string>& ids);
  // Brings back what the last removal hid.
  void v3Undo();
  const std::set<std::string, std::less<>>& hiddenEntryIds() const { return hiddenEntryIds_; }
  const std::vector<std::string>& v3UndoIds() const { return v3UndoIds_; }
  const std::optional<KestroveProtocol::AgentKind>& logAgentFilter() const {
    return logAgentFilter_;
  }
  const std::optional<KestroveProtocol::Outcome>& logDecisionFilter() const {
    return logDecisionFilter_;
  }
  const std::string& logSearch() const { return logSearch_; }
  void setLogAgentFilter(std::optional<KestroveProtocol::AgentKind> agent);
  void setLogDecisionFilter(std::optional<KestroveProtocol::Outcome> decision);
  void setLogSearch(std::string text);
  void setBlockedDetailId(std::optional<std::string> id);
  void setShowReceipt(bool on);

  // ---- Settings file ----
  bool settingFlag(std::string_view key, bool fallback) const;
  void persistSetting(std::string_view key, bool value);
  bool firstLaunchCompleted() const;
  void persistFirstLaunchCompleted();
  bool shouldShowConnectConsent() const;

  // ---- Windows ----
  void openDashboardWindow();
  void openLogWindow();
  void openApprovalWindow();

  // Offers once to copy an app run from a download or a disk image into Applications, then
  // opens the copy and quits.
  void offerMoveToApplicationsIfNeeded();

  // ---- Protection, tracking and the emergency stop ----
  void startProtection();
  void stopProtection();
  // Closes the connection to the daemon and forgets the asks it sent: once protection is off
  // nothing can answer them, and the app keeps no queue it cannot serve.
  void dropConnection();
  void setStartAtLogin(bool on);
  // Turns the whole-computer tracker on in the background, unless the environment says not to.
  static void startTracking(const KestroveProtocol::Env& env, const CliRunner& runner);
  void startTracking();
  void v3StopNow();
  void v3StopRunningAgents();
  void v3Resume();
  const std::optional<std::string>& v3StopMessage() const { return v3StopMessage_; }
  bool v3ConfirmStopAgent() const { return v3ConfirmStopAgent_; }
  void setV3ConfirmStopAgent(bool on) {
    if (v3ConfirmStopAgent_ == on) return;
    v3ConfirmStopAgent_ = on;
    markChanged();
  }
  // The seams the views reach the desktop, the dialogs and the environment through.
  Desktop* desktop() const { return seams_.desktop; }
  const KestroveProtocol::Env& env() const { return seams_.env; }
  Dialogs* dialogs() const { return seams_.dialogs; }
  // The rules as the program lists them (the last load that worked).
  const KestroveProtocol::RulesCatalog& catalog() const { return catalog_; }

  // ---- Health report and protected-app list ----
  // The default behind `refreshDashboard`: the five reads on a worker, then steps applied on
  // the main thread in order.
  void refreshDashboardInBackground();
  // The default behind `refreshDoctor`: the health report alone, one run at a time.
  void refreshDoctorInBackground();
  // Reloads the protected-app list on the worker chain (the built-in catalogue when the
  // program gives none).
  void loadProtectApps();
  // Switches one app in the list at once and asks the program on the chain; refuses an id
  // starting with "-" (it would reach the program as an option).
  void setProtect(const std::string& id, bool on);
  // Reloads of the protected-app list queued or running.
  int protectLoadsInFlight() const { return protectLoads_; }
  bool refreshing() const { return refreshing_; }
  const std::optional<KestroveProtocol::DoctorReport>& doctor() const { return doctor_; }
  const std::vector<KestroveProtocol::AgentInstallRow>& agentRows() const { return agentRows_; }
  const std::vector<KestroveProtocol::ProtectAppRow>& protectApps() const { return protectApps_; }
  const std::string& askTimeoutText() const { return askTimeoutText_; }
  const std::string& askThresholdText() const { return askThresholdText_; }
  const KestroveProtocol::MacSetupStatus& macSetup() const { return macSetup_; }
  // Opens a settings address from the Mac setup steps, then re-probes and reloads the app list.
  void openSetupLink(const std::string& link);
  const std::optional<TimePoint>& lastHealthCheck() const { return lastHealthCheck_; }

  // ---- Health rows and fixes ----
  std::vector<KestroveProtocol::AgentInstallRow> detectedCodingAgents() const;
  std::vector<KestroveProtocol::AgentInstallRow> undetectedCodingAgents() const;
  std::vector<KestroveProtocol::AgentInstallRow> appsNeedingFix() const;
  std::string healthHeadline() const;
  void fixAll();
  void fixIt();
  void disconnectAgent(KestroveProtocol::AgentInstallRow::Kind kind);
  bool fixingAll() const { return fixingAll_; }
  // For tests and demonstration data: the rows and entries a refresh would set.
  void setAgentRows(std::vector<KestroveProtocol::AgentInstallRow> rows);
  void setAuditEntries(std::vector<AuditLogEntry> entries);

  // ---- One-step setup and onboarding ----
  void runOneStepSetup();
  void protectSelectedApps();
  // Adds the default guarded folders to the user policy, saving and validating after each, on
  // the save chain: one-step setup and the app-by-app installs queue their runs behind them.
  void applyDefaultFolderGuards();
  void finishOnboarding();
  void skipOnboarding(KestrovePage opening);
  void rerunOnboarding();
  int onboardingStep() const { return onboardingStep_; }
  // The guide's "Next" moves on by setting the step; nothing else moves it.
  void setOnboardingStep(int step) {
    if (onboardingStep_ == step) return;
    onboardingStep_ = step;
    markChanged();
  }
  const std::set<std::string>& onboardingEnabled() const { return onboardingEnabled_; }
  void setOnboardingEnabled(std::set<std::string> ids);
  // Refreshes, and ticks the detected AI apps unless a selection exists already.
  void prepareOnboardingSelection();
  // The protect step's rows: the detected coding apps (or ticked ones), then one row per name
  // typed by hand that no row already has.
  std::vector<KestroveProtocol::AgentInstallRow> onboardingAppRows() const;
  const std::vector<std::string>& onboardingExtraNames() const { return onboardingExtraNames_; }
  void setOnboardingExtraNames(std::vector<std::string> names);
  const std::vector<std::string>& welcomeProtected() const { return welcomeProtected_; }
  const std::optional<std::string>& welcomeError() const { return welcomeError_; }
  const KestroveProtocol::UserPolicyFile& userPolicy() const { return userPolicy_; }
  const std::optional<std::string>& policyError() const { return policyError_; }
  void reloadUserPolicy();

  // ---- Check form ----
  // Asks the program how it would judge the form's action, on a worker; the outcome and the
  // reread audit feed follow.
  void runCheck();
  KestroveProtocol::CheckKind checkKind() const { return checkKind_; }
  const std::string& checkShell() const { return checkShell_; }
  const std::string& checkRead() const { return checkRead_; }
  const std::string& checkMcpServer() const { return checkMcpServer_; }
  const std::string& checkMcpTool() const { return checkMcpTool_; }
  const std::string& checkMcpJSON() const { return checkMcpJSON_; }
  const KestroveProtocol::CheckOutcome& checkOutcome() const { return checkOutcome_; }
  void setCheckKind(KestroveProtocol::CheckKind kind);
  void setCheckShell(std::string text);
  void setCheckRead(std::string text);
  void setCheckMcp(std::string server, std::string tool, std::string json);

  // ---- Policy forms ----
  // Adds (or replaces) the rule typed in the custom-rule form and saves; the typed id,
  // description and value are cleared afterwards, also when the save failed.
  void addCustomRule();
  const std::string& customId() const { return customId_; }
  const std::string& customDescription() const { return customDescription_; }
  KestroveProtocol::UserRule::MatchKind customMatchKind() const { return customMatchKind_; }
  const std::string& customMatchValue() const { return customMatchValue_; }
  const std::string& customDecision() const { return customDecision_; }
  const std::string& customSeverity() const { return customSeverity_; }
  void setCustomRule(std::string id, std::string description,
                     KestroveProtocol::UserRule::MatchKind matchKind, std::string value,
                     std::string decision, std::string severity);
  const std::string& newDomain() const { return newDomain_; }
  void setNewDomain(std::string domain);
  // Adds the site typed in `newDomain` (and clears it), then saves. A text that cannot be a
  // site is refused with a sentence in `policyError` and stays typed; nothing is written.
  void addSite();
  // Shows the edit at once, then applies it on the store's save chain to the policy file as it
  // is on disk then (validated by the program), so rules others wrote meanwhile stay. The
  // saved file becomes the store's copy; a refused save shows its error and the file as it is,
  // so the rejected edit disappears.
  void editPolicy(KestroveProtocol::PolicyEdit edit);
  // Policy saves queued or running on the chain.
  int policySavesInFlight() const { return policySaves_; }
  void addSite(const std::string& domain);
  void setAskTexts(std::string timeout, std::string threshold);
  // Checks the typed waiting time and caution level (finite decimal numbers only) and saves.
  void saveSettings();

  // ---- Maintenance: log export and verification, updates, command-line tool, uninstall ----
  // Exports the entries the log page lists to KESTROVE_EXPORT_FILE, else where the person
  // chooses in a save panel.
  void exportLog();
  // Writes the listed entries as JSON lines, atomically; answers whether the file was written.
  bool writeExport(const std::string& path);
  // Runs `log verify` on a worker; its report lands in `logVerifyMessage`.
  void verifyActivityLog();
  // A `log verify` run is under way.
  bool verifyingLog() const { return verifyingLog_; }
  const std::optional<std::string>& logVerifyMessage() const { return logVerifyMessage_; }
  void checkForUpdates();
  // The last update check's answer ("…" while it runs); empty before the first.
  const std::string& updateCheckMessage() const { return updateCheckMessage_; }
  // False when this build cannot check for updates at all (no release key), so the daily check
  // must not be offered as working.
  bool canCheckForUpdates() const { return seams_.releaseKeyBuiltIn && !programHasNoReleaseKey_; }
  // The daily check the program gates to once a day; run at start and each hour after while
  // the person's switch is on and the build can check.
  void runDailyUpdateCheck();
  void installCommandLineTool();
  bool confirmUninstallAll() const { return confirmUninstallAll_; }
  void setConfirmUninstallAll(bool on);
  // Removes the hooks from every AI app, then the MCP wrapping once that has ended, then
  // refreshes.
  void uninstallAll();
  // Hands the guide to the desktop's opener; the sentence saying what happened.
  std::string openReadme();
  // Where the guide is looked for, in order.
  std::vector<std::string> readmeCandidates() const;

  // ---- Connect consent and auto-connect ----
  void acceptConnectConsent();
  void setAutoProtectNew(bool on);
  void loadAutoConnectPrefs();
  // An 8 s watch, plus one scan 1.2 s after the start.
  void startAutoConnectWatch();
  // Asks the program to connect new AI apps when consent, the switch and the environment allow
  // it and no earlier scan is still running.
  void scanAutoConnect();
  void noteConnectResult(const CliOutcome& outcome);

  // ---- Demo data and capture state ----
  // Demo states for screenshots: connected and protected, or disconnected and unprotected;
  // both fill the AI-app rows and, with a capture folder, the demo audit rows.
  void injectDemoProtected();
  void injectDemoOff();
  // Connected and paused for 54 more minutes.
  void injectDemoPaused();
  // Exactly one waiting request: the demo ask, due after the waiting time.
  void injectDemoAsk();
  // The install rows of the current health report with every detected coding app's hooks set
  // to `installed`; a lone Cursor row when none is detected but Cursor's hooks file exists.
  void loadDetectedAgentsForCapture(bool installed);
  // With a capture folder: the one capture row, or the seven example rows (and example data)
  // when KESTROVE_V2_EXAMPLE is "1".
  void seedCaptureEvent();
  double scrollCaptureY() const { return scrollCaptureY_; }
  int scrollProbeTick() const { return scrollProbeTick_; }
  void setScrollProbeTick(int tick) {
    if (scrollProbeTick_ == tick) return;
    scrollProbeTick_ = tick;
    markChanged();
  }
  bool scrollProbeOverflow() const { return scrollProbeOverflow_; }
  // Sets the scroll offset captures use; `raiseTick` also moves the probe counter on.
  void setScrollCapture(double y, bool raiseTick);
  void setScrollProbeOverflow(bool on);
  void setShowConnectConsent(bool on);
  void setLastMessage(std::optional<std::string> text);
  // The settings page's switches as shown, without saving anything (for captures).
  void showSwitchesForCapture(bool autoProtectNew, bool startAtLogin);
  // Runs the event loop for `duration` so that views draw, with the tick held off meanwhile (a
  // tick inside would run the next harness commands in the middle of this one).
  void spinRunLoop(std::chrono::milliseconds duration);

  // ---- Command-line runs ----
  // Shows the busy label, runs on a worker and shows the output (or "Done.") when it ends.
  void runCli(const std::string& busyLabel, std::vector<std::string> arguments);
  // Runs on a worker; `done` gets the outcome on the main thread while the store exists.
  void runInBackground(std::vector<std::string> arguments,
                       std::function<void(KestroveStore&, const CliOutcome&)> done);
  // Actions that end by refreshing the dashboard call this; tests may put their own in place.
  std::function<void(KestroveStore&)> refreshDashboard;
  std::function<void(KestroveStore&)> refreshDoctor;

  // ---- Automation harness ----
  void pollCommandFile();
  void writeStatusFile();
  void handleHarnessCommand(const std::string& command);
  // A row of the command table; a name ending in ":" matches as a prefix.
  void addHarnessCommand(std::string name, HarnessAction action);

 signals:
  // Something the views show changed; emitted at most once per turn of the event loop.
  void changed();

 private:
  struct Life;
  struct Chain;

  void markChanged();
  void connectLoop();
  void handle(const KestroveProtocol::IpcMessage& message);
  void respond(const ApprovalRequest& request, ApprovalVerdict verdict, const std::string& by);
  // Drops a waiting request the daemon finished on another interface's answer (or its own
  // deadline) and logs the verdict it reached.
  void settledElsewhere(const std::string& id, const DecisionEvent& decision);
  void insertFeed(DecisionEvent event);
  void mergeAuditIntoFeed(const std::vector<AuditLogEntry>& entries);
  void noteDailyBlock();
  void loadNoticePolicy();
  void persistPauseState();
  void logEvent(std::string_view kind, KestroveProtocol::Json fields);
  void applyPage(const std::string& name);
  void installHarnessCommands();
  // The host the policy writer validates with: this process, with the store's environment.
  KestroveProtocol::Host policyHost() const;
  // The same host with every run of the program stopped at the runner's time limit.
  KestroveProtocol::Host limitedPolicyHost() const;
  // Runs `job` on the one worker chain: jobs run one at a time in the order they were queued
  // (policy writes, and the runs that must follow them); the closure each answers runs on the
  // main thread while the store exists.
  void inChain(std::function<std::function<void(KestroveStore&)>()> job);
  // Queues the edits, each applied in turn to the file on disk; each save's result is
  // published in order (error and reloaded file, or the saved message and a refresh).
  void queuePolicySaves(std::vector<KestroveProtocol::PolicyEdit> edits);
  // The store's copy of the policy: `policy` with the edits still on their way applied.
  void showUserPolicy(KestroveProtocol::UserPolicyFile policy);
  void applyDoctor(const tl::expected<KestroveProtocol::DoctorReport, std::string>& result);
  // Runs `job` on a worker; the closure it answers runs on the main thread while the store
  // exists.
  void inBackground(std::function<std::function<void(KestroveStore&)>()> job);
  TimePoint clockNow() const { return seams_.clock->now(); }
  // Runs `fn` after `delay` on the main thread, only while the store exists.
  void afterDelay(std::chrono::milliseconds delay, std::function<void(KestroveStore&)> fn);
  UserDefaults& homeFeedDefaults() const;
  void loadHiddenEntries();

  StoreSeams seams_;
  StorePaths paths_;
  std::shared_ptr<Life> life_;
  std::shared_ptr<Chain> chain_;
  int policySaves_ = 0;
  int policySavesDone_ = 0;  // saves ended so far: a refresh read before one ended is older
  int policyReloads_ = 0;    // reads of the file on this thread: a refresh read before is older
  int agentRowsSet_ = 0;     // rows set on this thread: a refresh read before is older
  std::vector<KestroveProtocol::PolicyEdit> pendingPolicyEdits_;
  int protectLoads_ = 0;
  std::thread loop_;
  std::vector<QObject*> timers_;

  std::vector<PendingAsk> pending_;
  std::vector<TimedOutAsk> timedOut_;
  void noteTimedOut(const ApprovalRequest& request, TimePoint at);
  std::vector<DecisionEvent> feed_;
  std::vector<AuditLogEntry> auditEntries_;
  std::optional<std::string> doctorError_;
  std::optional<TimePoint> pausedUntil_;
  bool connected_ = false;
  // The setup error says protection could not be started: untrue once a daemon answers.
  bool setupErrorFromStart_ = false;
  TimePoint now_;
  bool confirmPause_ = false;
  KestrovePage page_ = KestrovePage::home;
  bool showOnboarding_ = false;
  bool showConnectConsent_ = false;
  bool autoProtectNew_ = true;
  bool startingProtection_ = false;
  std::optional<std::string> setupError_;
  std::optional<std::string> blockedDetailId_;
  bool showReceipt_ = false;
  bool exampleData_ = false;
  bool agentsStopped_ = false;
  bool advancedOpen_ = false;
  bool quietHoursEnabled_ = false;
  std::string quietHoursStart_ = "22:00";
  std::string quietHoursEnd_ = "08:00";
  std::vector<WatchedAgent> agents_;
  std::optional<std::string> lastMessage_;
  std::optional<std::string> fixMessage_;
  bool busy_ = false;
  bool startAtLogin_ = true;
  std::optional<std::string> v3StopMessage_;
  bool v3ConfirmStopAgent_ = false;
  bool scanInFlight_ = false;
  bool doctorInFlight_ = false;
  // A health run asked for while one ran: it runs once that one ends, as the state it should
  // show may have changed after the running one read it.
  bool doctorAgain_ = false;
  bool fixingAll_ = false;
  bool refreshing_ = false;
  std::optional<KestroveProtocol::DoctorReport> doctor_;
  std::vector<KestroveProtocol::AgentInstallRow> agentRows_;
  std::vector<KestroveProtocol::ProtectAppRow> protectApps_ =
      KestroveProtocol::ProtectAppRow::catalog();
  KestroveProtocol::RulesCatalog catalog_;
  std::string askTimeoutText_ = "30";
  std::string askThresholdText_ = "0.70";
  KestroveProtocol::MacSetupStatus macSetup_;
  std::optional<TimePoint> lastHealthCheck_;
  int onboardingStep_ = 1;
  std::set<std::string> onboardingEnabled_;
  std::vector<std::string> welcomeProtected_;
  std::optional<std::string> welcomeError_;
  KestroveProtocol::UserPolicyFile userPolicy_;
  std::vector<std::string> onboardingExtraNames_;
  double scrollCaptureY_ = 0;
  int scrollProbeTick_ = 0;
  bool scrollProbeOverflow_ = false;
  KestroveProtocol::CheckKind checkKind_ = KestroveProtocol::CheckKind::shell;
  std::string checkShell_;
  std::string checkRead_;
  std::string checkMcpServer_;
  std::string checkMcpTool_;
  std::string checkMcpJSON_ = "{}";
  KestroveProtocol::CheckOutcome checkOutcome_;
  std::string customId_;
  std::string customDescription_;
  KestroveProtocol::UserRule::MatchKind customMatchKind_ =
      KestroveProtocol::UserRule::MatchKind::program;
  std::string customMatchValue_;
  std::string customDecision_ = "deny";
  std::string customSeverity_ = "medium";
  std::string newDomain_;
  std::optional<std::string> policyError_;
  std::optional<std::string> logVerifyMessage_;
  std::string updateCheckMessage_;  // empty until a check ran
  bool programHasNoReleaseKey_ = false;
  bool dailyUpdateRunning_ = false;
  std::optional<TimePoint> nextDailyUpdate_;  // none: at the first tick
  bool verifyingLog_ = false;
  bool confirmUninstallAll_ = false;

  KestroveProtocol::NoticePolicy notice_{false, 1320, 480, ""};
  std::string lastCanaryHash_;
  std::shared_ptr<ApprovalChannel> client_;
  int quietTicks_ = 0;
  bool inTick_ = false;
  bool changePosted_ = false;
  std::unique_ptr<CommandFileTaker> commandFile_;
  std::map<std::string, HarnessAction, std::less<>> harness_;

  std::set<std::string, std::less<>> hiddenEntryIds_;
  std::vector<std::string> v3UndoIds_;
  std::optional<KestroveProtocol::AgentKind> logAgentFilter_;
  std::optional<KestroveProtocol::Outcome> logDecisionFilter_;
  std::string logSearch_;
  mutable std::unique_ptr<UserDefaults> homeFeedDefaults_;
  mutable std::optional<TimePoint> firstRunAt_;
};

}  // namespace KestroveBar
