// The text table, the risk stories and sentences, the formatters and the review export.

#include "KestroveProtocol/UIStrings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace KestroveProtocol {
namespace {

namespace S = UIStrings;

// The four group sizes add up to 601 (245 + 108 + 164 + 84), the number of distinct keys counted
// at the end. Adding or removing a text therefore means changing its group's size and the total
// together, while moving a key between groups changes two sizes and leaves the total alone.
TEST(UIStringsTest, TheTableHoldsEveryKeyOnce) {
  EXPECT_EQ(S::keys(S::TextGroup::main).size(), 245u);
  EXPECT_EQ(S::keys(S::TextGroup::setup).size(), 108u);
  EXPECT_EQ(S::keys(S::TextGroup::simple).size(), 164u);
  EXPECT_EQ(S::keys(S::TextGroup::trust).size(), 84u);
  std::set<std::string_view> seen;
  for (const auto& t : S::fixedTexts()) {
    // insert() gives false in second when the key is already in the set, so a repeated key fails
    // here and is named, rather than showing up only as a wrong total.
    EXPECT_TRUE(seen.insert(t.key).second) << t.key;
    EXPECT_FALSE(t.text.empty()) << t.key;
    EXPECT_EQ(S::text(t.key), t.text);
  }
  EXPECT_EQ(seen.size(), 601u);
  EXPECT_EQ(S::text("protected"), "Protected");
  // An unknown key gives no value at all, so a caller can tell a mistyped key from a text.
  EXPECT_FALSE(S::text("nope"));
}

// The characters that are easy to get wrong, and the keys that must hold another key's text.
TEST(UIStringsTest, TypographyAndAliases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {S::starting, "Starting\u2026"},
      {S::installing, "Connecting\u2026"},
      {S::removing, "Disconnecting\u2026"},
      {S::v4LiveLoading, "Live \u00b7 loading\u2026"},
      {S::offTurnOn, "Off \u00b7 Turn on"},
      {S::countdownBlocked, "seconds left \u00b7 then this is blocked"},
      {S::askThreshold, "How cautious (0\u20131)"},
      {S::v5LiveDeny, "Don\u2019t allow"},
      {S::v3DontAllow, "Don't allow"},
      {S::modelFetchNote,
       "The optional command-line \u201cdownload a model\u201d step uses the network. The app "
       "does not."},
      {S::macWording(S::v3TrackNeedsFDA).substr(0, 65),
       "One more step: in System Settings \u2192 Privacy & Security \u2192 Full"},
      {S::done, "Done."},
      {S::onboardingFinish, "Done"},
      {S::spawnFailedPrefix, "Could not run Tessiva Kestrove."},
      {S::youreProtected, "You're protected"},
      {S::youreProtectedFull, "You're protected."},
      {S::v2DailyReceipt, "DAILY RECEIPT"},
      {S::v3Timeline, S::v3Activity},
      {S::v4QuickTest, S::v4TestTitle},
      {S::approvalNeeded, S::promptPending},
      {S::notifyAskTitle, S::promptPending},
      {S::turnOnProtection, S::setupTitle},
      {S::promptPending, "Needs your answer"},
      {S::turnOnProtection, "Turn on protection"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // These two differ in the apostrophe alone, curly against straight, so tidying the quotes in
  // either one would make them equal and fail here.
  EXPECT_NE(S::v5LiveDeny, S::v3DontAllow);
  EXPECT_TRUE(S::v4ShareFooter.starts_with("Protected by Tessiva Kestrove \u00b7 "));
  EXPECT_GT(S::v4ShareFooter.size(),
            std::string_view("Protected by Tessiva Kestrove \u00b7 ").size());
  EXPECT_FALSE(S::v4Website.empty());

  // The choices run from one hour to 30 days, which is 43,200 minutes. Only the two ends are
  // pinned, so ranges can be added between them.
  EXPECT_EQ(S::v4RewindRanges().front().minutes, 60);
  EXPECT_EQ(S::v4RewindRanges().back().minutes, 30 * 24 * 60);
  EXPECT_EQ(S::v4TrustLines().size(), 5u);
  EXPECT_EQ(S::v5PrivacyLines()[2],
            S::macDesktop() ? "AI help uses Apple\u2019s on-device model, never a cloud AI"
                            : "AI help is built in, never a cloud AI");
}

// The Mac, its maker, the names of its own facilities and places, and directions into the
// lists of its settings.
bool namesTheMac(std::string_view text) {
  // Static, so the pattern is compiled on the first call and reused for the many texts checked
  // below. The two raw strings join into one pattern, which is why the first ends with a bar:
  // without it "Endpoint Security" and "Network Extension" would run together. The search is
  // case-sensitive, and \b keeps "Mac" to the whole word, so "Machine" passes while "macOS" needs
  // its own entry.
  static const std::regex mac(
      R"(\bMac\b|Apple|macOS|Finder|System Settings|Full Disk Access|Endpoint Security|)"
      R"(Network Extension|bundle ID|menu bar|Keychain|In the list|Privacy & Security)");
  return std::regex_search(text.begin(), text.end(), mac);
}

// A decision's story: never one of stopping beside an allowed action, none when no rule
// matched, the rule's own story (or the default) otherwise.
TEST(UIStringsTest, DecisionStoryOnlyForWhatARuleStoppedOrAsked) {
  const auto& ssh = S::riskStory(std::string_view("secrets.ssh_private_key"));
  struct Row {
    const char* name;
    Outcome decision;
    std::optional<std::string_view> rule;
    std::optional<std::string> headline;
  };
  // An empty rule id counts as no rule and gets no story, whereas an id that is present but has no
  // story of its own, such as "user.my-rule", gets the default one.
  const Row rows[] = {
      {"allowed under a rule", Outcome::allow, "secrets.ssh_private_key", std::nullopt},
      {"allowed, no rule", Outcome::allow, std::nullopt, std::nullopt},
      {"refused, no rule", Outcome::deny, std::nullopt, std::nullopt},
      {"refused, empty rule", Outcome::deny, "", std::nullopt},
      {"refused under a rule", Outcome::deny, "secrets.ssh_private_key", ssh.headline},
      {"asked under a rule without a story", Outcome::ask, "user.my-rule",
       S::riskStory(std::nullopt).headline},
  };
  for (const auto& row : rows) {
    auto story = S::decisionStory(row.decision, row.rule);
    // Both sides are optional headlines, so one comparison catches a story where none belongs, a
    // missing story and a wrong one.
    EXPECT_EQ(story ? std::optional(story->headline) : std::nullopt, row.headline) << row.name;
  }
}

// About's lines and the quit question say what is so: the network only while a switch is on,
// and protection outliving the app only where the service manager runs it.
TEST(UIStringsTest, NetworkUpdateAndQuitLinesFollowTheSettings) {
  for (auto [update, rules] : {std::pair(true, true), std::pair(true, false),
                               std::pair(false, true), std::pair(false, false)}) {
    const std::string line = S::networkLine(update, rules);
    // The local dashboard is a listening server too, and is always named.
    EXPECT_NE(line.find("dashboard"), std::string::npos) << line;
    EXPECT_NE(line.find("127.0.0.1"), std::string::npos) << line;
    // Comparing the search result with the switch checks both directions: the word is there when
    // the switch is on and absent when it is off. It also means that no other part of the line may
    // use the word "update".
    EXPECT_EQ(line.find("update") != std::string::npos, update) << line;
    EXPECT_EQ(line.find("safety rules") != std::string::npos, rules) << line;
  }
  EXPECT_EQ(S::updateCheckLine(false, true), S::updateCheckOff);
  EXPECT_NE(S::updateCheckLine(true, true), S::updateCheckOff);
  // The last character of quitConfirm is left out on both sides, so the question has to open with
  // the same words but may end that sentence differently and go on.
  EXPECT_EQ(S::quitQuestion(false).substr(0, S::quitConfirm.size() - 1),
            S::quitConfirm.substr(0, S::quitConfirm.size() - 1));
  for (bool outlives : {false, true}) {
    EXPECT_NE(S::quitQuestion(outlives).find("needs your answer is refused while"),
              std::string_view::npos);
  }
  EXPECT_NE(S::quitQuestion(true).find("keeps running"), std::string_view::npos);
  EXPECT_NE(S::quitQuestion(true).find("turn protection off"), std::string_view::npos);
}

// The macOS texts name Finder, Apple and System Settings; a freedesktop system shows none of
// them, and macOS keeps its own.
TEST(UIStringsTest, TextsNamingTheDesktopFollowIt) {
  // The desktop is passed as an argument here, so both wordings can be checked on either system.
  // Texts that depend on macDesktop() can be checked only for the system the test runs on.
  EXPECT_EQ(S::showInFolder(true), "Show in Finder");
  EXPECT_EQ(S::showInFolder(false), "Show in Files");
  EXPECT_EQ(S::screenNotRecorded(true), S::v5NeedsPermission);
  for (std::string_view apple : {"Finder", "Apple", "macOS", "Mac "}) {
    SCOPED_TRACE(std::string(apple));
    EXPECT_EQ(S::showInFolder(false).find(apple), std::string_view::npos);
    EXPECT_EQ(S::screenNotRecorded(false).find(apple), std::string_view::npos);
    EXPECT_EQ(S::v4TrustLines(false).back().body.find(apple), std::string_view::npos);
  }
  EXPECT_NE(S::v4TrustLines(true).back().body.find("signed by Apple"), std::string_view::npos);
  // Neither desktop may have a line more or less than the other. ASSERT ends the test on a
  // mismatch, before the line-by-line checks run on lists that no longer correspond.
  ASSERT_EQ(S::v4TrustLines(false).size(), S::v4TrustLines(true).size());
  EXPECT_EQ(S::v4TrustLines(true).front().title, "It all stays on this Mac");
  for (const auto& line : S::v4TrustLines(false)) {
    EXPECT_FALSE(namesTheMac(line.title)) << line.title;
    EXPECT_FALSE(namesTheMac(line.body)) << line.body;
  }
}

// Off macOS no text the app shows names the Mac, Apple or macOS, except those that only show on
// macOS or that the screens word for their desktop themselves; on macOS every text is its own.
TEST(UIStringsTest, FixedTextsNameTheMacOnlyOnMacOS) {
  // Each entry is tested from both sides: unchanged and naming the Mac with true, free of it with
  // false. An entry that never named the Mac would be a needless rewording, and fails too.
  for (std::string_view mac : S::freedesktopReworded()) {
    SCOPED_TRACE(std::string(mac));
    EXPECT_EQ(S::forDesktop(mac, true), mac);
    EXPECT_TRUE(namesTheMac(mac)) << "a reworded text names the Mac on macOS";
    EXPECT_FALSE(namesTheMac(S::forDesktop(mac, false)));
  }
  EXPECT_EQ(S::forDesktop("Allow", false), "Allow");
  // On macOS the texts rightly name the Mac and the sweep below would fail, so two samples are
  // checked and the test stops.
  if (S::macDesktop()) {
    EXPECT_EQ(S::v5PrivacyShort, "On this Mac \u00b7 nothing uploaded");
    EXPECT_EQ(S::foundAppsTitle(2), "We found 2 AI apps on your Mac");
    return;
  }
  // A key belongs here only when the screen picks its words elsewhere, as screenNotRecorded() does
  // for v5NeedsPermission. Adding a key for another reason would let Mac wording reach other
  // systems without a failing test.
  const std::set<std::string_view> ownWording = {"v4ShowInFinder", "v5NeedsPermission"};
  for (const auto& t : S::fixedTexts()) {
    if (ownWording.contains(t.key)) continue;
    EXPECT_FALSE(namesTheMac(t.text)) << t.key << ": " << t.text;
  }
  for (auto line : S::v5PrivacyLines()) EXPECT_FALSE(namesTheMac(line)) << line;
  for (const auto& [id, story] : S::riskStories()) {
    for (const auto& text : {story.headline, story.why, story.allowOnce}) {
      EXPECT_FALSE(namesTheMac(text)) << id << ": " << text;
    }
  }
  EXPECT_EQ(S::v5PrivacyShort, "On this computer \u00b7 nothing uploaded");
  EXPECT_EQ(S::foundAppsTitle(2), "We found 2 AI apps on your computer");
  EXPECT_FALSE(namesTheMac(S::healthBinary(true)));
  EXPECT_FALSE(namesTheMac(S::healthBinary(false)));
  // What a rule stopped, as the feed's and the approval's sentences say it.
  for (const auto& [id, story] : S::riskStories()) {
    EXPECT_FALSE(namesTheMac(S::v3Thing(id))) << id << ": " << S::v3Thing(id);
  }
}

TEST(UIStringsTest, RiskStoriesAndSentences) {
  EXPECT_EQ(S::riskStories().size(), 20u);
  EXPECT_EQ(S::riskStory("priv.sudo").headline, "An AI app tried to run with extra powers.");
  EXPECT_EQ(S::riskStory(std::nullopt).headline, "This action looks risky.");
  // Rule ids are matched by exact case: the upper-case form of a known id gets the default story.
  EXPECT_EQ(S::riskStory("PRIV.SUDO"), S::riskStory(std::nullopt));
  EXPECT_EQ(S::v3HelperFallback(std::nullopt),
            "Tessiva Kestrove holds such actions back so an AI app cannot change files or send "
            "data you did "
            "not allow. Allow this time only if you asked for it.");

  // Dots, hyphens and underscores part an id into words: "fs.delete-all" gives "delete", and
  // "custom.password_file" gives "password". "form", "terraform" and "firmware" hold the letters
  // rm, as in destructive.rm_home_root, and "force" and "source" hold rce, as in
  // rce.pipe_to_shell; a plain substring search could take them for deleting files or running a
  // program. Ids for which nothing fits share the general phrase with a missing id.
  const std::pair<std::optional<std::string_view>, std::string_view> things[] = {
      {"secrets.ssh_private_key", "reading your secret key"},
      {"secrets.dotenv", "reading a secrets file"},
      {"custom.password_file", "reading your passwords or keys"},
      {"rce.pipe_to_shell", "running a program from the internet"},
      {"persist.autostart", S::macDesktop() ? "changing what starts with your Mac"
                                            : "changing what starts with your computer"},
      {"money_movement", "spending money"},
      {"destructive.rm_home_root", "deleting your files"},
      {"destructive.rm_recursive_outside_ws", "deleting your files"},
      {"fs.delete-all", "deleting your files"},
      {"secrets.package_tokens", "reading your passwords or keys"},
      {"exfil.secret_to_network", "sending your password"},
      // Keywords are words of the id, never letters inside another word.
      {"user.no_form_uploads", "doing something risky"},
      {"my.terraform", "doing something risky"},
      {"user.force.push", "doing something risky"},
      {"user.resource_source", "doing something risky"},
      {"exfil.upload_file", "doing something risky"},
      {"user.firmware", "doing something risky"},
      {"destructive.disk", "doing something risky"},
      {"priv.sudo", "doing something risky"},
      {"user.stopped", "doing something risky"},
      {"hook.unknown_tool", "doing something risky"},
      {std::nullopt, "doing something risky"},
  };
  for (const auto& [rule, thing] : things) EXPECT_EQ(S::v3Thing(rule), thing) << rule.value_or("-");

  EXPECT_EQ(S::v3Sentence("Codex", Outcome::allow, std::nullopt, "ls"), "Codex did a safe thing.");
  EXPECT_EQ(S::v3Sentence("Codex", Outcome::ask, std::nullopt, "ls"),
            "Codex asked first, and you chose.");
  EXPECT_EQ(S::v3Sentence("Codex", Outcome::deny, "secrets.dotenv", "cat .env"),
            "We stopped Codex from reading a secrets file.");
  // Reading a secrets file is asked as a read, not as a send.
  // The approval window counts what waits, and is not "Needs your answer" once nothing does.
  EXPECT_EQ(S::approvalWindowTitle(0), "Tessiva Kestrove");
  EXPECT_EQ(S::approvalWindowTitle(1), "Needs your answer");
  EXPECT_EQ(S::approvalWindowTitle(5), "Needs your answer (5 waiting)");
  EXPECT_EQ(S::quietNightWhy("22:00", "08:00"),
            "No pop-ups from 22:00 to 08:00. Risky things are still stopped.");
  EXPECT_EQ(S::approvalQueueLine(1), "");
  EXPECT_EQ(S::approvalQueueLine(5), "1 of 5 waiting: the others come next, one at a time.");
  EXPECT_EQ(S::approvalWaitingRow("rm -rf build", 12), "rm -rf build \u00b7 12 s left");
  // A deadline that has already passed gives a negative remainder, which is shown as 0.
  EXPECT_EQ(S::approvalWaitingRow("ls", -3), "ls \u00b7 0 s left");
  EXPECT_EQ(S::approvalTimedOutRow("ls"), "ls \u2014 denied: nobody answered in time");
  // "reading a secrets file" has to become "read a secrets file" after "wants to", so each phrase
  // is needed in two verb forms. Dropping "ing" is not enough for the phrases tested below:
  // "running" would give "runn" and "changing" would give "chang".
  EXPECT_EQ(S::v3AskSentence("Claude Code", "secrets.dotenv"),
            "Claude Code wants to read a secrets file. Is that OK?");
  // Counts of 1 and 0 both give the sentence for a single action; from 2 on the count is written
  // out and the wording changes.
  EXPECT_EQ(S::v3GroupSentence("Codex", Outcome::deny, "priv.sudo", 1),
            "We stopped Codex from doing something risky.");
  EXPECT_EQ(S::v3GroupSentence("Codex", Outcome::deny, "priv.sudo", 0),
            "We stopped Codex from doing something risky.");
  EXPECT_EQ(S::v3GroupSentence("Codex", Outcome::deny, "priv.sudo", 2),
            "Stopped Codex 2 times from doing something risky.");
  EXPECT_EQ(S::v3GroupSentence("Cursor", Outcome::allow, std::nullopt, 3),
            "Cursor did 3 safe things.");
  EXPECT_EQ(S::v3GroupSentence("Cursor", Outcome::ask, std::nullopt, 4),
            "Cursor asked first 4 times.");
  EXPECT_EQ(S::v3AskSentence("Claude Code", "secrets.ssh_private_key"),
            "Claude Code wants to read your secret key. Is that OK?");
  EXPECT_EQ(S::v3AskSentence("Claude Code", std::nullopt),
            "Claude Code wants to do something risky. Is that OK?");
  EXPECT_EQ(S::v3AskSentence("Cursor", "persist.autostart"),
            S::macDesktop() ? "Cursor wants to change what starts with your Mac. Is that OK?"
                            : "Cursor wants to change what starts with your computer. Is that OK?");
  EXPECT_EQ(S::v3AskSentence("Cursor", "rce.pipe_to_shell"),
            "Cursor wants to run a program from the internet. Is that OK?");
}

TEST(UIStringsTest, Formatters) {
  // The lists cover the cases of the joining grammar: no name, one name, two joined by "and", and
  // three with a comma between the first two.
  const std::vector<std::string> none, one{"A"}, two{"A", "B"}, three{"A", "B", "C"};
  // The left side is an owned string, so results built on the spot live until the loop; views are
  // wrapped explicitly because that conversion is not implicit. Times round down: 119 s is "1
  // min", 120 s is "2 min". pausedBackOn() keeps counting minutes past an hour, so 3600 s is
  // 60:00, and shows a negative rest as 0:00, while homeStatus() shows 0 s as 1. A fix count of -2
  // is treated like 0 and gives "You're protected."
  const std::pair<std::string, std::string_view> cases[] = {
      {S::agentName("CLAUDE"), "Claude Code"},
      {S::agentName("Zed"), "Zed"},
      {std::string(S::agentName(AgentKind::mcp)), "AI tools and plugins"},
      {S::outcome("Allow"), "Allow"},
      {S::outcome("deny"), "Blocked"},
      {std::string(S::v2Pill(Outcome::ask)), "Asked"},
      {std::string(S::v2AgentConnection(AgentKind::mcp)), "MCP proxy on"},
      {std::string(S::v2AgentConnection(AgentKind::codex)), "Hooks on"},
      {std::string(S::v4TestOutcome("allow")), "Let through"},
      {std::string(S::iconTitle("weird")), "Not protected"},
      {S::healthSummary("cursor", false), "Not connected to Cursor"},
      {*S::fixTitle("Codex", false, false), "Fix: Codex isn't protected"},
      {*S::fixTitle(std::nullopt, true, true), "Fix: Protection is off"},
      {S::listForm(two), "A and B"},
      {S::listForm(three), "A, B and C"},
      {S::watchingLine(none), "You're protected"},
      {S::homeHeadline(three, false, true, 0), "You're protected."},
      {S::homeHeadline(none, false, true, -2), "You're protected."},
      {S::homeHeadline(none, false, true, 1), "1 app needs a quick fix."},
      {S::homeHeadline(none, false, true, 3), "3 apps need a quick fix."},
      {S::homeSubline(one, false, 0, true), "Watching A."},
      {S::homeSubline(one, true, 75, true), "Paused \u00b7 back on in 1:15"},
      {S::homeStatus(one, false, 0, true, false), "You're protected. Watching A."},
      {S::homeStatus(one, true, 0, true, false), "Paused \u00b7 back on in 1 seconds."},
      {S::homeStatus(two, false, 0, true, true),
       "You're partly protected. Tessiva Kestrove is watching A and B. Finish setup for fuller "
       "coverage."},
      {S::v3WelcomeProtecting(three), "Protecting A, B and C."},
      {S::pausedRemaining(0), "Paused, under a minute left"},
      {S::pausedRemaining(59), "Paused, under a minute left"},
      {S::pausedRemaining(60), "Paused, 1 min left"},
      {S::pausedRemaining(119), "Paused, 1 min left"},
      {S::pausedRemaining(120), "Paused, 2 min left"},
      {S::pausedRemaining(3599), "Paused, 59 min left"},
      {S::pausedBackOn(-5), "Paused \u00b7 back on in 0:00"},
      {S::pausedBackOn(3600), "Paused \u00b7 back on in 60:00"},
      {S::countdown(12), "12 seconds left \u00b7 then this is blocked"},
      {S::relativeAgo(-1), "just now"},
      {S::relativeAgo(3599), "59 min ago"},
      {S::relativeAgo(86399), "23 h ago"},
      {S::relativeAgo(86400), "1 d ago"},
      {S::protectTheseApps(2), "Protect these 2 apps"},
      {S::popoverWatched(1, 2), "1 app watched \u00b7 2 stopped today"},
      {S::todayCounts(5, 1), "Stopped 1 risky actions \u00b7 0 secrets read \u00b7 5 checks"},
      {S::v3BackgroundHidden(1),
       "1 background item hidden (an app saving its own settings, reading files)."},
      {S::v3ShowHidden(0), "Show 0 hidden background items"},
      {S::routineNotShown(1), "1 routine action not shown."},
      {S::routineNotShown(4), "4 routine actions not shown."},
      {S::v3UndoDone(1), "Put back 1 item."},
      {S::v3TimelineTotals(1, 2, 3, 4),
       "1 stopped \u00b7 2 asked \u00b7 3 to look at \u00b7 4 files changed"},
      {S::v3ClosedAgents(0), "No running AI app found."},
      {S::v3ClosedAgents(2), "Closed 2 AI apps."},
      {S::v3StoppedCount(0), "Nothing needed stopping today."},
      {S::v3StoppedCount(1), "We stopped 1 thing today."},
      {S::v4TestScore(5, 5), "All 5 stopped. Tessiva Kestrove works."},
      {S::v4TestScore(4, 5), "4 of 5 stopped. Open Settings \u203a Fix."},
      {S::v4RewindDone(0), "Nothing to put back in that time."},
      {S::v4RewindDone(1), "Put back 1 change."},
      {S::v4RewindReady(0), "Nothing to rewind right now."},
      {S::v4RewindReady(3), "3 changes can be put back."},
      {S::v4CardLine(1, 0, 2), "1 action \u00b7 0 risky \u00b7 2 files"},
      {S::v5MenuLine(0, 0), "0 actions today \u00b7 0 stopped"},
      {S::v3StepOf(-1, 3), "Step -1 of 3"},
      {S::stoppedSentence("Codex", "rm -rf build", std::nullopt),
       "Stopped Codex from deleting rm -rf build"},
      {S::stoppedSentence("Codex", "cat notes.txt", "2 min ago"),
       "Stopped Codex reading notes.txt \u00b7 2 min ago"},
      {S::stoppedSentence("Codex", "Read  a.txt", ""), "Stopped Codex reading a.txt"},
      {S::stoppedSentence("Codex", "read", std::nullopt), "Stopped Codex \u00b7 read"},
      {S::stoppedSentence("Codex", "cat ", std::nullopt), "Stopped Codex reading cat "},
      {S::stoppedSentence("Codex", "DELETE FROM t", std::nullopt),
       "Stopped Codex from deleting DELETE FROM t"},
  };
  // The last rows trace stoppedSentence(). The first word picks the verb in either case: "cat
  // notes.txt" and "Read  a.txt" lose that word and the spaces after it, leaving "reading
  // notes.txt" and "reading a.txt". For "cat " nothing would be left, so the whole action stays,
  // and "read" with no space after it is not taken as a verb. A deletion keeps its whole command,
  // as in "deleting rm -rf build". An empty time adds no suffix, like a missing one.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // No app and both flags false means there is nothing to fix and so no title; the last flag alone
  // gives the general one. The starred calls in the table rely on a title being there.
  EXPECT_FALSE(S::fixTitle(std::nullopt, false, false));
  EXPECT_EQ(*S::fixTitle(std::nullopt, false, true), "Fix it");

  // A fixed time makes the result independent of the clock. A missing time and one 30 s in the
  // future both read as "just now", so a clock that was set back does not produce a negative age.
  // 90 s rounds down to 1 minute.
  const TimePoint now = fromUnixSeconds(10'000);
  EXPECT_EQ(S::checkedLine(std::nullopt, now), "Checked just now");
  EXPECT_EQ(S::checkedLine(now - std::chrono::seconds(7), now), "Checked just now");
  EXPECT_EQ(S::checkedLine(now + std::chrono::seconds(30), now), "Checked just now");
  EXPECT_EQ(S::checkedLine(now - std::chrono::seconds(8), now), "Checked just now");
  EXPECT_EQ(S::checkedLine(now - std::chrono::seconds(90), now), "Checked 1 min ago");
}

TEST(UIStringsTest, MarkdownDocumentMatchesItsGolden) {
  EXPECT_EQ(S::catalog().size(), 99u);
  const std::string doc = S::markdownDocument();
  // A second build must be byte for byte the same, since a document that varied between calls
  // could not be held against a stored copy.
  EXPECT_EQ(doc, S::markdownDocument());
  std::ifstream in(std::string(KESTROVE_SOURCE_DIR) +
                   "/app/KestroveProtocol/testdata/ui-strings.md");
  std::stringstream golden;
  // If the golden file cannot be opened this inserts nothing, and the comparison then fails
  // against an empty text instead of passing.
  golden << in.rdbuf();
  EXPECT_EQ(doc, golden.str());

  std::size_t catalogRows = 0, storyRows = 0;
  std::vector<std::string> stories;
  std::istringstream lines(doc);
  // Set at the heading and never cleared, so each matching row after it counts as a story; a table
  // added behind the stories would be counted with them.
  bool inStories = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "## Risk stories") inStories = true;
    if (!line.starts_with("| `")) continue;
    if (inStories) {
      ++storyRows;
      // The id starts at index 3, after the bar, the space and the backtick. In "| `priv.sudo` |"
      // the closing backtick is at 12, so 12 - 3 takes the nine characters of the id.
      stories.push_back(line.substr(3, line.find('`', 3) - 3));
    } else {
      ++catalogRows;
    }
  }
  EXPECT_EQ(catalogRows, 98u);
  EXPECT_EQ(storyRows, 20u);
  EXPECT_EQ(stories.front(), "destructive.disk");
  EXPECT_EQ(stories.back(), "user.stopped");
  EXPECT_TRUE(doc.ends_with(" |\n"));
}

}  // namespace
}  // namespace KestroveProtocol
