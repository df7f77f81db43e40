#pragma once
// Every text a person sees in the app: the fixed texts (declared once, in UIStringsTable.inc),
// the risk stories that explain a rule id, the sentences built from them, the formatters for
// texts that depend on a count, a name, a time or a state, and the review export.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KestroveProtocol/AgentKind.hpp"
#include "KestroveProtocol/KestrovePage.hpp"
#include "KestroveProtocol/Outcome.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveProtocol {

// What happened, why it matters, and when allowing it once is reasonable.
struct RiskStory {
  std::string headline;
  std::string why;
  std::string allowOnce;
  bool operator==(const RiskStory&) const = default;
};

namespace UIStrings {

// ---- Fixed texts ----

#define KESTROVE_TEXT(group, name, key, text) extern const std::string_view name;
#define KESTROVE_ALIAS(group, name, key, of) extern const std::string_view name;
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS

// The screens a fixed text belongs to.
enum class TextGroup { main, setup, simple, trust };

struct FixedText {
  TextGroup group;
  std::string_view key;
  std::string_view text;
};

// Every fixed text in table order.
const std::vector<FixedText>& fixedTexts();
// The keys of one group, in table order.
std::vector<std::string_view> keys(TextGroup group);
// The text of a key; none for a key the table does not hold.
std::optional<std::string_view> text(std::string_view key);

// ---- Fixed lists ----

struct TrustLine {
  std::string_view icon;  // a system symbol image name
  std::string_view title;
  std::string_view body;
};
// The lines for this computer's desktop.
const std::vector<TrustLine>& v4TrustLines();
const std::vector<TrustLine>& v4TrustLines(bool macDesktop);

// ---- Texts that name the desktop's own tools ----
// A freedesktop system has no Finder, no Apple signature and no screen-recording switch in
// System Settings: there these give its own wording, on macOS the fixed texts.
bool macDesktop();
std::string_view showInFolder(bool macDesktop);
std::string_view screenNotRecorded(bool macDesktop);
// The one line a page shows instead of a macOS-only facility (the password prompt that starts
// whole-computer tracking, Full Disk Access, a System Settings pane) on a desktop that has no
// counterpart: no button is offered there.
extern const std::string_view notAvailableHere;
// Home and the tray window while the daemon answers but no AI app has its hooks yet.
extern const std::string_view noAppWatched;
// "Open in browser" when no program on this computer opened the dashboard's address.
extern const std::string_view dashboardNoBrowser;
// Why "Allow" for notifications changed nothing on a freedesktop system: notices need the
// desktop's notification service, and nothing answers for it.
extern const std::string_view noNotificationService;
// The question before quitting: while the app runs the daemon itself, quitting ends
// protection; while the service manager runs it, protection goes on and the question says how
// to stop it.
std::string_view quitQuestion(bool protectionOutlivesApp);
// What About and the trust card say about the network and the update check, read from the same
// two switches the settings page's updates card shows ("Check for updates every day", "Get new
// safety rules"): "Zero network connections." only while both are off.
std::string networkLine(bool updateCheck, bool remoteRules);
// A build without the release key cannot check at all, whatever the switch says; About and the
// updates card both show this line then (the program's own words for it).
std::string_view updateCheckLine(bool updateCheck, bool canCheck);
extern const std::string_view noReleaseKeyForUpdates;
extern const std::string_view noReleaseKeyForRules;
// What a manual update check that printed nothing says: it ran and offered nothing, or it
// failed without a word.
extern const std::string_view updateCheckQuiet;
// "Open in browser" once the dashboard's server is up and its address went to the browser.
extern const std::string_view dashboardOpening;
extern const std::string_view updateCheckFailed;
// A fixed text as this desktop words it: the macOS text itself there, elsewhere its wording
// without the Mac (texts that do not name it come back unchanged). The constants above are
// already chosen this way.
std::string_view forDesktop(std::string_view macText, bool macDesktop);
std::string_view forDesktop(std::string_view macText);
// The macOS text of a text shown on this desktop (the table's own words, for the export).
std::string_view macWording(std::string_view shown);
// The macOS texts that have a wording of their own elsewhere.
const std::vector<std::string_view>& freedesktopReworded();

struct RewindRange {
  int minutes;
  std::string_view title;
};
const std::vector<RewindRange>& v4RewindRanges();

const std::vector<std::string_view>& v5PrivacyLines();

// ---- Risk stories and decision sentences ----

// Rule id to story, for the rules of the built-in policy.
const std::map<std::string, RiskStory, std::less<>>& riskStories();
// The table's story (exact key match), else the default story.
const RiskStory& riskStory(std::optional<std::string_view> ruleId);
// The story told beside a decision already made: none for an allowed action (nothing was
// stopped, so a story of stopping would be untrue) and none when no rule matched (no rule saw
// a risk); otherwise the rule's story.
std::optional<RiskStory> decisionStory(Outcome decision, std::optional<std::string_view> ruleId);
// The story's `why`, a space and its `allowOnce`.
std::string v3HelperFallback(std::optional<std::string_view> ruleId);
// The phrase for what was attempted, chosen by words in the rule id.
std::string_view v3Thing(std::optional<std::string_view> ruleId);
// `action` is accepted for the callers' convenience and not used.
std::string v3Sentence(std::string_view agent, Outcome outcome,
                       std::optional<std::string_view> ruleId, std::string_view action);
std::string v3GroupSentence(std::string_view agent, Outcome outcome,
                            std::optional<std::string_view> ruleId, std::int64_t count);
// An app's line on home while protection is paused or off: its actions are still checked by
// the rules, but nobody is asked, so it is not "protected".
std::string v3AppWhileOff(std::string_view name, bool paused);
std::string v3AskSentence(std::string_view agent, std::optional<std::string_view> ruleId);
// The approval window's title while `waiting` requests wait ("Needs your answer", with the
// count when more than one), and the product's name when none does.
std::string approvalWindowTitle(std::int64_t waiting);
// Above the request shown first when others wait behind it ("1 of 5 waiting…"); empty for one.
std::string approvalQueueLine(std::int64_t waiting);
// A request waiting behind the one shown, with its own time left ("rm -rf build · 12 s left").
std::string approvalWaitingRow(std::string_view action, std::int64_t secondsLeft);
// A request nobody answered before its time ran out.
std::string approvalTimedOutRow(std::string_view action);
// The quiet-hours switch's explanation with the hours in force ("22:00", "08:00").
std::string quietNightWhy(std::string_view start, std::string_view end);
// The question for a rule of the person's own, in the words of its description.
std::string v3UserRuleAskSentence(std::string_view agent, std::string_view description);

// ---- Formatters ----

// Names and labels.
std::string_view pageTitle(KestrovePage page);
std::optional<std::string_view> pageSubtitle(KestrovePage page);
std::string_view agentName(AgentKind kind);
// The same five names for the lower-cased id; any other id comes back unchanged.
std::string agentName(std::string_view id);
std::string_view outcome(Outcome outcome);
// Exact match only: "Allow" comes back unchanged.
std::string outcome(std::string_view raw);
std::string_view v2Pill(Outcome outcome);
// "MCP proxy on" for the MCP kind, "Hooks on" for the others.
std::string_view v2AgentConnection(AgentKind kind);
std::string_view v4TestOutcome(std::string_view raw);
std::string_view iconTitle(std::string_view state);

// Connections, apps and health.
std::string connectedTo(std::string_view name);
std::string notConnectedTo(std::string_view name);
std::string nowProtecting(std::string_view name);
std::string connectWhy(std::string_view name);
std::string versionLine(std::string_view version);
std::string healthSummary(std::string_view agent, bool ok);
std::string_view healthService(bool ok);
std::string_view healthRules(bool ok);
std::string_view healthBinary(bool ok);
std::string_view healthLog(bool ok);
std::optional<std::string> fixTitle(std::optional<std::string_view> agent, bool serviceOff,
                                    bool setupIncomplete);
std::string v3AppProtected(std::string_view name);
std::string v3AppNotProtected(std::string_view name);
std::string v3NotConnected(std::string_view name);
std::string v3WatchingAgent(std::string_view name);
std::string v3InPlace(std::string_view place);

// Home status.
// "A", "A and B", "A, B and C"; `empty` when there are no names.
std::string listForm(const std::vector<std::string>& names, std::string_view empty = "");
std::string watchingLine(const std::vector<std::string>& names);
std::string homeHeadline(const std::vector<std::string>& protectedNames, bool paused, bool on,
                         std::int64_t needsFix);
std::string homeSubline(const std::vector<std::string>& protectedNames, bool paused,
                        std::int64_t remaining, bool on);
std::string homeStatus(const std::vector<std::string>& protectedNames, bool paused,
                       std::int64_t remaining, bool on, bool partly);
std::string v3WelcomeProtecting(const std::vector<std::string>& names);

// Pauses, waits and times (whole seconds).
std::string pausedRemaining(std::int64_t seconds);
std::string pausedBackOn(std::int64_t seconds);
std::string countdown(std::int64_t seconds);
std::string relativeAgo(std::int64_t seconds);
std::string checkedLine(std::optional<TimePoint> at, TimePoint now);
std::string v4LiveUpdated(std::string_view time);
std::string v5LiveNow(std::string_view time);
std::string v5ScreenshotAt(std::string_view time);
// The Activity page's note on damaged audit log lines the timeline left out (n at least 1).
std::string skippedAuditLines(std::int64_t n);

// Counts.
std::string foundAppsTitle(std::int64_t n);
std::string protectTheseApps(std::int64_t n);
std::string appsNeedFix(std::int64_t n);
std::string popoverWatched(std::int64_t apps, std::int64_t stopped);
std::string todayLine(std::int64_t stopped, std::int64_t secrets, std::int64_t checks);
std::string todayCounts(std::int64_t checked, std::int64_t stopped);
std::string exportedLines(std::int64_t n);
std::string v3StepOf(std::int64_t step, std::int64_t total);
std::string v3ShowHidden(std::int64_t n);
std::string v3BackgroundHidden(std::int64_t n);
// The hidden routine actions the counts include, so "done today" and the rows shown agree.
std::string routineNotShown(std::int64_t n);
std::string v3UndoDone(std::int64_t n);
std::string v3TimelineTotals(std::int64_t stopped, std::int64_t asked, std::int64_t suspicious,
                             std::int64_t changed);
std::string v3ClosedAgents(std::int64_t n);
std::string v3StoppedCount(std::int64_t n);
std::string v4TestScore(std::int64_t stopped, std::int64_t total);
std::string v4RewindDone(std::int64_t n);
std::string v4RewindReady(std::int64_t n);
std::string v4CardLine(std::int64_t actions, std::int64_t risky, std::int64_t files);
std::string v5MenuLine(std::int64_t actions, std::int64_t stopped);
std::string v5ShowMore(std::int64_t n);

// The sentence for a stopped action: the deleting form, the reading form or the plain form,
// then " · " and `ago` when given.
std::string stoppedSentence(std::string_view agent, std::string_view action,
                            std::optional<std::string_view> ago);

// ---- Review export ----

// The most visible texts as (key, text) pairs, three filled in with example values.
std::vector<std::pair<std::string_view, std::string>> catalog();
// The catalog and the risk stories as one Markdown document.
std::string markdownDocument();

}  // namespace UIStrings
}  // namespace KestroveProtocol
