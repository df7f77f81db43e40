/*
 * Holds the texts the app shows and picks the wording that is true for the desktop it runs on. The
 * table in UIStringsTable.inc is expanded several times: into constants, then aliases, then the
 * rows of fixedTexts, which keys and text search. Texts that name the Mac pass through forDesktop,
 * which swaps in the freedesktop wording where one exists. The constants are set during static
 * initialisation, so what they call must work that early. The remaining functions build lines that
 * depend on settings or on the desktop.
 */
#include "KestroveProtocol/UIStrings.hpp"

#include <map>

#include "KestroveProtocol/TextCase.hpp"
#include "kestrove_platform/desktop.hpp"

#ifndef KESTROVE_MAKER_HOST
#error "KESTROVE_MAKER_HOST must name the maker's web host (a CMake cache value)"
#endif
#ifndef KESTROVE_PRODUCT_PAGE
#error "KESTROVE_PRODUCT_PAGE must name the product's web page (a CMake cache value)"
#endif

namespace KestroveProtocol::UIStrings {

namespace {

// The fixed texts that name the Mac, Apple or macOS, each with its wording on a freedesktop
// system, where the same words would be untrue.
const std::map<std::string_view, std::string_view, std::less<>>& freedesktopWording() {
  // Built on the first call, not as a global, because the constants further down already look
  // texts up here while they are being initialised. A key must equal the whole Mac text byte for
  // byte: a changed full stop, or a curly apostrophe in place of a plain one, makes the lookup
  // miss and the Mac wording is shown everywhere. When a text changes in the table, its key has to
  // change with it.
  static const std::map<std::string_view, std::string_view, std::less<>> wording = {
      {"Runs on your Mac. Your code and secrets never leave it.",
       "Runs on your computer. Your code and secrets never leave it."},
      {"Keeps watching after you restart your Mac.",
       "Keeps watching after you restart your computer."},
      {"Found on this Mac", "Found on this computer"},
      {"Not on this Mac", "Not on this computer"},
      {"Advanced protection (needs Apple approval)", "Advanced protection (not in this build)"},
      {"Everything else works today: agent hooks, the MCP proxy and command checks. These turn "
       "on in a later build once Apple approves them.",
       "Everything else works today: agent hooks, the MCP proxy and command checks. These two "
       "are not part of this build."},
      {"These features need Apple approval. They are off in this build, and that is not a "
       "failed setup step.",
       "These features are off in this build, and that is not a failed setup step."},
      {"Finish Mac setup", "Finish setup"},
      {"The only connections this Mac app may make", "The only connections this app may make"},
      {"Disconnect Tessiva Kestrove from every AI app on this Mac?",
       "Disconnect Tessiva Kestrove from every AI app on this computer?"},
      {"This Mac app", "This app"},
      {"This Mac app is installed.", "This app is installed."},
      {"This Mac app could not find its helper.", "This app could not find its helper."},
      {"This app is not installed on this Mac.", "This app is not installed on this computer."},
      {"Protect my Mac", "Protect my computer"},
      {"Your passwords are on this Mac.", "Your passwords are on this computer."},
      {"Tessiva Kestrove connects to the AI apps on this Mac, like Claude Code, Cursor and "
       "Codex. New ones are connected when you install them. You can disconnect any app later.",
       "Tessiva Kestrove connects to the AI apps on this computer, like Claude Code, Cursor and "
       "Codex. New ones are connected when you install them. You can disconnect any app later."},
      {"One click connects every AI coding app we found on this Mac.",
       "One click connects every AI coding app we found on this computer."},
      {"The log is kept on this Mac and is tamper-evident.",
       "The log is kept on this computer and is tamper-evident."},
      {"Press Protect my Mac. Each AI app gets a green tick.",
       "Press Protect my computer. Each AI app gets a green tick."},
      {"Pressing the button connects these apps to Tessiva Kestrove. Nothing leaves your Mac. "
       "You can undo it in Settings.",
       "Pressing the button connects these apps to Tessiva Kestrove. Nothing leaves your "
       "computer. You can undo it in Settings."},
      {"Something went wrong. Press Protect my Mac to try again.",
       "Something went wrong. Press Protect my computer to try again."},
      {"We found these AI apps on your Mac:", "We found these AI apps on your computer:"},
      {"To put files back in Documents, Desktop and Downloads, Tessiva Kestrove keeps a copy "
       "before an AI app changes them. It uses the same switch as tracking. Nothing leaves your "
       "Mac.",
       "To put files back in Documents, Desktop and Downloads, Tessiva Kestrove keeps a copy "
       "before an AI app changes them. It uses the same switch as tracking. Nothing leaves your "
       "computer."},
      {"OK. You'll get a message on this Mac (and your phone, if connected) when an AI app does "
       "this again.",
       "OK. You'll get a message on this computer (and your phone, if connected) when an AI app "
       "does this again."},
      {"A message on your Mac and phone when it happens again.",
       "A message on your computer and phone when it happens again."},
      {"Connecting a phone needs Node.js on this Mac. Install it from nodejs.org, then try "
       "again.",
       "Connecting a phone needs Node.js on this computer. Install it from nodejs.org, then try "
       "again."},
      {"Track every AI app on this Mac", "Track every AI app on this computer"},
      {"See every command and file change any AI app makes, anywhere on this Mac, not just in "
       "your project folders.",
       "See every command and file change any AI app makes, anywhere on this computer, not just "
       "in your project folders."},
      {"Turn on (asks for your Mac password)", "Turn on (asks for your password)"},
      {"On: every AI app on this Mac is tracked.", "On: every AI app on this computer is tracked."},
      // No on-device language model answers here: the guess is the tracker's own.
      {"When an app can't be pinned down for sure, the timeline says how sure it is (for "
       "example “72% sure”). Apple's on-device model helps guess; nothing leaves your Mac.",
       "When an app can't be pinned down for sure, the timeline says how sure it is (for "
       "example “72% sure”). The guess is made on this computer; nothing leaves it."},
      {"Allow Tessiva Kestrove to protect your Mac?",
       "Allow Tessiva Kestrove to protect your computer?"},
      {"Turn these on once. Tessiva Kestrove then watches every AI app for you. Nothing leaves "
       "your Mac.",
       "Turn these on once. Tessiva Kestrove then watches every AI app for you. Nothing leaves "
       "your computer."},
      {"Records every command and file change by any AI app. Asks for your Mac password once.",
       "Records every command and file change by any AI app."},
      {"Your data stays on your Mac", "Your data stays on your computer"},
      {"Everything Tessiva Kestrove keeps is in one folder on this Mac. Delete it any time.",
       "Everything Tessiva Kestrove keeps is in one folder on this computer. Delete it any "
       "time."},
      {"One calm line at 8 pm: what your AI apps did today. On your Mac and your phone.",
       "One calm line at 8 pm: what your AI apps did today. On your computer and your phone."},
      {"Tracking stopped, so new AI activity isn't being recorded. Turn it on again (macOS asks "
       "for your password).",
       "Tracking stopped, so new AI activity isn't being recorded. Turn it on again (the system "
       "asks for your password)."},
      {"On this Mac \u00b7 nothing uploaded", "On this computer \u00b7 nothing uploaded"},
      {"Keep a screenshot of every suspicious action and show it on its Activity tile. Kept on "
       "this Mac; shown only in links you share.",
       "Keep a screenshot of every suspicious action and show it on its Activity tile. Kept on "
       "this computer; shown only in links you share."},
      {"Let someone watch this Mac\u2019s screen, view only, from your share link. You are asked "
       "each time (here or on your phone), for up to 10 minutes.",
       "Let someone watch this computer\u2019s screen, view only, from your share link. You are "
       "asked each time (here or on your phone), for up to 10 minutes."},
      {"It all stays on this Mac", "It all stays on this computer"},
      {"Your files, code and prompts are never uploaded. The AI that explains things runs on "
       "your Mac too.",
       "Your files, code and prompts are never uploaded. Explanations are built in; no AI "
       "service is asked."},
      {"Everything runs on your Mac", "Everything runs on your computer"},
      {"AI help uses Apple\u2019s on-device model, never a cloud AI",
       "AI help is built in, never a cloud AI"},
      // The flags and setup steps that name macOS facilities.
      {"Endpoint Security. Off in this build.",
       "System-wide activity watching. Off in this build."},
      {"Network Extension. Off in this build.", "System-wide network filter. Off in this build."},
      {"One quick step in System Settings.", "Nothing to set up on this computer."},
      {"Full Disk Access", "Access to all files"},
      // Where the permission does not exist there is no list to turn it on in.
      {"Lets Tessiva Kestrove see changes everywhere and keep copies for Undo. In the list, turn "
       "on Tessiva Kestrove.",
       "Lets Tessiva Kestrove see changes everywhere and keep copies for Undo."},
      {"Open System Settings", "Open settings"},
      {"Open Full Disk Access", "Open settings"},
      {"One more step: in System Settings \u2192 Privacy & Security \u2192 Full Disk Access, turn "
       "on Tessiva Kestrove. (Not in the list? Click + and pick it from the Finder window that "
       "opens.) This one switch covers tracking and Undo.",
       "Tracking needs a permission this computer does not offer."},
      {"Turn protection on or off for each AI coding app. Matching uses the app path and bundle "
       "ID, or the script path for Node and Python tools.",
       "Turn protection on or off for each AI coding app. Matching uses the app path, or the "
       "script path for Node and Python tools."},
      // The app sits in the panel's system tray here, not in a menu bar.
      {"Leave Tessiva Kestrove in the menu bar so you can Block or Allow risky actions.",
       "Leave Tessiva Kestrove in the system tray so you can Block or Allow risky actions."},
      {"Tessiva Kestrove lives in your menu bar.", "Tessiva Kestrove lives in your system tray."},
      {"Keep Tessiva Kestrove in the menu bar", "Keep Tessiva Kestrove in the system tray"},
      {"Tessiva Kestrove lives in your menu bar. Click it any time to see what happened.",
       "Tessiva Kestrove lives in your system tray. Click it any time to see what happened."},
      {"Tessiva Kestrove lives in your menu bar. It asks you before anything risky.",
       "Tessiva Kestrove lives in your system tray. It asks you before anything risky."},
      {"They will see your screen, view only, for up to 10 minutes. They cannot click or type. "
       "You can stop any time in Settings or the menu bar box.",
       "They will see your screen, view only, for up to 10 minutes. They cannot click or type. "
       "You can stop any time in Settings or the tray box."},
      // Risk stories and the texts the pages hold themselves.
      {"Keychain items are the passwords you told macOS to remember.",
       "Saved passwords are the ones you asked this computer to remember."},
      {"Once a key leaves your Mac, you cannot take it back.",
       "Once a key leaves your computer, you cannot take it back."},
      {"Admin commands can change the whole Mac.", "Admin commands can change the whole computer."},
      {"That can let someone else control this Mac.",
       "That can let someone else control this computer."},
      {"Nothing left your Mac.", "Nothing left your computer."},
      {"Every Mac you own", "Every computer you own"},
      {"changing what starts with your Mac", "changing what starts with your computer"},
  };
  return wording;
}

}  // namespace

// Whole texts are matched, not words in them: with mac false "Every Mac you own" becomes "Every
// computer you own", while a longer sentence holding those words comes back unchanged. A miss is
// normal and returns the input view itself, so that text must outlive the result.
std::string_view forDesktop(std::string_view text, bool mac) {
  if (mac) return text;
  const auto& wording = freedesktopWording();
  auto found = wording.find(text);
  return found == wording.end() ? text : found->second;
}

std::string_view forDesktop(std::string_view text) { return forDesktop(text, macDesktop()); }

// Goes back from the shown wording to the Mac one by walking the whole map. Two keys can share a
// wording, and then the first in key order wins: "Open settings" gives "Open Full Disk Access",
// not "Open System Settings". A text that is no replacement comes back as it is, so Mac wording
// can be passed in too.
std::string_view macWording(std::string_view shown) {
  for (const auto& [mac, other] : freedesktopWording()) {
    if (other == shown) return mac;
  }
  return shown;
}

const std::vector<std::string_view>& freedesktopReworded() {
  // Filled once and then shared. The keys come in the sorted order of the map, not in the order
  // they are written above, and they view the same literals.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const auto& [mac, other] : freedesktopWording()) out.push_back(mac);
    return out;
  }();
  return keys;
}

// The constants, each defined once from the table. Aliases are defined after every text, so
// the text they name is already set when they are.
// A text that names the Mac takes this desktop's wording.
#define KESTROVE_TEXT(group, name, key, text) const std::string_view name = forDesktop(text);
// Empty in this pass, so alias rows produce nothing while the texts are set. Within one source
// file globals are initialised in the order they are defined, which is what makes the two passes
// work.
#define KESTROVE_ALIAS(group, name, key, of)
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS

#define KESTROVE_TEXT(group, name, key, text)
// Copies the view of a text that already has this desktop's wording, so forDesktop is not needed
// again. An alias that names another alias has to come after it in the table, since this pass too
// runs from top to bottom.
#define KESTROVE_ALIAS(group, name, key, of) const std::string_view name = of;
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS

// Expands the table a third time, into one row for each text and each alias, in table order. A row
// takes the value of the constant, not the raw text, so lookups by key show the same desktop
// wording as the constants. The rows are copied on the first call, which therefore has to come
// after the constants are set; an earlier call would keep empty texts for good.
const std::vector<FixedText>& fixedTexts() {
  static const std::vector<FixedText> table = {
#define KESTROVE_TEXT(group, name, key, text) {TextGroup::group, key, name},
#define KESTROVE_ALIAS(group, name, key, of) {TextGroup::group, key, of},
#include "KestroveProtocol/UIStringsTable.inc"
#undef KESTROVE_TEXT
#undef KESTROVE_ALIAS
  };
  return table;
}

// Keeps table order and includes the keys of aliases. A group without rows gives an empty list.
std::vector<std::string_view> keys(TextGroup group) {
  std::vector<std::string_view> out;
  for (const auto& t : fixedTexts()) {
    if (t.group == group) out.push_back(t.key);
  }
  return out;
}

// Looks in an index built from fixedTexts on the first call. An unknown key gives nullopt, so the
// caller can tell it from a text that is empty.
std::optional<std::string_view> text(std::string_view key) {
  static const std::map<std::string_view, std::string_view, std::less<>> byKey = [] {
    std::map<std::string_view, std::string_view, std::less<>> m;
    // emplace does not overwrite: if a key were in the table twice, the first row would win here,
    // while keys would list it twice.
    for (const auto& t : fixedTexts()) m.emplace(t.key, t.text);
    return m;
  }();
  auto it = byKey.find(key);
  if (it == byKey.end()) return std::nullopt;
  return it->second;
}

// Decides the wording for every call that is not given a mac flag. It first runs while the
// constants are being initialised, so kestrove_platform::desktop() must not rely on anything that
// main sets up.
bool macDesktop() { return kestrove_platform::desktop() == kestrove_platform::Desktop::MacOS; }

// Takes the desktop as an argument, as forDesktop, screenNotRecorded and v4TrustLines can, so that
// either branch can be chosen on any system. The results view texts that last as long as the
// program.
std::string_view showInFolder(bool mac) { return mac ? v4ShowInFinder : "Show in Files"; }

std::string_view screenNotRecorded(bool mac) {
  return mac ? v5NeedsPermission
             : "Tessiva Kestrove could not take a picture of the screen, so no pictures are "
               "taken. Check that this desktop lets apps take screenshots, then quit and reopen "
               "Tessiva Kestrove.";
}

// This and the other constants written out below are not rows of the table: fixedTexts, keys and
// text do not know them, and forDesktop is not applied. Their wording therefore has to be true on
// each desktop that shows them.
const std::string_view notAvailableHere = "Not available on this computer.";

// Spells out a command for the user to type, so it has to follow any change to that command or its
// flag.
const std::string_view dashboardNoBrowser =
    "No program on this computer opened a browser. Run `kestrove dashboard --open` in a "
    "terminal and open the address it prints.";

// Names the words to click, so a new label for that action has to be carried over here.
const std::string_view noAppWatched =
    "No AI app is connected yet, so nothing is checked. Click Fix it to connect them.";

const std::string_view noNotificationService =
    "No notification service answers on this desktop, so notices cannot be shown. Start your "
    "desktop's notification service, then try again.";

// The flag says whether protection goes on without the app. Both answers warn that whatever needs
// the user's answer is refused while the app is closed; they differ in whether checking goes on,
// and only the first has to explain how to stop it as well.
std::string_view quitQuestion(bool protectionOutlivesApp) {
  // Nobody is there to answer while the app is closed: the question says what then happens
  // to an ask.
  return protectionOutlivesApp
             ? "Quit? Protection keeps running in the background and still checks your AI apps, "
               "but anything that needs your answer is refused while Tessiva Kestrove is closed. "
               "To stop it too, turn protection off in Settings before you quit."
             : "Quit? Your AI apps won't be protected until you open it again, and anything that "
               "needs your answer is refused while Tessiva Kestrove is closed.";
}

// Builds the line from the two switches. With only updateCheck on it names "the daily update
// check" and says "switch it off"; with both on it names both and says "switch them off". The
// sentence about the local dashboard ends the line in each case, also when both switches are off.
std::string networkLine(bool updateCheck, bool remoteRules) {
  // The dashboard the app opens in a browser is a server too: it is named, and where it
  // listens.
  constexpr std::string_view local =
      "the dashboard it opens in your browser listens on this computer only (127.0.0.1)";
  // Has to come first: the choice below takes for granted that at least one switch is on, and its
  // last branch would otherwise name new safety rules that are off.
  if (!updateCheck && !remoteRules) {
    return "No connections to the internet; " + std::string(local) + ".";
  }
  std::string what = updateCheck && remoteRules ? "the daily update check and new safety rules"
                     : updateCheck              ? "the daily update check"
                                                : "new safety rules";
  // The pronoun repeats the test used for what, so the two have to change together if a third kind
  // of connection is added.
  return "Network: only " + what + " from Tessiva (switch " +
         (updateCheck && remoteRules ? "them" : "it") + " off in Settings); " + std::string(local) +
         ".";
}

const std::string_view noReleaseKeyForUpdates =
    "This build has no release signing key, so it cannot check for updates.";
const std::string_view dashboardOpening = "Opening the dashboard in your browser\u2026";
// Reports only what the check found, that no update was offered, and does not claim that this is
// the newest release.
const std::string_view updateCheckQuiet = "Checked just now: no update was offered.";
const std::string_view updateCheckFailed = "The update check could not run. Try again later.";

// Kept apart from noReleaseKeyForUpdates because the missing key has another effect here: rules
// that cannot be checked are not fetched.
const std::string_view noReleaseKeyForRules =
    "This build has no release signing key, so it cannot get new safety rules: they could not "
    "be checked.";

std::string_view updateCheckLine(bool updateCheck, bool canCheck) {
  // Tested before the switch, since without a key the switch changes nothing. With updateCheck
  // true and canCheck false the user reads about the missing key, not that checks run once a day.
  if (!canCheck) return noReleaseKeyForUpdates;
  return updateCheck ? "Checks for updates once a day." : updateCheckOff;
}

const std::vector<TrustLine>& v4TrustLines() { return v4TrustLines(macDesktop()); }

const std::vector<TrustLine>& v4TrustLines(bool mac) {
  // Written with the Mac wording whatever the desktop. The first title and body are also keys of
  // freedesktopWording, so an edit here has to be made there as well, or the other list keeps
  // talking about a Mac.
  static const std::vector<TrustLine> lines = {
      {"lock.laptopcomputer", "It all stays on this Mac",
       "Your files, code and prompts are never uploaded. The AI that explains things runs on "
       "your Mac too."},
      {"person.crop.circle.badge.xmark", "No account. No tracking.",
       "There is nothing to sign up for, and the app sends no usage data."},
      {"doc.text.magnifyingglass", "Rules you can read",
       "The rules that decide Allow, Ask or Don't allow are published for anyone to read."},
      {"iphone.gen3.radiowaves.left.and.right", "Phone messages are sealed",
       "Alerts to your phone are end-to-end encrypted with the open TARV protocol. The relay "
       "sees only scrambled data."},
      {"checkmark.seal", "Signed and checkable",
       "Each release is signed by Apple and published with a SHA-256 fingerprint you can "
       "check."},
  };
  // No Apple signature outside macOS: the fingerprint is what can be checked there.
  static const std::vector<TrustLine> freedesktop = [] {
    // Works on a copy, so the Mac list stays as it is. forDesktop gets false instead of asking the
    // desktop, which makes this list the same wherever it is built. Texts without an entry, such
    // as "Rules you can read", pass through unchanged.
    auto changed = lines;
    for (auto& line : changed) {
      line.title = forDesktop(line.title, false);
      line.body = forDesktop(line.body, false);
    }
    // Relies on the line about signing being the last one. A line added after it would lose its
    // own body here, and the claim about Apple's signature would stay in the list.
    changed.back().body = "Each release is published with a SHA-256 fingerprint you can check.";
    return changed;
  }();
  // Both lists are built on the first call, whichever is asked for, and live until the program
  // ends, so callers may keep the reference.
  return mac ? lines : freedesktop;
}

const std::vector<RewindRange>& v4RewindRanges() {
  // The first value is a length in minutes, multiplied out from days: 24 * 60 is 1440, 7 * 24 * 60
  // is 10080 and 30 * 24 * 60 is 43200. The ranges run from shortest to longest.
  static const std::vector<RewindRange> ranges = {
      {60, "Last hour"}, {24 * 60, "Today"}, {7 * 24 * 60, "This week"}, {30 * 24 * 60, "30 days"}};
  return ranges;
}

const std::vector<std::string_view>& v5PrivacyLines() {
  // Worded once, on the first call, for the desktop the program runs on; unlike v4TrustLines there
  // is no flag to ask for the other list. The middle line names no Mac and so skips forDesktop. On
  // a freedesktop system the last one reads "AI help is built in, never a cloud AI".
  static const std::vector<std::string_view> lines = {
      forDesktop("Everything runs on your Mac"),
      "Your files, prompts and logs are never uploaded. You choose what to share",
      forDesktop("AI help uses Apple\u2019s on-device model, never a cloud AI")};
  return lines;
}

}  // namespace KestroveProtocol::UIStrings
