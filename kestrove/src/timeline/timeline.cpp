/*
 * Gathers what AI apps did from the audit log, the undo store and the recorder's and tracker's
 * observations, groups it into sessions of events, and writes the result as JSON. `timeline`
 * drives it in a fixed order: audit entries first, since the actions collected there later hide
 * tracked commands already shown, then the observations joined by `merged_observations`, then a
 * finishing pass that words the events and settles their buttons. Sessions live in one map while
 * they fill and leave it as a list, newest first. Without HOME the observation and button stages
 * are skipped, and the audit part stands alone.
 */
#include "timeline/timeline.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "activity/alerts.hpp"
#include "activity/rules.hpp"
#include "activity/undo.hpp"
#include "common/desktop_words.hpp"
#include "focus/focus.hpp"
#include "hooks/shell_action.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/reader.hpp"
#include "kestrove_core/engine/engine.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/model/session.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/text/case.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/visible.hpp"
#include "kestrove_core/time/rfc3339.hpp"
#include "kestrove_platform/file_flags.hpp"
#include "ml/guess.hpp"
#include "plain/plain.hpp"
#include "recorder/log.hpp"
#include "recorder/places.hpp"
#include "tracker/status.hpp"
#include "undo/stamp.hpp"
#include "undo/store.hpp"

namespace kestrove::dashboard {
namespace json = kestrove_core::json;
namespace paths = kestrove_core::paths;
using json::Json;
namespace {

// An absent value becomes an explicit null, so a key written through this is present in the object
// either way.
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The float's shortest decimal text, carried as the double it names, so the writer prints
// 0.8 rather than the float's exact binary value.
Json float_or_null(const std::optional<float>& f) {
  // JSON has no form for NaN or infinity, so these go out as null, like an absent value.
  if (!f || !std::isfinite(*f)) return nullptr;
  // Widening 0.8f directly would give about 0.800000012; going through the text "0.8" gives the
  // double nearest to 0.8.
  return std::strtod(fmt::format("{}", *f).c_str(), nullptr);
}

std::int64_t now_unix() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A clock set before 1970 reads as 0.
  return secs < 0 ? 0 : secs;
}

// The first `n` Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  // `i` counts bytes while `count` counts characters: for "aéb" and n = 2 the cut falls at byte 3,
  // after both bytes of "é".
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    // The first byte is stepped over unconditionally, so the loop advances even on malformed text;
    // the continuation bytes (10xxxxxx) that follow belong to the same character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

// A non-object, a missing key and a value that is not a string all give "", so log content of an
// unexpected shape does not throw here. Callers cannot tell absent from empty.
std::string member(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The request an audit entry's action names, when it is a network request or an MCP tool call.
std::optional<plain::Request> request_of(const Json& action) {
  const std::string kind = member(action, "kind");
  if (kind == "network")
    return plain::Request{false, member(action, "url"), member(action, "host"), "", ""};
  if (kind == "mcp_tool_call")
    return plain::Request{true, "", "", member(action, "server"), member(action, "tool")};
  return std::nullopt;
}

// Reads the whole text as a decimal number with an optional sign. A lone sign, a space or any
// other character gives nothing rather than the part read so far.
std::optional<std::int64_t> read_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // At most 18 digits keeps the value below 10^18, which fits a signed 64-bit integer, so the loop
  // needs no overflow check.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// True at the end of the text or where a byte does not continue a UTF-8 character, so a slice cut
// here splits no character.
bool boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Reads the half-open range [from, to) as a number. Callers pass `from` below `to`, so checking
// `to` against the size bounds both and `substr` cannot throw.
std::optional<std::int64_t> field(std::string_view s, std::size_t from, std::size_t to) {
  if (to > s.size() || !boundary(s, from) || !boundary(s, to)) return std::nullopt;
  return read_int(s.substr(from, to - from));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps month lengths regular from March on.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives (-1 - 399) / 400 = -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  // Day of the year counted from 1 March as 0. For 1 January, `mp` is 10 and the result is (1530 +
  // 2) / 5 + 1 - 1 = 306.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years. Check with 1970-01-01: y = 1969, era = 4, yoe =
  // 369, doe = 134685 + 92 - 3 + 306 = 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The change stored with the item wins. Without one, a path that was absent when saved counts as
// added and anything else as modified, so a deletion shows up only when it was stored as such.
std::string change_of(const undo::Item& item) {
  if (item.change) return std::string(undo::name(*item.change));
  return item.state == undo::State::Absent ? "added" : "modified";
}

// Recounts from the items, replacing earlier totals. An item whose change is none of the three
// words is counted nowhere.
void count(Event& e) {
  e.added = e.modified = e.deleted = 0;
  for (const auto& t : e.items) {
    if (t.change == "added")
      ++e.added;
    else if (t.change == "deleted")
      ++e.deleted;
    else if (t.change == "modified")
      ++e.modified;
  }
}

using SessionMap = std::map<std::pair<std::string, std::string>, Session>;

// Finds or creates the session for this pair. The agent is part of the key, so two agents that
// report the same session id stay apart. References into a std::map survive later insertions.
Session& session_for(SessionMap& map, const std::string& session, const std::string& agent,
                     std::int64_t unix) {
  auto [it, fresh] = map.try_emplace({session, agent});
  if (fresh) {
    it->second.session = session;
    it->second.agent = agent;
    // Both ends start at the first event's time; otherwise the min and max in `add_event` would
    // compare against a time no event had.
    it->second.first_unix = it->second.last_unix = unix;
  }
  return it->second;
}

// Events need not arrive in time order, so both ends of the range are widened. The times are read
// before `e` is moved from.
void add_event(Session& s, Event e) {
  s.first_unix = std::min(s.first_unix, e.unix);
  s.last_unix = std::max(s.last_unix, e.unix);
  s.events.push_back(std::move(e));
}

std::string normalise(std::string_view text) { return kestrove::activity::norm(text); }

// Compares whole path components, so /a/bc does not lie under /a/b as a plain string prefix would
// have it. A path counts as lying under itself.
bool path_starts_with(std::string_view path, std::string_view base) {
  auto p = paths::split(path);
  auto b = paths::split(base);
  // The size check must come before `std::equal`, which reads as many parts of `p` as `b` has.
  if (p.absolute != b.absolute || p.parts.size() < b.parts.size()) return false;
  return std::equal(b.parts.begin(), b.parts.end(), p.parts.begin());
}

// Gap between two times in either order, for comparing with a window in seconds. The subtraction
// is unsigned because signed overflow is undefined.
std::int64_t distance(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::int64_t>(static_cast<std::uint64_t>(a) -
                                           static_cast<std::uint64_t>(b))
               : static_cast<std::int64_t>(static_cast<std::uint64_t>(b) -
                                           static_cast<std::uint64_t>(a));
}

// Tells whether the folder, or any word of the command taken as a path, lies in a private place.
// With full disk access, or without a home folder to judge by, the answer is false.
bool touches_private_with(const std::string& folder, const std::string& command,
                          const std::optional<std::string>& home_env, bool fda) {
  if (!home_env || home_env->empty() || fda) return false;
  const std::string& e = *home_env;
  if (recorder::is_private(e, folder)) return true;
  for (auto word : kestrove_core::text::split_ascii_white_space(command)) {
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    // With home /home/u and folder /work, the word '~/x' in quotes becomes /home/u/x, /etc/y stays
    // as it is, and z becomes /work/z.
    std::string resolved;
    if (word.starts_with("~/"))
      resolved = paths::join(e, word.substr(2));
    else if (word.starts_with("/"))
      resolved = std::string(word);
    else
      resolved = paths::join(folder, word);
    if (recorder::is_private(e, resolved)) return true;
  }
  return false;
}

// An empty HOME counts as unset, so callers need to test just for a missing value.
std::optional<std::string> home_env() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == '\0') return std::nullopt;
  return std::string(h);
}

// What the observed stage needs across records.
struct Observing {
  // Serves as the working directory for the commands being judged.
  std::string home;
  // Empty when the policy did not load or the engine could not be built; `would_be` then makes no
  // remark and the observations are still listed.
  std::optional<kestrove_core::engine::Engine> engine;
  std::optional<bool> fda;  // asked once, when a command first needs it
};

// Puts an observed command to the policy and words the answer as a remark. Nothing is returned
// when the policy would allow it, so an ordinary command stays unremarked.
std::optional<std::string> would_be(Observing& o, const std::string& command) {
  if (!o.engine) return std::nullopt;
  auto env = home_env();
  if (env && !o.fda) o.fda = recorder::full_disk_access(*env);
  // This test precedes the evaluation, so a command that touches a private place gets no remark
  // unless full disk access is held.
  if (touches_private_with(o.home, command, env, o.fda.value_or(false))) return std::nullopt;
  namespace model = kestrove_core::model;
  model::action::Action action;
  action.context.agent = model::context::AgentKind::Shim;
  action.context.session_id = "recorder";
  action.context.cwd = o.home;
  action.context.autonomous = false;
  action.kind = kestrove::hook::shell_action(command, o.home);
  auto d = o.engine->evaluate(action, action.context);
  std::string rule = d.rule_id.value_or("");
  // A decision from a rule whose id starts with "parse" gives no remark, whatever its outcome.
  if (rule.starts_with("parse")) return std::nullopt;
  switch (d.outcome) {
    case model::decision::Outcome::Ask:
      return "Would ask first: " + rule;
    case model::decision::Outcome::Deny:
      return "Would be stopped: " + rule;
    default:
      return std::nullopt;
  }
}

// Rounded percentage of a probability, as the sentences show it.
std::uint64_t percent(float p) {
  float v = std::round(p * 100.0f);
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, also
  // ends up as 0 along with negative values.
  if (!(v > 0.0f)) return 0;
  // The cap comes before the cast because converting a float that the integer type cannot hold is
  // undefined.
  return v >= 4294967295.0f ? 4294967295u : static_cast<std::uint64_t>(v);
}

// What the button decisions compare against, read once per timeline so that the events in it are
// judged by the same state.
struct ButtonContext {
  std::string home;
  std::vector<activity::Watch> watches;
  // Command keys as `activity::command_key` makes them, not raw command text.
  std::set<std::string> blocked;
  // Paths, compared through `in_locked`.
  std::set<std::string> locked;
  // Ids of events, for those undone without an entry in the undo store.
  std::set<std::string> undone;
};

// Scans with `same_path` instead of using the set's own lookup, which would compare the strings
// byte for byte.
bool in_locked(const ButtonContext& b, const std::string& p) {
  return std::any_of(b.locked.begin(), b.locked.end(),
                     [&](const std::string& l) { return paths::same_path(l, p); });
}

// A flag that cannot be read counts as not set.
bool immutable(const std::string& p) {
  auto flag = kestrove_platform::user_immutable(p);
  return flag && *flag;
}

// Second half of the finishing pass. It expects `plain`, `suspicious` and `undone` to be filled
// already, feeds them to `focus::focus`, and replaces the wording, target and place with the
// answer before working out the lock, block, watch and undo states.
void finish(Event& e, const std::string& agent, const ButtonContext& b) {
  const std::string& h = b.home;
  std::string name = plain::app_name(agent);
  // A probability outranks the plain `uncertain` mark: 0.8 gives "Name (80% sure)", and without a
  // number the suffix is "(probably)".
  if (e.probability)
    name = fmt::format("{} ({}% sure)", name, percent(*e.probability));
  else if (e.uncertain)
    name += " (probably)";

  focus::FocusInput in;
  in.folder = e.place;
  in.home = h;
  in.app = name;
  in.kind = e.kind;
  in.decision = e.decision;
  in.summary = e.summary;
  in.items = e.items;
  in.plain = e.plain;
  in.suspicious = e.suspicious.has_value();
  in.has_approver = e.approver.has_value();
  in.matched_part = e.matched_part;
  if (e.request) {
    in.request = e.request->mcp ? e.request->server + " \u00b7 " + e.request->tool
                                : plain::request_host(*e.request);
  }
  focus::Focus d = focus::focus(in);
  e.place.reset();

  // Looks for changed settings just where the app is known for certain and no earlier remark would
  // be overwritten.
  if (!e.suspicious && e.kind == "changed" && e.exact) {
    // `name` may carry a certainty suffix by now, so the ownership test gets the bare app name.
    std::string n = plain::app_name(agent);
    for (const auto& item : e.items) {
      // An app changing its own files is not worth a remark.
      if (focus::belongs_to(h, n, item.path)) continue;
      if (auto s = focus::setting(h, item.path)) {
        e.suspicious = "Changed a setting: " + *s;
        // The reason is written here because the step in `timeline` that derives it from
        // `suspicious` ran before this remark existed.
        e.plain_why = fmt::format("{}: {}. If you didn't ask for this, take a look.",
                                  common::for_desktop("It changed a setting on your Mac"), *s);
        break;
      }
    }
  }
  e.plain = d.text;
  e.target = d.target;
  e.place = d.place;
  // A change not pinned to an app for certain goes to the background, which also keeps it out of
  // `counts_as_action`.
  e.background = d.background || (e.kind == "changed" && !e.exact);

  if (!d.path || d.path->empty()) {
    e.locked = e.can_lock = false;
    e.path.reset();
  } else {
    const std::string& p = *d.path;
    // Gates the file system calls below: where `may_look` says no, neither the immutable flag nor
    // `stat` is asked for this path.
    bool looks = recorder::may_look(h, p);
    e.locked = in_locked(b, p) || (looks && immutable(p));
    if (looks) {
      struct stat st {};
      // Locking is offered for regular files. A path already locked keeps the button even if it is
      // a folder or is gone, so that the lock can be taken off again.
      e.can_lock = (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) || e.locked;
    } else {
      // With no look allowed, the path of a change or an action is taken as lockable, while for a
      // command that ran the button appears just when the path is already locked.
      e.can_lock = e.kind == "ran" ? e.locked : true;
    }
    e.path = paths::display(p);
  }

  e.can_block = e.blocked = false;
  if (d.command) {
    std::string k = activity::command_key(*d.command);
    // An empty key means the command has nothing a block rule could match on.
    e.can_block = !k.empty();
    e.blocked = b.blocked.count(k) > 0;
  }
  e.command = d.command;

  // An event is watched through its touched items, its focus path or its command, so all three are
  // handed over.
  std::vector<std::string> watched_paths;
  for (const auto& item : e.items) watched_paths.push_back(item.path);
  if (d.path && !d.path->empty()) watched_paths.push_back(*d.path);
  e.watched = activity::is_watched(b.watches, watched_paths, e.command);

  // Events with an undo id got `undone` from the undo store earlier; this covers those that have
  // just an id of their own.
  if (!e.undo_id && e.id) e.undone = b.undone.count(*e.id) > 0;

  // Remembered before the loop below may fill `undo_id`, so the note at the end can tell a saved
  // copy from an undo offered without one.
  bool had_undo = e.undo_id.has_value();
  e.can_undo = e.undo_id && !e.undone;
  // An added file has no old version to restore, so undo can be offered without a saved copy,
  // under the event's own id. One qualifying item is enough.
  if (e.kind == "changed" && e.id && !e.undo_id && !e.undone) {
    for (const auto& item : e.items) {
      if (item.change != "added") continue;
      // Where looking is not allowed the item qualifies unchecked. Otherwise it must still exist
      // and must not be known as immutable; `lstat` lets a symbolic link count even when its
      // target is gone.
      bool qualifies = !recorder::may_look(h, item.path);
      if (!qualifies) {
        struct stat st {};
        if (::lstat(item.path.c_str(), &st) == 0) {
          auto flag = kestrove_platform::user_immutable(item.path);
          qualifies = !flag || !*flag;
        }
      }
      if (qualifies) {
        e.can_undo = true;
        e.undo_id = e.id;
        break;
      }
    }
  }
  // An event that both added and modified files can carry this note and an undo button together:
  // the button covers the added file, the note the lost versions.
  if (e.kind == "changed" && !had_undo && !e.undone &&
      std::any_of(e.items.begin(), e.items.end(),
                  [](const recorder::Touched& t) { return t.change != "added"; })) {
    e.undo_note = "Tessiva Kestrove has no copy of the old version (this folder isn't backed up).";
  }
}

}  // namespace

// Working fields such as `request`, `matched_part` and `nothing_changed` serve the wording and are
// not written out.
Json to_json(const Event& e) {
  Json items = Json::array();
  for (const auto& t : e.items) {
    Json item = Json::object();
    item["path"] = paths::display(t.path);
    item["path_shown"] = kestrove_core::text::visible(paths::display(t.path));
    item["change"] = t.change;
    items.push_back(std::move(item));
  }
  Json o = Json::object();
  o["ts"] = e.ts;
  o["unix"] = e.unix;
  o["kind"] = e.kind;
  o["decision"] = e.decision;
  o["rule"] = text_or_null(e.rule);
  o["summary"] = e.summary;
  // The action as a person may safely read it (the page shows it as text).
  o["summary_shown"] = kestrove_core::text::visible(e.summary);
  o["approver"] = text_or_null(e.approver);
  o["undo_id"] = text_or_null(e.undo_id);
  o["undone"] = e.undone;
  o["added"] = e.added;
  o["modified"] = e.modified;
  o["deleted"] = e.deleted;
  o["suspicious"] = text_or_null(e.suspicious);
  o["uncertain"] = e.uncertain;
  o["plain"] = e.plain;
  o["plain_why"] = text_or_null(e.plain_why);
  o["exact"] = e.exact;
  o["probability"] = float_or_null(e.probability);
  o["candidates"] = e.candidates;
  o["id"] = text_or_null(e.id);
  o["target"] = text_or_null(e.target);
  o["place"] = text_or_null(e.place);
  o["path"] = text_or_null(e.path);
  o["command"] = text_or_null(e.command);
  o["background"] = e.background;
  // Derived at writing time from `kind` and `background`, so it is right only after `finish` has
  // settled `background`.
  o["counted"] = counts_as_action(e);
  o["watched"] = e.watched;
  o["locked"] = e.locked;
  o["blocked"] = e.blocked;
  o["can_undo"] = e.can_undo;
  o["undo_note"] = text_or_null(e.undo_note);
  o["can_lock"] = e.can_lock;
  o["can_block"] = e.can_block;
  o["items"] = std::move(items);
  o["evidence"] = text_or_null(e.evidence);
  return o;
}

Json to_json(const Session& s) {
  Json events = Json::array();
  for (const auto& e : s.events) events.push_back(to_json(e));
  Json o = Json::object();
  o["session"] = s.session;
  o["agent"] = s.agent;
  o["app"] = s.app;
  o["first_unix"] = s.first_unix;
  o["last_unix"] = s.last_unix;
  o["allowed"] = s.allowed;
  o["asked"] = s.asked;
  o["blocked"] = s.blocked;
  o["events"] = std::move(events);
  return o;
}

Json to_json(const Timeline& t) {
  Json sessions = Json::array();
  for (const auto& s : t.sessions) sessions.push_back(to_json(s));
  Json o = Json::object();
  o["generated_unix"] = t.generated_unix;
  o["allowed"] = t.allowed;
  o["asked"] = t.asked;
  o["blocked"] = t.blocked;
  o["suspicious"] = t.suspicious;
  o["added"] = t.added;
  o["modified"] = t.modified;
  o["deleted"] = t.deleted;
  o["skipped"] = t.skipped;
  // Present only when it says something, so the form an intact log gives is unchanged.
  if (!t.unread_files.empty()) {
    Json files = Json::array();
    for (const auto& f : t.unread_files) files.push_back(paths::display(f));
    o["unread_files"] = std::move(files);
  }
  o["sessions"] = std::move(sessions);
  return o;
}

std::string pretty(const Timeline& timeline) { return json::to_pretty(to_json(timeline)); }

// An audited action counts even in the background; anything observed counts only in the
// foreground.
bool counts_as_action(const Event& event) { return event.kind == "action" || !event.background; }

// The three answers are not exclusive. An allowed action with an approver counts as both asked and
// allowed, a denied one as asked and blocked, so the totals can exceed the number of events. An
// entry still at "ask" counts as asked alone.
ActionCount count_of(const Event& event) {
  ActionCount c;
  if (event.kind != "action") return c;
  c.blocked = event.decision == "deny";
  c.asked = event.decision == "ask" || event.approver.has_value();
  c.allowed = !c.blocked && event.decision != "ask";
  return c;
}

// Turns a time stamp into Unix seconds, dropping fractions. Text that is too short or has an
// unreadable date or time field gives 0.
std::int64_t parse_ts(std::string_view ts) {
  if (ts.size() < 19) return 0;
  auto y = field(ts, 0, 4), mo = field(ts, 5, 7), d = field(ts, 8, 10), h = field(ts, 11, 13),
       mi = field(ts, 14, 16), s = field(ts, 17, 19);
  if (!y || !mo || !d || !h || !mi || !s) return 0;
  std::int64_t out = days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
  std::size_t i = 19;
  while (i < ts.size() && ((ts[i] >= '0' && ts[i] <= '9') || ts[i] == '.')) ++i;
  // "Z" or no suffix leaves the time as UTC, and an offset part that cannot be read counts as 0.
  if (i < ts.size() && (ts[i] == '+' || ts[i] == '-')) {
    bool plus = ts[i] == '+';
    std::int64_t oh = field(ts, i + 1, i + 3).value_or(0);
    std::int64_t om = field(ts, i + 4, i + 6).value_or(0);
    std::int64_t offset = oh * 3600 + om * 60;
    // Local time ahead of UTC must be moved back: 1970-01-01T01:00:00+01:00 reads as 3600, and
    // subtracting 3600 gives 0.
    out = plus ? out - offset : out + offset;
  }
  return out;
}

// Returns one remark at most. Five or more deletions outrank a secret file, and among secret files
// the first in the list is named.
std::optional<std::string> risky_change(const std::vector<undo::Item>& items) {
  auto deleted = std::count_if(items.begin(), items.end(), [](const undo::Item& i) {
    return i.change == undo::Change::Deleted;
  });
  if (deleted >= 5) return fmt::format("Deleted {} items at once", deleted);
  for (const auto& item : items) {
    auto name_view = paths::file_name(item.path);
    if (!name_view) continue;
    // Lower-cased so that Server.PEM matches like server.pem.
    std::string name = kestrove_core::text::to_lower(paths::display(*name_view));
    // .env.local is a secret while .env.example, a template by convention, is not.
    bool secret = name == ".env" || (name.starts_with(".env.") && !name.ends_with(".example")) ||
                  name.ends_with(".pem") || name.ends_with(".key") || name.starts_with("id_rsa") ||
                  name.starts_with("id_ed25519") || name.find("credentials") != std::string::npos;
    if (secret) return "Touched a secret file: " + name;
  }
  return std::nullopt;
}

// The text is also compared with undo entries' summaries and with tracked commands, so a change in
// wording here would stop those from pairing up. A kind without a case of its own is shown by its
// name.
std::string action_summary(const Json& action) {
  if (!action.is_object()) return "";
  auto it = action.find("kind");
  if (it == action.end() || !it->is_string()) return "";
  std::string kind = it->get<std::string>();
  if (kind == "shell") return member(action, "raw");
  if (kind == "file_read") return "read " + member(action, "path");
  if (kind == "file_write") return "write " + member(action, "path");
  if (kind == "file_delete") return "delete " + member(action, "path");
  if (kind == "network") return "connect " + member(action, "url") + member(action, "host");
  if (kind == "mcp_tool_call") {
    return member(action, "server") + " \u00b7 " + member(action, "tool");
  }
  return kind;
}

// One-off form of the check: it reads HOME and asks for full disk access anew at each call, where
// the timeline keeps the answer in `Observing`.
bool touches_private(const std::string& home, const std::string& folder,
                     const std::string& command) {
  (void)home;
  auto env = home_env();
  bool fda = env && recorder::full_disk_access(*env);
  return touches_private_with(folder, command, env, fda);
}

// Joins the recorder's list `r` and the tracker's list `t` so that something both saw appears
// once. Recorder records are the base and tracker records are added at the end, so the result is
// not in time order; the caller sorts. The steps depend on their order.
std::vector<recorder::Observed> merged_observations(std::vector<recorder::Observed> r,
                                                    std::vector<recorder::Observed> t,
                                                    bool tracker_running,
                                                    const std::vector<ActionSeen>& actions) {
  // B4: commands are the tracker's to report once it is about.
  if (tracker_running || !t.empty()) {
    std::erase_if(r, [](const recorder::Observed& o) { return o.kind == "ran"; });
  }
  // B5: pair the changes both saw.
  std::vector<bool> used(t.size(), false);
  // Each recorder change takes the first free tracker change that fits, and `used` keeps that one
  // from pairing again or being added later.
  for (auto& rec : r) {
    if (rec.kind != "changed" || !rec.folder) continue;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto& tr = t[i];
      if (used[i] || tr.kind != "changed" || distance(rec.unix, tr.unix) > 30 || !tr.folder)
        continue;
      // A side that lists no items has nothing to disagree with, so time and folder decide alone.
      bool common = rec.items.empty() || tr.items.empty();
      for (std::size_t a = 0; !common && a < rec.items.size(); ++a)
        for (std::size_t b = 0; !common && b < tr.items.size(); ++b)
          common = paths::same_path(rec.items[a].path, tr.items[b].path);
      if (!common) continue;
      // Either folder may contain the other, since the two sources can report the same change at
      // different depths.
      if (!path_starts_with(*tr.folder, *rec.folder) && !path_starts_with(*rec.folder, *tr.folder))
        continue;
      used[i] = true;
      // The tracker's attribution replaces the recorder's when it is exact or the recorder had no
      // app to name. Otherwise the recorder's app stays, and the pair still becomes one record.
      // Items and undo id remain the recorder's in both cases.
      if (tr.exact || rec.app == "Unknown app") {
        rec.app = tr.app;
        rec.exact = tr.exact;
        rec.uncertain = !tr.exact;
        rec.probability = tr.probability;
      }
      break;
    }
  }
  // B6: the change list.
  struct Change {
    std::string app;
    std::int64_t unix;
    std::vector<std::string> paths;
  };
  std::vector<Change> changes;
  auto add_changes = [&](const std::vector<recorder::Observed>& list) {
    for (const auto& o : list) {
      if (o.kind != "changed") continue;
      Change c{o.app, o.unix, {}};
      for (const auto& item : o.items) c.paths.push_back(item.path);
      changes.push_back(std::move(c));
    }
  };
  // Collected after pairing, so corrected app names are used, and before the unsure changes are
  // erased, so a command can still be recognised by a change that is about to go.
  add_changes(t);
  add_changes(r);
  // B7: unsure changes go when the tracker knows better.
  if (tracker_running) {
    std::erase_if(r, [](const recorder::Observed& o) {
      return o.kind == "changed" && !o.exact && o.uncertain;
    });
  }
  // B8: the tracker's own records, less commands already shown.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (used[i]) continue;
    const auto& tr = t[i];
    if (tr.kind == "ran") {
      auto command_words = kestrove_core::text::split_ascii_white_space(tr.summary);
      // A command is already told by a change of the same app within 30 seconds if it contains the
      // path or has the bare file name as a word: "rm notes.txt" is hidden by a change to
      // /work/notes.txt.
      bool shown = std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
        if (c.app != tr.app || distance(c.unix, tr.unix) > 30) return false;
        return std::any_of(c.paths.begin(), c.paths.end(), [&](const std::string& p) {
          if (tr.summary.find(paths::display(p)) != std::string::npos) return true;
          auto name = paths::file_name(p);
          return name && std::find(command_words.begin(), command_words.end(), *name) !=
                             command_words.end();
        });
      });
      if (!shown) {
        std::string mine = normalise(tr.summary);
        // Second test, against audited actions of the same app within 5 seconds. Containment
        // either way is enough, because audit summaries are cut to 240 characters and may hold
        // just the start of the command.
        shown = std::any_of(actions.begin(), actions.end(), [&](const ActionSeen& a) {
          if (a.app != tr.app || distance(a.unix, tr.unix) > 5) return false;
          std::string theirs = normalise(a.summary);
          // An empty text is contained in any other and would hide the command.
          if (mine.empty() || theirs.empty()) return false;
          return mine.find(theirs) != std::string::npos || theirs.find(mine) != std::string::npos;
        });
      }
      if (shown) continue;
    }
    r.push_back(tr);
  }
  return r;
}

// Fails only when the audit folder cannot be determined or its log cannot be read. `limit` applies
// separately to the audit log, the recorder's log and the tracker's activity, so the result can
// hold more events than that.
tl::expected<Timeline, std::string> timeline(std::size_t limit) {
  Timeline out;
  SessionMap sessions;
  std::vector<ActionSeen> actions;

  // A1: the audit log.
  auto folder = kestrove_audit::paths::PlatformPaths::from_env().directory();
  if (!folder) return tl::unexpected(folder.error().message());
  std::vector<kestrove_audit::entry::AuditEntry> audit;
  struct stat st {};
  // A folder that does not exist yet is an empty log, not an error.
  if (::stat(folder->c_str(), &st) == 0) {
    // One damaged line (a torn write after a crash, a full disk) must not empty every view;
    // `log verify` is where damage fails.
    auto read = kestrove_audit::reader::read_newest_entries(*folder, limit);
    if (!read) return tl::unexpected(read.error().message());
    audit = std::move(read->entries);
    out.skipped = read->skipped;
    for (const auto& file : read->unread) out.unread_files.push_back(file.string());
  }
  // A2: the undo entries, newest first.
  std::vector<undo::Entry> undo_entries;
  if (auto store = undo::store_dir()) undo_entries = undo::entries(*store);

  // A3 to A6.
  namespace model = kestrove_core::model;
  for (const auto& entry : audit) {
    // The person's own checks and demonstrations are not an AI app's doing: left out here,
    // every view built on the timeline (page, insights, links, phone) counts the same.
    if (model::session::is_internal(entry.session)) continue;
    Event e;
    std::string agent(model::context::name(entry.agent));
    e.decision = std::string(model::decision::name(entry.decision));
    e.unix = parse_ts(entry.ts);
    e.summary = first_chars(action_summary(entry.action), 240);
    e.request = request_of(entry.action);
    // Kept for `merged_observations`, which uses it to drop tracked commands that the audit log
    // already reports.
    actions.push_back({plain::app_name(agent), e.summary, e.unix});
    // "policy" marks an answer no person gave, so it must not show up as an approver or count as
    // asked.
    if (entry.approver && !entry.approver->empty() && *entry.approver != "policy") {
      e.approver = entry.approver;
    }
    const undo::Entry* match = nullptr;
    // Finds the undo entry saved for an allowed action by session, agent, summary and a time
    // within 5 seconds. With entries newest first, the newest match wins.
    if (e.decision == "allow" && !undo_entries.empty()) {
      // Both summaries are cut to the same 200 characters, so a longer one on either side does not
      // prevent a match.
      std::string mine = first_chars(e.summary, 200);
      for (const auto& u : undo_entries) {
        if (u.session != entry.session || u.agent != agent || distance(u.unix, e.unix) > 5)
          continue;
        std::string theirs = first_chars(u.summary, 200);
        if (!theirs.empty() && theirs == mine) {
          match = &u;
          break;
        }
      }
    }
    if (match) {
      e.undo_id = match->id;
      e.undone = match->undone_unix.has_value();
      // The entry was saved before the action ran, and the action may never have run (the
      // agent stopped, or the person said no in the agent): a path still as it was saved was
      // not changed. An entry with no changed path holds nothing to undo.
      for (const auto& item : match->items) {
        // After an undo the paths are back as they were saved and would look untouched, so an
        // undone entry keeps all its items.
        if (e.undone || !undo::untouched(item)) e.items.push_back({item.path, change_of(item)});
      }
      if (e.items.empty() && !e.undone) {
        e.undo_id.reset();
        e.nothing_changed = true;
        // Clearing the match also keeps the remark below from warning about changes that did not
        // happen.
        match = nullptr;
      }
      count(e);
    }
    // A denied ask was the person's (or the waiting time's) answer, not a rule's stop.
    if (e.decision == "ask")
      e.suspicious = "Needed your answer";
    else if (e.decision == "deny" && !e.approver)
      e.suspicious = "Stopped by " + entry.rule_id.value_or("a rule");
    else if (e.approver)
      e.suspicious = "You were asked";
    else if (match)
      e.suspicious = risky_change(match->items);
    e.ts = entry.ts;
    e.kind = "action";
    e.rule = entry.rule_id;
    e.matched_part = entry.matched_part;
    e.exact = true;

    Session& s = session_for(sessions, entry.session, agent, e.unix);
    // Raises the session's counter and the timeline's together, so the totals equal the sum over
    // the sessions.
    auto bump = [&](std::uint64_t Session::*sf, std::uint64_t Timeline::*tf) {
      ++(s.*sf);
      ++(out.*tf);
    };
    // Counted before `e` is moved into the session.
    const ActionCount counted = count_of(e);
    if (counted.allowed) bump(&Session::allowed, &Timeline::allowed);
    if (counted.asked) bump(&Session::asked, &Timeline::asked);
    if (counted.blocked) bump(&Session::blocked, &Timeline::blocked);
    add_event(s, std::move(e));
  }

  // B: what the recorder and the tracker saw.
  auto home = home_env();
  if (home) {
    const std::string& h = *home;
    Observing observing{h, std::nullopt, std::nullopt};
    auto policy = kestrove_core::policy::loader::load(
        kestrove_core::policy::loader::Paths::make(h, std::nullopt));
    if (policy) {
      auto engine = kestrove_core::engine::Engine::create(
          std::move(*policy), kestrove_core::paths::PathContext::from_env(h));
      if (engine) observing.engine.emplace(std::move(*engine));
    }
    auto recorded = recorder::read_log(h, limit);
    auto tracked = tracker::read_activity(h, limit);
    auto guesses = guess::read(h);
    // Guesses are applied before merging, since the merge compares app names and copies app and
    // probability onto paired records.
    for (auto& t : tracked) {
      if (!t.id) continue;
      if (auto it = guesses.find(*t.id); it != guesses.end()) {
        t.app = it->second.app;
        t.probability = it->second.probability;
      }
    }
    auto merged = merged_observations(std::move(recorded), std::move(tracked),
                                      tracker::is_running(h), actions);
    for (auto& o : merged) {
      const undo::Entry* u = nullptr;
      if (o.undo_id) {
        for (const auto& entry : undo_entries) {
          if (entry.id == *o.undo_id) {
            u = &entry;
            break;
          }
        }
      }
      Event e;
      // The record's own flag comes first. A change is then judged by its undo entry, or by its
      // count of deletions when that gives no remark; a command is put to the policy.
      if (o.flag)
        e.suspicious = o.flag;
      else if (o.kind != "ran") {
        if (u) e.suspicious = risky_change(u->items);
        if (!e.suspicious && o.deleted >= 5)
          e.suspicious = fmt::format("Deleted {} items at once", o.deleted);
      } else {
        e.suspicious = would_be(observing, o.summary);
      }
      e.unix = o.unix;
      // The recorder's log keeps whole seconds only; the time stamp says the same moment.
      e.ts = kestrove_core::time::format_utc(
          kestrove_core::time::TimePoint(std::chrono::seconds(o.unix)),
          kestrove_core::time::Fraction::Seconds);
      e.kind = o.kind;
      e.summary = o.summary;
      e.candidates = o.candidates;
      e.items = o.items;
      e.undo_id = o.undo_id;
      e.id = o.id;
      e.evidence = o.evidence;
      e.probability = o.probability;
      e.added = o.added;
      e.modified = o.modified;
      e.deleted = o.deleted;
      e.uncertain = o.uncertain;
      e.exact = o.exact;
      // Not a policy decision: nothing was allowed or stopped, the event was merely observed.
      e.decision = "seen";
      if (o.folder) e.place = paths::display(*o.folder);
      e.undone = u && u->undone_unix.has_value();
      // Observed events form one session per app, and the prefix keeps these apart from the
      // sessions of the audit log.
      Session& s = session_for(sessions, "recorder:" + o.app, o.app, e.unix);
      add_event(s, std::move(e));
    }
  }

  // F1 to F5: the finishing pass.
  std::optional<ButtonContext> buttons;
  if (home) {
    buttons = ButtonContext{*home, activity::watches(*home),
                            activity::rule_descriptions(*home, activity::kBlockIdPrefix,
                                                        activity::kBlockDescriptionPrefix),
                            activity::rule_descriptions(*home, activity::kLockIdPrefix,
                                                        activity::kLockDescriptionPrefix),
                            activity::undone(*home)};
  }
  for (auto& [key, s] : sessions) {
    // The stable sort keeps events of the same second in the order they were added.
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const Event& a, const Event& b) { return a.unix > b.unix; });
    s.app = plain::app_name(s.agent);
    for (auto& e : s.events) {
      plain::Event pe;
      pe.kind = e.kind;
      pe.decision = e.decision;
      if (e.rule) pe.rule = *e.rule;
      pe.summary = e.summary;
      if (e.approver) pe.approver = *e.approver;
      pe.added = e.added;
      pe.modified = e.modified;
      pe.deleted = e.deleted;
      pe.uncertain = e.uncertain;
      pe.probability = e.probability;
      pe.request = e.request;
      pe.nothing_changed = e.nothing_changed;
      // Must run before `finish`, which passes this sentence on to `focus::focus` and overwrites
      // it with the result.
      e.plain = plain::sentence(s.agent, pe);
      e.plain_why = e.suspicious ? plain::why(*e.suspicious) : std::nullopt;
    }
    if (buttons)
      for (auto& e : s.events) finish(e, s.agent, *buttons);
    // Totals are taken after `finish`, which can add a remark of its own for a changed setting.
    for (const auto& e : s.events) {
      if (e.suspicious) ++out.suspicious;
      out.added += e.added;
      out.modified += e.modified;
      out.deleted += e.deleted;
    }
    // Moves the session out of the map, which is not read again after this loop.
    out.sessions.push_back(std::move(s));
  }
  std::stable_sort(out.sessions.begin(), out.sessions.end(),
                   [](const Session& a, const Session& b) { return a.last_unix > b.last_unix; });
  out.generated_unix = now_unix();
  return out;
}

}  // namespace kestrove::dashboard
