/*
 * Turns one chat message into at most one worded reply and carries out the command in it. handle
 * takes the text and the sender from the environment, and reply drops structured messages, refuses
 * anyone but the paired owner, and then picks a helper by the number of words and the words
 * themselves. The helpers put failures into the reply text instead of returning errors. Stop and
 * resume work through a flag file whose presence status_text reports, and the undo commands read
 * the same store, so an id shown in the list can be sent back in a later message.
 */
#include "talk/handle.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "activity/undo.hpp"
#include "common/desktop_words.hpp"
#include "hooks/hook.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/case.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/text/visible.hpp"
#include "recorder/config.hpp"
#include "share/share_links.hpp"
#include "talk/alerts.hpp"
#include "talk/talk.hpp"
#include "tunnel/tunnel.hpp"
#include "undo/restore.hpp"
#include "undo/stamp.hpp"
#include "undo/store.hpp"

namespace kestrove::talk {

namespace fs = std::filesystem;

namespace {

// Status and activity read the timeline with the same limit, so the day's figures are counted from
// what comes back under it.
constexpr std::size_t kTimelineLimit = 2000;

constexpr const char* kHelp =
    "Tessiva Kestrove commands:\n"
    "• status: is protection on, today's numbers\n"
    "• activity: the last things your AI apps did\n"
    "• undo: what can be put back · undo <id> · undo last\n"
    "• stop / resume: block every AI app's next step, or let them go on\n"
    "• link: a 1-hour read-only link to the full timeline\n"
    "• alerts on / alerts off\n"
    "Risky steps also arrive here for Allow / Deny (Face ID).";
constexpr const char* kUnknown = "Sorry, I don't know that one. Send 'help'.";
constexpr const char* kNoUndo = "Undo is not available.";
constexpr const char* kNothingToUndo = "Nothing to undo right now.";

// Unset and text that is not UTF-8 both count as empty.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  // A sender that is not UTF-8 thus becomes empty, and reply refuses it as not the owner. From the
  // owner, such a message text becomes an empty message and gets the help text.
  if (!value || !kestrove_core::text::is_utf8(value)) return {};
  return value;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Actions that never ran changed nothing, and are not offered.
bool eligible(const undo::Entry& e) { return !e.undone_unix && !e.undoes && !undo::never_ran(e); }

// Accepts "last" in any mix of ASCII case, because reply hands over the second word as it was
// typed. The length test comes first and keeps the index within both strings.
bool is_last(std::string_view id) {
  if (id.size() != 4) return false;
  constexpr std::string_view last = "last";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = id[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != last[i]) return false;
  }
  return true;
}

std::string alerts_reply(const std::string& home, bool on) {
  if (auto ok = set_alerts(home, on); !ok) return "Could not change alerts: " + ok.error().full();
  return on ? "Alerts are on. I'll message you when I stop something."
            : "Alerts are off. Allow / Deny requests still come here.";
}

}  // namespace

std::vector<std::pair<std::string, dashboard::Event>> day_events(
    const dashboard::Timeline& timeline, std::int64_t earliest) {
  std::vector<std::pair<std::string, dashboard::Event>> out;
  // The result runs session by session, so times can jump back where one session ends and the next
  // begins. A caller that needs order by time has to sort, as activity_text does.
  for (const auto& session : timeline.sessions) {
    for (const auto& e : session.events) {
      if (e.unix >= earliest) out.emplace_back(session.agent, e);
    }
  }
  return out;
}

std::string status_text(const std::string& home) {
  std::string text;
  auto flag = hook::stop_flag_path();
  std::error_code ec;
  // With an error code passed in, a failed look-up does not throw and reads as "not stopped". The
  // file's content plays no part.
  if (flag && fs::exists(*flag, ec)) {
    text = "Tessiva Kestrove is on. AI apps are STOPPED (send 'resume' to let them go on).";
  } else {
    text = "Tessiva Kestrove is on and watching your AI apps.";
  }
  text += '\n';
  auto built = dashboard::timeline(kTimelineLimit);
  // An unreadable log costs only the figures: the protection line above and the alerts line below
  // are still sent.
  if (!built) {
    text += "Could not read the activity log: " + built.error();
  } else {
    std::uint64_t allowed = 0, asked = 0, stopped = 0, look = 0, files = 0;
    // The window is 86400 seconds, 24 hours back from now, not the calendar day. One event can add
    // to several figures: an action with decision "ask" that is suspicious, with 2 files added and
    // 1 deleted, adds 1 to asked, 1 to look and 3 to files. Events of another kind skip the three
    // decision counts but still add to the last two.
    for (const auto& [agent, e] : day_events(*built, undo::unix_now() - 86400)) {
      if (e.kind == "action") {
        if (e.decision == "allow") ++allowed;
        if (e.decision == "ask") ++asked;
        if (e.decision == "deny") ++stopped;
      }
      if (e.suspicious) ++look;
      files += e.added + e.modified + e.deleted;
    }
    text += "Last 24 h: " + std::to_string(allowed) + " allowed · " + std::to_string(asked) +
            " asked · " + std::to_string(stopped) + " stopped · " + std::to_string(look) +
            " to look at · " + std::to_string(files) + " files changed";
  }
  text += "\nPhone alerts: ";
  text += alerts_on(home) ? "on" : "off";
  text += '.';
  return text;
}

std::string activity_text() {
  auto built = dashboard::timeline(kTimelineLimit);
  if (!built) return "Could not read the activity log.";
  auto events = day_events(*built, 0);
  if (events.empty()) return "Nothing yet. When an AI app works in your folders it shows up here.";
  // Newest first across all sessions. The sort is stable, so events of the same second keep their
  // timeline order and the reply does not vary between calls on the same log.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.second.unix > b.second.unix; });
  std::string text = "Latest:";
  const std::size_t n = std::min<std::size_t>(events.size(), 10);
  for (std::size_t i = 0; i < n; ++i) {
    text += '\n';
    text += event_line(events[i].first, alert_event(events[i].second));
  }
  return text;
}

std::string undo_list_text() {
  auto store = undo::store_dir();
  if (!store) return kNoUndo;
  std::string lines;
  int count = 0;
  for (const auto& e : undo::entries(*store)) {
    if (!eligible(e)) continue;
    // The test uses the count before it is raised: six eligible entries pass with 0 to 5, and the
    // seventh ends the loop. Entries skipped above do not use up a place.
    if (count++ == 6) break;
    lines += "\n• " + e.id + " · " + e.agent + ": " + kestrove_core::text::visible(e.summary, 70) +
             " (" + ago(e.unix) + ")";
  }
  if (lines.empty()) return kNothingToUndo;
  return "Can be put back (send 'undo <id>'):" + lines;
}

std::string undo_text(const std::string& given) {
  auto store = undo::store_dir();
  if (!store) return kNoUndo;
  std::string id = given;
  // "last" is turned into a real id before anything else, so the choice between the two kinds of
  // undo below sees that id and not the word. It takes the first eligible entry in store order,
  // the same one that undo_list_text puts on its first line.
  if (is_last(id)) {
    auto all = undo::entries(*store);
    auto newest = std::find_if(all.begin(), all.end(), eligible);
    if (newest == all.end()) return kNothingToUndo;
    id = newest->id;
  }
  // The first letter decides the way back: ids starting with 't' go to activity::undo, which
  // reports files moved to the Trash, and the others are restored from the store. The id must not
  // be empty here; reply passes a word split at white space, which has at least one character.
  if (id.front() == 't') {
    auto home = undo::home_dir();
    if (!home) return "Could not undo " + id + ": HOME is not set";
    auto report = activity::undo(*home, id);
    if (!report) return "Could not undo " + id + ": " + report.error().full();
    std::string text =
        "Done. Moved " + std::to_string(report->trashed.size()) + " file(s) to the Trash.";
    if (report->note) text += " " + *report->note;
    return text;
  }
  // A missing home folder does not stop this kind of undo; restore then gets an empty list of
  // watched folders.
  auto home = undo::home_dir();
  auto restored = undo::restore(*store, id, false, {},
                                home ? recorder::watched_now(*home) : std::vector<std::string>{});
  if (!restored) return "Could not undo " + id + ": " + restored.error().message();
  std::string text;
  for (const std::string& said : restored->cut_short) text += said + "\n";
  // Skipped items change the opening words, but the counts of what was done are still given. With
  // 3 restored, 1 removed and 1 skipped it reads "Not all undone. Put back 3 and removed 1
  // item(s). 1 could not be restored:", followed by a line with the path and the reason.
  text += (restored->skipped.empty() ? "Done. Put back " : "Not all undone. Put back ") +
          std::to_string(restored->restored.size()) + " and removed " +
          std::to_string(restored->removed.size()) + " item(s).";
  if (!restored->skipped.empty()) {
    text += " " + std::to_string(restored->skipped.size()) + " could not be restored:";
    for (const auto& [path, reason] : restored->skipped) {
      text += "\n• " + kestrove_core::paths::display(path) + ": " + reason;
    }
  }
  // The restore can itself be undone under this id; when it is empty, no such offer is made.
  if (!restored->redo_id.empty()) text += "\nChanged your mind? undo " + restored->redo_id;
  return text;
}

std::string stop_text(bool stop) {
  auto flag = hook::stop_flag_path();
  if (!flag) return "Could not find Tessiva Kestrove's folder.";
  std::error_code ec;
  if (stop) {
    // A parent folder that already exists is not an error, so stopping works the first time and
    // again later. A repeated stop simply rewrites the flag.
    fs::create_directories(fs::path(*flag).parent_path(), ec);
    if (ec) return "Could not change it: " + ec.message();
    std::ofstream out(*flag, std::ios::binary | std::ios::trunc);
    out << "stopped from Tessiva Talk " << undo::unix_now() << "\n";
    // Closed before the test because the short text may still sit in the buffer: a full disk may
    // show up only when it is flushed. Testing earlier could report a stop that was not written.
    out.close();
    if (!out) return "Could not change it: cannot write " + *flag;
    return "Stopped. Every AI app's next step is blocked until you send 'resume'.";
  }
  // The name itself is examined without following a link, so a link that points nowhere is still
  // found and removed. When nothing is there, the reply is "Resumed" all the same, so resuming
  // twice does no harm.
  if (fs::exists(fs::symlink_status(*flag, ec))) {
    fs::remove(*flag, ec);
    if (ec) return "Could not change it: " + ec.message();
  }
  return "Resumed. AI apps can go on (risky steps still ask you).";
}

std::string link_text(const std::string& home) {
  auto link = kestrove::dashboard::create_link(home);
  if (!link) return "Could not make a link: " + link.error();
  std::string reply = "Read-only timeline, valid 1 hour (don't forward it):\n" + *link;
  // The link is sent even when the tunnel is not set up; the note then says what is needed before
  // it opens.
  if (!kestrove::tunnel::is_set_up(home)) {
    reply += "\nNote: the link opens once ";
    reply += kestrove::tunnel::public_host();
    reply += common::for_desktop(" is set up on the Mac (kestrove tunnel setup).");
  }
  return reply;
}

std::optional<std::string> reply(const std::string& home, const std::string& text,
                                 const std::string& from_user) {
  const std::string_view trimmed = kestrove_core::text::trim(text);
  // Comes before the owner check, so a structured message gets silence from everyone, not the
  // refusal.
  if (trimmed.substr(0, 3) == R"({"$)") return std::nullopt;
  // An empty sender or an empty owner names nobody, so the two never match.
  // Without a home folder the talk folder cannot be named, so nobody is paired.
  auto record = home.empty() ? std::nullopt : paired(home);
  if (!record || record->owner.empty() || from_user.empty() || record->owner != from_user) {
    return kOwnerOnlyText;
  }
  const std::string lower = kestrove_core::text::to_lower(trimmed);
  const auto words = kestrove_core::text::split_white_space(lower);
  // White space alone leaves no words, and the owner gets the help text for it.
  if (words.empty()) return kHelp;
  if (words.size() == 1) {
    const std::string_view w = words[0];
    if (one_of(w, {"?", "hi", "help", "hello"})) return kHelp;
    if (one_of(w, {"s", "status"})) return status_text(home);
    if (one_of(w, {"log", "today", "events", "activity"})) return activity_text();
    if (w == "undo") return undo_list_text();
    if (w == "stop") return stop_text(true);
    if (one_of(w, {"go", "start", "resume"})) return stop_text(false);
    if (w == "link") return link_text(home);
    return kUnknown;
  }
  // Commands match by their exact word count, so "alerts on please" is unknown. The command word
  // is compared in lower case while the id is taken from the typed text: "UNDO aB3" calls
  // undo_text with "aB3".
  if (words.size() == 2) {
    if (words[0] == "undo") {
      // The id keeps the case it was typed in.
      const auto original = kestrove_core::text::split_white_space(trimmed);
      if (original.size() == 2) return undo_text(std::string(original[1]));
    }
    if (words[0] == "alerts" && words[1] == "on") return alerts_reply(home, true);
    if (words[0] == "alerts" && words[1] == "off") return alerts_reply(home, false);
  }
  return kUnknown;
}

void handle(const std::string& home) {
  auto text = reply(home, env_text("TALK_TEXT"), env_text("TALK_FROM_USER"));
  if (text) std::printf("%s\n", text->c_str());
  std::fflush(stdout);
}

}  // namespace kestrove::talk
