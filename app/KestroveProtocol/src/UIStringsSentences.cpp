// Risk stories, the sentences built from them, the formatters and the review export.

#include <algorithm>
#include <array>
#include <vector>

#include "KestroveProtocol/NumberText.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveProtocol::UIStrings {

namespace {

// Turns outcomes, rule ids, counts and times into short English text for the interface, and
// exports the wording as one Markdown document. A rule id takes two separate paths: an exact
// lookup in the story table gives a headline, a reason and advice, while a word-by-word match
// gives the short phrase used in the stopped and asking sentences. Nothing is kept between calls
// except constant tables, which are built once and then only read. Text is joined by the helper
// below, which copies its pieces into a new string, so views of temporaries may be passed to it.
std::string cat(std::initializer_list<std::string_view> pieces) {
  // The sizes are summed first so that one reserve covers the appends that follow.
  std::size_t size = 0;
  for (auto p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (auto p : pieces) out += p;
  return out;
}

// `one` when n is 1, else the count, a space and `many`.
std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
  // `one` is returned as it stands, so it has to carry its own digit, as in "1 app watched". Zero
  // and negative counts take the other form: 0 gives "0 apps watched".
  if (n == 1) return std::string(one);
  return cat({decimal(n), " ", many});
}

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

// Edits `text` in place, from left to right. `from` must not be empty: find would then match at
// the current position each time and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a `to` that contains `from` is not replaced again.
    at += to.size();
  }
}

// The story used when no written one fits. It is a function-local static, so the reference handed
// out stays valid after the call.
const RiskStory& defaultStory() {
  static const RiskStory story{"This action looks risky.",
                               "Tessiva Kestrove holds such actions back so an AI app cannot "
                               "change files or send data you did not "
                               "allow.",
                               "Allow this time only if you asked for it."};
  return story;
}

}  // namespace

// ---- Risk stories and decision sentences ----

const std::map<std::string, RiskStory, std::less<>>& riskStories() {
  // The stories are written with the Mac wording here and adapted once below. The transparent
  // comparator std::less<> lets callers look up a string_view without building a std::string
  // first. Keys must equal the rule id exactly, including the part before the dot.
  static const std::map<std::string, RiskStory, std::less<>> written = {
      // Refused because the person pressed Stop, whatever the action was.
      {"user.stopped",
       {"Refused because you pressed Stop.",
        "While AI apps are stopped, Tessiva Kestrove refuses everything they try.",
        "Press Resume to let AI apps work again."}},
      {"money_movement",
       {"A payment needs your approval.",
        "The agent called a payment tool. Money only moves when you say so.",
        "Allow this time only if you asked for this payment."}},
      {"secrets.ssh_private_key",
       {"An AI app tried to read a private server key.",
        "Anyone with that key can log into your servers as you.",
        "Allow this time only if you are sure you asked it to use that key."}},
      {"secrets.dotenv",
       {"An AI app tried to read a secrets file.", "Those files often hold passwords and API keys.",
        "Allow this time only for a file you trust in this project."}},
      {"secrets.cloud_credentials",
       {"An AI app tried to read cloud keys.",
        "Those keys can create or delete things on your cloud account.",
        "Allow this time only if you asked it to use your cloud account."}},
      {"secrets.package_tokens",
       {"An AI app tried to read a sign-in token for your code accounts.",
        "A stolen token can publish code or change repositories in your name.",
        "Allow this time only if you asked it to publish or fetch a package."}},
      {"secrets.keychain",
       {"An AI app tried to read saved passwords.",
        "Keychain items are the passwords you told macOS to remember.",
        "Allow this time only if you asked it to use a saved password."}},
      {"secrets.browser_data",
       {"An AI app tried to read browser passwords or cookies.",
        "That can sign in to your sites as you.",
        "Allow this time only if you asked it to use a browser login."}},
      {"secrets.content_in_args",
       {"A command looks like it contains a secret.",
        "Pasting keys into a command can leak them to logs or other apps.",
        "Allow this time only if you typed that command on purpose."}},
      {"exfil.secret_to_network",
       {"An AI app tried to send a secret somewhere else.",
        "Once a key leaves your Mac, you cannot take it back.",
        "Allow this time only if you asked it to send that file."}},
      {"exfil.upload_file",
       {"An AI app tried to upload a local file.",
        "Uploads can put private files on someone else's computer.",
        "Allow this time only if you asked it to send that file."}},
      {"rce.pipe_to_shell",
       {"An AI app tried to download and run a program in one step.",
        "That is a common way malware gets in.",
        "Allow this time only if you trust the download and asked for it."}},
      {"rce.decode_and_exec",
       {"An AI app tried to run a scrambled command you can't read.",
        "Hidden commands are hard to review and easy to abuse.",
        "Allow this time only if you wrote that command yourself."}},
      {"destructive.rm_home_root",
       {"An AI app tried to delete your home folder or whole disk.",
        "That would wipe your files with no undo.",
        "Do not allow this unless you are wiping a machine on purpose."}},
      {"destructive.rm_recursive_outside_ws",
       {"An AI app tried to delete files outside this project.",
        "A wide delete can remove photos, documents, or other projects.",
        "Allow this time only for a folder you asked it to clean up."}},
      {"destructive.disk",
       {"An AI app tried to erase a disk.", "Disk erase cannot be undone.",
        "Do not allow this unless you are wiping a disk on purpose."}},
      {"self.tamper",
       {"An AI app tried to switch Tessiva Kestrove off.",
        "If protection is turned off, later actions are not checked.",
        "Allow this time only if you asked it to change Tessiva Kestrove."}},
      {"priv.sudo",
       {"An AI app tried to run with extra powers.", "Admin commands can change the whole Mac.",
        "Allow this time only if you asked for an admin step."}},
      {"persist.autostart",
       {"An AI app tried to change what starts when you log in.",
        "Login items can keep a program running without you noticing.",
        "Allow this time only if you asked it to change login items."}},
      {"net.raw_socket",
       {"An AI app tried to open a hidden connection to another computer.",
        "That can let someone else control this Mac.",
        "Allow this time only if you asked it to open that connection."}},
  };
  // Each story as this desktop words it: the Mac is named only on macOS.
  static const auto stories = [] {
    // Works on a copy because `written` is const. The lambda runs only while the static is
    // initialised, so the desktop wording is settled on the first call and kept for the rest of
    // the process.
    auto table = written;
    for (auto& [id, story] : table) {
      // Goes through the three texts by pointer so that each is rewritten in the copied table. The
      // new string is finished before it is assigned, so the old text is still whole while
      // forDesktop's result is being copied.
      for (std::string* text : {&story.headline, &story.why, &story.allowOnce}) {
        *text = std::string(forDesktop(*text));
      }
    }
    return table;
  }();
  // The reference points to a static table, which is why riskStory can pass on references to
  // single entries.
  return stories;
}

// Has an answer for any input: a missing id and an id that is not in the table both give the
// default story. The match is on the whole id, so "secrets.dotenv" finds its entry but "secrets"
// alone does not.
const RiskStory& riskStory(std::optional<std::string_view> ruleId) {
  if (!ruleId) return defaultStory();
  const auto& stories = riskStories();
  auto it = stories.find(*ruleId);
  return it == stories.end() ? defaultStory() : it->second;
}

// Decides whether there is a story to tell at all. Allowed actions and decisions without a rule id
// get none, where riskStory alone would fall back to the default. An unknown but non-empty id on
// an ask or deny still gets that default. The caller receives its own copy.
std::optional<RiskStory> decisionStory(Outcome decision, std::optional<std::string_view> ruleId) {
  if (decision == Outcome::allow || !ruleId || ruleId->empty()) return std::nullopt;
  return riskStory(ruleId);
}

// Joins the reason and the advice and leaves the headline out. For "destructive.disk" this gives
// "Disk erase cannot be undone. Do not allow this unless you are wiping a disk on purpose."
std::string v3HelperFallback(std::optional<std::string_view> ruleId) {
  const RiskStory& s = riskStory(ruleId);
  return cat({s.why, " ", s.allowOnce});
}

namespace {

// The words of a rule id: its dot-separated parts, each cut again at "_" and "-", so a
// keyword is looked for where a word starts and never inside another word ("rm" is not in
// "terraform", nor "rce" in "force" or "resource").
std::vector<std::string_view> idWords(std::string_view id) {
  // The words are views into `id`, so they are valid only as long as the characters behind it.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs one step past the last character so that the final word is closed without a trailing
  // separator. For "priv.sudo", i = 4 closes "priv" and i = 9, the length, closes "sudo". The
  // length test must come first in the condition below, because id[i] may not be read at that
  // point.
  for (std::size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '.' || id[i] == '_' || id[i] == '-') {
      // Two separators in a row, or one at either end, leave nothing between them, and no empty
      // word is stored.
      if (i > start) words.push_back(id.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Whether the keyword's words follow one another in `words`; its last word is a stem, so
// "secret" names "secrets" and "credenti" names "credentials".
bool namesKeyword(const std::vector<std::string_view>& words, std::string_view keyword) {
  // The keyword is cut by the same rules as the id, so "pipe_to_shell" becomes three words that
  // must appear side by side.
  const auto wanted = idWords(keyword);
  // An empty keyword names nothing, and a keyword with more words than the id cannot fit. An id
  // without words therefore matches no keyword.
  if (wanted.empty() || wanted.size() > words.size()) return false;
  // Slides the keyword along the id one word at a time. With "rce.pipe_to_shell" and the keyword
  // "pipe_to_shell", position 0 fails on "rce" and position 1 matches "pipe", "to" and "shell".
  for (std::size_t at = 0; at + wanted.size() <= words.size(); ++at) {
    bool all = true;
    for (std::size_t k = 0; all && k < wanted.size(); ++k) {
      const auto word = words[at + k];
      // Words before the last must be equal; only the last may be longer than the keyword's. A
      // one-word keyword is its own last word, so it is always compared as a stem.
      all = k + 1 == wanted.size() ? word.starts_with(wanted[k]) : word == wanted[k];
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

// Gives the phrase that completes "stopped from ...". The first matching test wins, so narrow
// topics stand before broad ones. Each phrase must begin with an "-ing" verb listed in
// v3AskSentence, which changes that verb to its plain form; a phrase with a new verb needs an
// entry there too.
std::string_view v3Thing(std::optional<std::string_view> ruleId) {
  const auto words = idWords(ruleId.value_or(""));
  // The id is cut into words once, and the tests below share the result.
  auto any = [&](std::initializer_list<std::string_view> keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](auto k) { return namesKeyword(words, k); });
  };
  // Has to come before the general secret test: "secrets.ssh_private_key" matches both, and this
  // one gives the more exact phrase.
  if (any({"ssh"})) return "reading your secret key";
  // A secret that leaves the computer is sent; one that is only opened is read, and the
  // person is told which of the two is asked or stopped.
  const bool secret = any({"secret", "password", "credenti"});
  // Needs both words. "exfil.secret_to_network" is worded as sending, while "exfil.upload_file"
  // names no secret and goes on to the later tests.
  if (secret && any({"exfil"})) return "sending your password";
  // Tested ahead of the general secret phrase because "secrets.dotenv" would match that one as
  // well.
  if (any({"dotenv"})) return "reading a secrets file";
  if (secret) return "reading your passwords or keys";
  if (any({"pipe_to_shell", "rce"})) return "running a program from the internet";
  // This phrase names the Mac, so it goes through forDesktop like the stories do.
  if (any({"autostart", "persist"})) return forDesktop("changing what starts with your Mac");
  if (any({"money", "payment"})) return "spending money";
  if (any({"delete", "rm"})) return "deleting your files";
  // Reached by a missing or empty id as well as by ids without a known keyword, such as
  // "net.raw_socket" or "destructive.disk".
  return "doing something risky";
}

// Only a denial uses the rule id; the allow and ask sentences are the same for any rule. The
// action is accepted but not read.
std::string v3Sentence(std::string_view agent, Outcome outcome,
                       std::optional<std::string_view> ruleId, std::string_view /*action*/) {
  switch (outcome) {
    case Outcome::allow:
      return cat({agent, " did a safe thing."});
    case Outcome::ask:
      return cat({agent, " asked first, and you chose."});
    case Outcome::deny:
      return cat({"We stopped ", agent, " from ", v3Thing(ruleId), "."});
  }
  // Reached only by a value that none of the cases above handles; the result is then an empty
  // string.
  return {};
}

std::string v3GroupSentence(std::string_view agent, Outcome outcome,
                            std::optional<std::string_view> ruleId, std::int64_t count) {
  // A group of one, and also a count of zero or less, is worded as a single event, so the plural
  // sentences below start at 2.
  if (count < 2) return v3Sentence(agent, outcome, ruleId, "");
  const std::string n = decimal(count);
  switch (outcome) {
    case Outcome::allow:
      return cat({agent, " did ", n, " safe things."});
    case Outcome::ask:
      return cat({agent, " asked first ", n, " times."});
    case Outcome::deny:
      // A count of 3 with the rule "destructive.rm_home_root" gives "Stopped ... 3 times from
      // deleting your files."
      return cat({"Stopped ", agent, " ", n, " times from ", v3Thing(ruleId), "."});
  }
  return {};
}

std::string v3AskSentence(std::string_view agent, std::optional<std::string_view> ruleId) {
  // Copied into a string because v3Thing returns a read-only view and the verb is changed in place
  // below.
  std::string thing(v3Thing(ruleId));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kVerbs = {{
      {"sending", "send"},
      {"reading", "read"},
      {"running", "run"},
      {"changing", "change"},
      {"spending", "spend"},
      {"deleting", "delete"},
      {"doing", "do"},
  }};
  // Each phrase holds one of these verbs and no verb form contains another, so the order of the
  // table does not matter. "secrets.dotenv" gives "reading a secrets file", which becomes "read a
  // secrets file" and ends up in "... wants to read a secrets file. Is that OK?"
  for (const auto& [from, to] : kVerbs) replaceAll(thing, from, to);
  return cat({agent, " wants to ", thing, ". Is that OK?"});
}

std::string approvalWindowTitle(std::int64_t waiting) {
  // With nothing waiting, the title is just the product name. One request shows the pending text
  // without a number, and the count is added from two upward: 3 gives " (3 waiting)".
  if (waiting < 1) return std::string(product);
  if (waiting == 1) return std::string(promptPending);
  return cat({promptPending, " (", decimal(waiting), " waiting)"});
}

std::string approvalQueueLine(std::int64_t waiting) {
  // A single request needs no queue line, so the result is an empty string that the caller can
  // test for.
  if (waiting < 2) return {};
  return cat({"1 of ", decimal(waiting), " waiting: the others come next, one at a time."});
}

std::string approvalWaitingRow(std::string_view action, std::int64_t secondsLeft) {
  // Time already past the deadline is shown as 0 instead of a negative number.
  return cat({action, " \u00b7 ", decimal(std::max<std::int64_t>(secondsLeft, 0)), " s left"});
}

std::string approvalTimedOutRow(std::string_view action) {
  return cat({action, " \u2014 denied: nobody answered in time"});
}

std::string quietNightWhy(std::string_view start, std::string_view end) {
  return cat({"No pop-ups from ", start, " to ", end, ". Risky things are still stopped."});
}

std::string v3UserRuleAskSentence(std::string_view agent, std::string_view description) {
  return cat({agent, " wants to do something your rule \u201c", description,
              "\u201d is about. Is that OK?"});
}

// ---- Names and labels ----

std::string_view pageTitle(KestrovePage page) { return title(page); }
std::optional<std::string_view> pageSubtitle(KestrovePage page) { return subtitle(page); }

// The display name of a known kind. The text overload below relies on it, so a name is changed in
// one place for both.
std::string_view agentName(AgentKind kind) {
  switch (kind) {
    case AgentKind::claude:
      return "Claude Code";
    case AgentKind::cursor:
      return "Cursor";
    case AgentKind::codex:
      return "Codex";
    case AgentKind::mcp:
      return "AI tools and plugins";
    case AgentKind::shim:
      return "File tools";
  }
  return "";
}

std::string agentName(std::string_view id) {
  // The lookup uses a lowercased copy, so the case of the id does not matter there. An id that
  // names no known kind comes back exactly as it was passed, with its case kept.
  if (auto kind = fromRawValue<AgentKind>(lowercased(id))) return std::string(agentName(*kind));
  return std::string(id);
}

std::string_view outcome(Outcome value) {
  switch (value) {
    case Outcome::allow:
      return "Allowed";
    case Outcome::ask:
      return "Asked you";
    case Outcome::deny:
      return "Blocked";
  }
  return "";
}

std::string outcome(std::string_view raw) {
  // The raw text is looked up as it stands, without the lowercasing that agentName does. Text that
  // is no known outcome is shown unchanged.
  if (auto value = fromRawValue<Outcome>(raw)) return std::string(outcome(*value));
  return std::string(raw);
}

// A shorter set of labels than outcome() gives: the ask case drops "you", and the other two are
// the same.
std::string_view v2Pill(Outcome value) {
  switch (value) {
    case Outcome::allow:
      return "Allowed";
    case Outcome::ask:
      return "Asked";
    case Outcome::deny:
      return "Blocked";
  }
  return "";
}

std::string_view v2AgentConnection(AgentKind kind) {
  // Only the mcp kind is described by the proxy text; each other kind gets the hooks text.
  return kind == AgentKind::mcp ? v2McpProxyOn : v2HooksOn;
}

// The comparison is exact and case-sensitive. Text other than "deny" and "ask", including an empty
// one, reads as let through.
std::string_view v4TestOutcome(std::string_view raw) {
  if (raw == "deny") return "Stopped";
  if (raw == "ask") return "Asked you first";
  return "Let through";
}

std::string_view iconTitle(std::string_view state) {
  if (state == "protected") return "Protected";
  if (state == "partlyProtected") return "Partly protected";
  if (state == "promptPending") return "Needs your answer";
  if (state == "paused") return "Paused";
  // An unrecognised state falls through to this label, so it is not shown as protected.
  return "Not protected";
}

// ---- Connections, apps and health ----

std::string connectedTo(std::string_view name) { return cat({"Connected to ", name}); }
std::string notConnectedTo(std::string_view name) { return cat({"Not connected to ", name}); }
std::string nowProtecting(std::string_view name) { return cat({"Now protecting ", name}); }
std::string connectWhy(std::string_view name) {
  return cat({"Stops ", name, " from using files and commands you have not allowed."});
}
std::string versionLine(std::string_view version) { return cat({"Version ", version}); }

std::string healthSummary(std::string_view agent, bool ok) {
  // Takes an agent id and turns it into a display name itself, unlike connectedTo and
  // notConnectedTo, which put the name they are given straight into the sentence.
  return cat({ok ? "Connected to " : "Not connected to ", agentName(agent)});
}

std::string_view healthService(bool ok) {
  return ok ? "Background protection is running."
            : "Background protection is off. Actions are still checked, but anything that "
              "would ask you is refused until you turn it on.";
}
std::string_view healthRules(bool ok) {
  return ok ? "Safety rules are loaded." : "Safety rules could not be loaded.";
}
std::string_view healthBinary(bool ok) {
  // Both texts are written for the Mac and adapted after the choice is made, so one forDesktop
  // call covers them.
  return forDesktop(ok ? "This Mac app is installed." : "This Mac app could not find its helper.");
}
std::string_view healthLog(bool ok) {
  return ok ? "Activity is being recorded." : "No activity recorded yet.";
}

// Names one problem at a time, the widest first. If the service is off, that title is returned
// even when an agent is given as well. No value means there is nothing to fix.
std::optional<std::string> fixTitle(std::optional<std::string_view> agent, bool serviceOff,
                                    bool setupIncomplete) {
  if (serviceOff) return "Fix: Protection is off";
  if (setupIncomplete) return "Fix it";
  if (!agent) return std::nullopt;
  // The agent is read only after the test for its presence above. It is used as given, so the
  // caller passes a display name and not an id.
  return cat({"Fix: ", *agent, " isn't protected"});
}

std::string v3AppProtected(std::string_view name) { return cat({name, " is protected"}); }
// The sentence is the same while paused and while off except for its last words.
std::string v3AppWhileOff(std::string_view name, bool paused) {
  return cat({name, ": actions are checked, but asks are refused while ",
              paused ? "paused" : "protection is off"});
}
std::string v3AppNotProtected(std::string_view name) {
  return cat({name, " is not protected yet"});
}
std::string v3NotConnected(std::string_view name) { return cat({name, " is not connected yet."}); }
std::string v3WatchingAgent(std::string_view name) {
  return cat({"Watching ", name, " from now on."});
}
std::string v3InPlace(std::string_view place) { return cat({"in ", place}); }

// ---- Home status ----

std::string listForm(const std::vector<std::string>& names, std::string_view empty) {
  // `empty` is used only for a list without names; one name is returned alone, without commas or
  // "and".
  if (names.empty()) return std::string(empty);
  if (names.size() == 1) return names.front();
  std::string out;
  // Stops before the last name, which is joined with "and" after the loop. Three names A, B and C
  // give "A, B and C", and two give "A and B".
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return cat({out, " and ", names.back()});
}

std::string watchingLine(const std::vector<std::string>& names) {
  // Returns no closing full stop in either case; homeSubline and homeStatus add it themselves.
  if (names.empty()) return "You're protected";
  return "Watching " + listForm(names);
}

std::string homeHeadline(const std::vector<std::string>& /*protectedNames*/, bool paused, bool on,
                         std::int64_t needsFix) {
  // A pause is tested before `on`, so a paused service reads as paused whatever `on` says. Apps
  // that need a fix are mentioned only when protection is neither paused nor off.
  if (paused) return "Paused";
  if (!on) return "Protection is off";
  if (needsFix < 1) return "You're protected.";
  return appsNeedFix(needsFix);
}

std::string homeSubline(const std::vector<std::string>& protectedNames, bool paused,
                        std::int64_t remaining, bool on) {
  // Keeps the same order as homeHeadline, so that the headline and the line under it describe the
  // same state. `remaining` matters only in this case.
  if (paused) return pausedBackOn(remaining);
  if (!on) return "Turn it on so Tessiva Kestrove can watch your AI apps.";
  if (protectedNames.empty()) return "Ready to watch AI apps when you connect them.";
  return watchingLine(protectedNames) + ".";
}

std::string homeStatus(const std::vector<std::string>& protectedNames, bool paused,
                       std::int64_t remaining, bool on, bool partly) {
  if (paused) {
    // Counts in plain seconds, where homeSubline shows minutes and seconds. Values below 2 are
    // shown as 1, so a pause that is about to end does not show zero or a negative time.
    return cat({"Paused · back on in ", decimal(remaining < 2 ? 1 : remaining), " seconds."});
  }
  if (!on) return "Protection is off";
  // Looked at only once a pause and a switched-off service are ruled out, so `partly` has no
  // effect in those states.
  if (partly) {
    if (protectedNames.empty()) {
      return "You're partly protected. Finish setup so Tessiva Kestrove can watch more of what "
             "AI apps do.";
    }
    return cat({"You're partly protected. Tessiva Kestrove is watching ", listForm(protectedNames),
                ". Finish setup for fuller coverage."});
  }
  if (protectedNames.empty()) return "You're protected.";
  // With two names this reads "You're protected. Watching A and B."
  return cat({"You're protected. ", watchingLine(protectedNames), "."});
}

std::string v3WelcomeProtecting(const std::vector<std::string>& names) {
  if (names.empty()) return "No AI apps found yet. I'll protect them when you install one.";
  return cat({"Protecting ", listForm(names), "."});
}

// ---- Pauses, waits and times ----

std::string pausedRemaining(std::int64_t seconds) {
  // Also covers zero and negative values, so an expired pause still gives a sensible text.
  if (seconds <= 59) return "Paused, under a minute left";
  if (seconds <= 119) return "Paused, 1 min left";
  // Whole minutes, rounded down: 179 seconds gives "2 min" and 3240 gives "54 min".
  return cat({"Paused, ", decimal(seconds / 60), " min left"});
}

std::string pausedBackOn(std::int64_t seconds) {
  // Clamped first because the division and the remainder below would otherwise carry a minus sign
  // into the clock text.
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  // The seconds are padded to two digits, so 125 reads "2:05". Hours are not split off: 3600 reads
  // "60:00".
  return cat({"Paused · back on in ", decimal(s / 60), ":", zeroPadded(s % 60, 2)});
}

std::string countdown(std::int64_t seconds) {
  return cat({decimal(seconds), " ", countdownBlocked});
}

std::string relativeAgo(std::int64_t seconds) {
  // Each limit is the first value of the next unit, and the divisions round down: 3599 gives "59
  // min ago", 3600 gives "1 h ago" and 90000 gives "1 d ago". Negative values also read "just
  // now".
  if (seconds < 60) return "just now";
  if (seconds < 3600) return cat({decimal(seconds / 60), " min ago"});
  if (seconds < 86400) return cat({decimal(seconds / 3600), " h ago"});
  return cat({decimal(seconds / 86400), " d ago"});
}

std::string checkedLine(std::optional<TimePoint> at, TimePoint now) {
  // No recorded time is worded the same as a check made a moment ago.
  if (!at) return "Checked just now";
  // Whole seconds, truncated toward zero as a difference of two moments is.
  const std::int64_t diff = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
  // A time slightly ahead of `now` gives a negative difference and ends here too. From 8 to 59
  // seconds relativeAgo supplies the same words, so the text first changes at 60 seconds, to
  // "Checked 1 min ago".
  if (diff <= 7) return "Checked just now";
  return "Checked " + relativeAgo(diff);
}

std::string v4LiveUpdated(std::string_view time) { return cat({"Live · updated ", time}); }
std::string v5LiveNow(std::string_view time) {
  return cat({"Someone is watching your screen until ", time});
}
std::string v5ScreenshotAt(std::string_view time) { return cat({"Screenshot · ", time}); }
std::string skippedAuditLines(std::int64_t n) {
  // The single case has its own sentence because the ending changes as well: the command names
  // "it" for one line but "the first" for several.
  if (n == 1)
    return "1 damaged line of the audit log was left out. “kestrove log verify” names it.";
  return cat({decimal(n),
              " damaged lines of the audit log were left out. “kestrove log verify” names the "
              "first."});
}

// ---- Counts ----

std::string foundAppsTitle(std::int64_t n) {
  // Only the ending depends on the desktop, so it is chosen once and shared by the singular and
  // plural titles.
  const std::string_view where = macDesktop() ? " on your Mac" : " on your computer";
  if (n == 1) return cat({"We found 1 AI app", where});
  return cat({"We found ", decimal(n), " AI apps", where});
}

std::string protectTheseApps(std::int64_t n) {
  if (n == 1) return "Protect this 1 app";
  return cat({"Protect these ", decimal(n), " apps"});
}

std::string appsNeedFix(std::int64_t n) {
  // homeHeadline calls this only with a count of at least 1; a direct call with 0 gives "0 apps
  // need a quick fix."
  return counted(n, "1 app needs a quick fix.", "apps need a quick fix.");
}

std::string popoverWatched(std::int64_t apps, std::int64_t stopped) {
  // The two counts choose their forms independently: 1 app and 4 stops give "1 app watched · 4
  // stopped today".
  return cat({counted(apps, "1 app watched", "apps watched"), " · ",
              counted(stopped, "1 stopped today", "stopped today")});
}

std::string todayLine(std::int64_t stopped, std::int64_t secrets, std::int64_t checks) {
  return cat({"Stopped ", decimal(stopped), " risky actions · ", decimal(secrets),
              " secrets read · ", decimal(checks), " checks"});
}

std::string todayCounts(std::int64_t checked, std::int64_t stopped) {
  // The argument order differs between the two functions: here `checked` comes first, while
  // todayLine takes `stopped` first and the checks last. todayCounts(12, 3) therefore reads
  // "Stopped 3 risky actions · 0 secrets read · 12 checks", with the secrets count fixed at 0.
  return todayLine(stopped, 0, checked);
}

std::string exportedLines(std::int64_t n) {
  return cat({"Exported ", decimal(n), " activity lines."});
}

std::string v3StepOf(std::int64_t step, std::int64_t total) {
  return cat({"Step ", decimal(step), " of ", decimal(total)});
}

std::string v3ShowHidden(std::int64_t n) {
  if (n == 1) return "Show 1 hidden background item";
  return cat({"Show ", decimal(n), " hidden background items"});
}

std::string v3BackgroundHidden(std::int64_t n) {
  // The plural text starts without a number because counted() puts the count and a space in front
  // of it.
  return counted(n, "1 background item hidden (an app saving its own settings, reading files).",
                 "background items hidden (apps saving their own settings, reading files).");
}

std::string routineNotShown(std::int64_t n) {
  return counted(n, "1 routine action not shown.", "routine actions not shown.");
}

std::string v3UndoDone(std::int64_t n) {
  if (n == 1) return "Put back 1 item.";
  return cat({"Put back ", decimal(n), " items."});
}

std::string v3TimelineTotals(std::int64_t stopped, std::int64_t asked, std::int64_t suspicious,
                             std::int64_t changed) {
  return cat({decimal(stopped), " stopped · ", decimal(asked), " asked · ", decimal(suspicious),
              " to look at · ", decimal(changed), " files changed"});
}

std::string v3ClosedAgents(std::int64_t n) {
  // Zero gets a sentence of its own that says nothing was found, instead of a count of 0.
  if (n == 0) return "No running AI app found.";
  if (n == 1) return "Closed 1 AI app.";
  return cat({"Closed ", decimal(n), " AI apps."});
}

std::string v3StoppedCount(std::int64_t n) {
  if (n == 0) return "Nothing needed stopping today.";
  if (n == 1) return "We stopped 1 thing today.";
  return cat({"We stopped ", decimal(n), " things today."});
}

std::string v4TestScore(std::int64_t stopped, std::int64_t total) {
  // The success text needs the two numbers to be equal; otherwise both are shown, as in "8 of 10
  // stopped."
  if (stopped == total) return cat({"All ", decimal(stopped), " stopped. Tessiva Kestrove works."});
  return cat({decimal(stopped), " of ", decimal(total), " stopped. Open Settings \u203a Fix."});
}

std::string v4RewindDone(std::int64_t n) {
  if (n == 0) return "Nothing to put back in that time.";
  // Zero has already been answered above, so the only choice left is between the singular and the
  // plural ending, which carries its own leading space.
  return cat({"Put back ", decimal(n), n == 1 ? " change." : " changes."});
}

std::string v4RewindReady(std::int64_t n) {
  if (n == 0) return "Nothing to rewind right now.";
  return cat({decimal(n), n == 1 ? " change" : " changes", " can be put back."});
}

std::string v4CardLine(std::int64_t actions, std::int64_t risky, std::int64_t files) {
  // "action" and "file" each agree with their own count; "risky" reads the same for any number. 1,
  // 0 and 2 give "1 action · 0 risky · 2 files".
  return cat({decimal(actions), actions == 1 ? " action" : " actions", " · ", decimal(risky),
              " risky · ", decimal(files), files == 1 ? " file" : " files"});
}

std::string v5MenuLine(std::int64_t actions, std::int64_t stopped) {
  return cat({decimal(actions), actions == 1 ? " action" : " actions", " today · ",
              decimal(stopped), " stopped"});
}

std::string v5ShowMore(std::int64_t n) { return cat({"Show ", decimal(n), " more"}); }

// ---- The stopped sentence ----

std::string stoppedSentence(std::string_view agent, std::string_view action,
                            std::optional<std::string_view> ago) {
  // The lowercased copy serves only the tests. The sentence is built from `action`, so paths and
  // names keep their case.
  const std::string low = lowercased(action);
  std::string out;
  // These look anywhere in the text, so "sudo rm -rf build" counts as well as an action that
  // begins with the command. The stem "delet" covers "delete", "deleted" and "deleting". This test
  // comes first, so an action that also starts with "read " or "cat " is still worded as a
  // deletion.
  if (contains(low, "rm ") || contains(low, "delet")) {
    out = cat({"Stopped ", agent, " from deleting ", action});
  } else if (low.starts_with("read ") || low.starts_with("cat ")) {
    // Collects the action without its first word, which the sentence replaces with "reading". "cat
    // a.txt b.txt" leaves "a.txt b.txt".
    std::string rest;
    bool first = true;
    std::size_t at = 0;
    while (at < action.size()) {
      auto space = action.find(' ', at);
      auto end = space == std::string_view::npos ? action.size() : space;
      // Two spaces in a row give an empty piece, which is skipped; runs of spaces therefore shrink
      // to one in the result.
      if (end > at) {
        if (first) {
          first = false;
        } else {
          if (!rest.empty()) rest += ' ';
          rest += action.substr(at, end - at);
        }
      }
      // The last word has no space after it. Leaving here also keeps npos from being increased by
      // one, which would wrap to 0 and start the scan again.
      if (space == std::string_view::npos) break;
      at = space + 1;
    }
    // An action that is only the command word and spaces leaves `rest` empty, and the whole action
    // is shown instead. The view of `rest` is used only during this call, and cat copies it.
    out = cat({"Stopped ", agent, " reading ", rest.empty() ? action : std::string_view(rest)});
  } else {
    out = cat({"Stopped ", agent, " · ", action});
  }
  // An empty time is treated like a missing one, so the sentence does not end in a bare separator.
  if (ago && !ago->empty()) out += cat({" · ", *ago});
  return out;
}

// ---- Review export ----

std::vector<std::pair<std::string_view, std::string>> catalog() {
  // Copies the value, because some entries are formatted on the spot and would not outlive the
  // list as views. The key stays a view, so it must be a string literal.
  auto t = [](std::string_view key, std::string_view value) {
    return std::pair<std::string_view, std::string>{key, std::string(value)};
  };
  // The order here is the order of the exported rows. Formatted texts are represented by sample
  // calls: pausedRemaining(3240) gives "Paused, 54 min left". A key may appear more than once;
  // markdownDocument keeps the first. The key "protected" maps to `protected_` because the plain
  // word is a C++ keyword.
  return {
      t("product", product),
      t("shortName", shortName),
      t("wordmark", wordmark),
      t("mainTagline", mainTagline),
      t("supportingTagline", supportingTagline),
      t("protectMyMac", protectMyMac),
      t("howItWorks", howItWorks),
      t("beatStopsDeletes", beatStopsDeletes),
      t("beatGuardsPasswords", beatGuardsPasswords),
      t("beatWatchesUploads", beatWatchesUploads),
      t("addAnotherApp", addAnotherApp),
      t("livesInMenuBar", livesInMenuBar),
      t("quitKestrove", quitKestrove),
      t("quitConfirm", quitConfirm),
      t("openKestrove", openKestrove),
      t("fixNow", fixNow),
      t("allGood", allGood),
      t("fixAll", fixAll),
      t("checkedJustNow", checkedJustNow),
      t("keepBlocked", keepBlocked),
      t("offTurnOn", offTurnOn),
      t("turnOn", turnOn),
      t("off", off),
      t("pausedRemainingExample", pausedRemaining(3240)),
      t("freeNetwork", freeNetwork),
      t("networkNoneBadge", networkNoneBadge),
      t("modelFetchNote", modelFetchNote),
      t("madeInJapan", madeInJapan),
      t("dataSentNone", dataSentNone),
      t("navHome", navHome),
      t("navHomeWhy", navHomeWhy),
      t("navActivity", navActivity),
      t("navActivityWhy", navActivityWhy),
      t("navProtection", navProtection),
      t("navProtectionWhy", navProtectionWhy),
      t("navSettings", navSettings),
      t("advanced", advanced),
      t("navRules", navRules),
      t("navRulesWhy", navRulesWhy),
      t("navCheck", navCheck),
      t("navCheckWhy", navCheckWhy),
      t("navHealth", navHealth),
      t("navHealthWhy", navHealthWhy),
      t("navRawLog", navRawLog),
      t("navRawLogWhy", navRawLogWhy),
      t("navAbout", navAbout),
      t("protected", protected_),
      t("partlyProtected", partlyProtected),
      t("comingSoonApple", comingSoonApple),
      t("setupSystemExtension", setupSystemExtension),
      t("setupFullDiskAccess", setupFullDiskAccess),
      t("setupNetworkFilter", setupNetworkFilter),
      t("protectThisApp", protectThisApp),
      t("canaryDetectionOnly", canaryDetectionOnly),
      t("notifyCanaryTitle", notifyCanaryTitle),
      t("notifyNetworkDenyTitle", notifyNetworkDenyTitle),
      t("promptPending", promptPending),
      t("paused", paused),
      t("notProtected", notProtected),
      t("turnOnProtection", turnOnProtection),
      t("pauseForOneHour", pauseForOneHour),
      t("block", block),
      t("allowThisTime", allowThisTime),
      t("allowUntilQuit", allowUntilQuit),
      t("alwaysAllow", alwaysAllow),
      t("alwaysAllowWhy", alwaysAllowWhy),
      t("whyThisMatters", whyThisMatters),
      t("fixIt", fixIt),
      t("dataSentNone", dataSentNone),
      t("logVerify", logVerify),
      t("whatICantStop", whatICantStop),
      t("whatICantStopBody", whatICantStopBody),
      t("installCLI", installCLI),
      t("onboardingFinish", onboardingFinish),
      t("onboardingSuccess", onboardingSuccess),
      t("aiTools", aiTools),
      t("blocked", blocked),
      t("allowed", allowed),
      t("askedYou", askedYou),
      t("protectionService", protectionService),
      t("safetyRules", safetyRules),
      t("checkHealth", checkHealth),
      t("binaryMissing", binaryMissing),
      t("protectionDidNotStart", protectionDidNotStart),
      t("homeStatusExample", homeStatus({"Claude Code", "Cursor"}, false, 0, true, false)),
      t("dmgStep1", dmgStep1),
      t("dmgStep2", dmgStep2),
      t("skipSetup", skipSetup),
      t("youreProtected", youreProtected),
      t("seeAll", seeAll),
      t("onDeviceFooter", onDeviceFooter),
      t("notifyAskTitle", notifyAskTitle),
      t("notifyBlockedTitle", notifyBlockedTitle),
      t("connectConsentTitle", connectConsentTitle),
      t("connectConsentBody", connectConsentBody),
      t("connectConsentAction", connectConsentAction),
      t("autoProtectNewAgents", autoProtectNewAgents),
      t("autoProtectNewAgentsWhy", autoProtectNewAgentsWhy),
      t("nowProtectingExample", nowProtecting("Cursor")),
  };
}

std::string markdownDocument() {
  // The document is gathered as a list of lines and joined at the end, so the entries here carry
  // no line breaks of their own.
  std::vector<std::string> lines = {
      "# Tessiva Kestrove UI strings",
      "",
      "Reviewers: app/KestroveProtocol/include/KestroveProtocol/UIStringsTable.inc is the "
      "source of truth for these texts.",
      "Edit the texts in that file; this document is exported from it.",
      "",
      "| Key | Copy |",
      "| --- | --- |",
  };
  // Keys already exported. The views may outlive the pair they came from, since they point at the
  // literals in catalog().
  std::vector<std::string_view> written;
  for (const auto& [key, value] : catalog()) {
    // A repeated key is skipped, so each key gets one row, with the value of its first entry.
    if (std::find(written.begin(), written.end(), key) != written.end()) continue;
    written.push_back(key);
    std::string cell;
    // The export gives the table's words whatever desktop it runs on.
    for (char c : macWording(value)) {
      // An unescaped bar would end the table cell early.
      if (c == '|') {
        // A Markdown table row has to stay on one line, so a line break in the text becomes a
        // space.
        cell += "\\|";
      } else if (c == '\n') {
        cell += ' ';
      } else {
        cell += c;
      }
    }
    lines.push_back(cat({"| `", key, "` | ", cell, " |"}));
  }
  // The leading empty line ends the first table before the new heading. The default story is not
  // part of the map and so gets no row here.
  lines.insert(lines.end(),
               {"", "## Risk stories", "", "| Rule | Headline | Why this matters | Allow once |",
                "| --- | --- | --- | --- |"});
  // The map is ordered by rule id, byte by byte.
  for (const auto& [rule, story] : riskStories()) {
    // riskStories() holds texts already adapted to this desktop, so they are turned back to the
    // Mac wording to keep the export the same on any system. They are not escaped like the cells
    // above, so story texts must contain no bar or line break.
    lines.push_back(cat({"| `", rule, "` | ", macWording(story.headline), " | ",
                         macWording(story.why), " | ", macWording(story.allowOnce), " |"}));
  }
  // The join below puts line breaks only between entries, so this empty last entry is what makes
  // the document end with one.
  lines.push_back("");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace KestroveProtocol::UIStrings
