/*
 * Turns the recorder's JSON document into nested records (timeline, sessions, events, items) and
 * back, and flattens them into rows sorted by time. Reading enters at decode or parse and descends
 * through the fromJson functions, where one bad member fails the whole document. Writing mirrors
 * this through toJson and leaves unset optional members out. A caller that wants internal sessions
 * hidden has to drop them before asking for rows, because rows walks whatever sessions are left.
 */
#include "KestroveProtocol/RecorderTimeline.hpp"

#include <algorithm>

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveProtocol/V3Feed.hpp"

namespace KestroveProtocol {

namespace {

// Runs the reads of one record in order and keeps the first failure. Each `take` call reads
// one member; once a read failed, later calls do nothing.
class RecordReader {
 public:
  // The object check is the first status, so for a value that is not an object no member is looked
  // up and the reported error concerns the value itself.
  RecordReader(const Json& object, std::string_view typeName)
      : object_(object), status_(requireObject(object, typeName)) {}

  template <typename T, typename Reader>
  void required(std::string_view key, T& out, Reader&& reader) {
    if (!status_) return;
    auto r = readRequired(object_, key, reader);
    if (!r) {
      status_ = tl::unexpected(std::move(r.error()));
      return;
    }
    // Reached only on success, so a failed member keeps its default in `out` and finish then
    // withholds the partly filled record.
    out = std::move(*r);
  }

  template <typename T, typename Reader>
  void optional(std::string_view key, std::optional<T>& out, Reader&& reader) {
    if (!status_) return;
    auto r = readOptional(object_, key, reader);
    if (!r) {
      status_ = tl::unexpected(std::move(r.error()));
      return;
    }
    out = std::move(*r);
  }

  // Call it once, after the last read: it moves the kept error out of the status. Until then a
  // failure is silent, so a fromJson that skipped it would hand out a partly filled record.
  template <typename T>
  Read<T> finish(T value) {
    if (!status_) return tl::unexpected(std::move(status_.error()));
    return value;
  }

 private:
  // Held by reference, so the JSON value must outlive the reader. Here each reader is a local of a
  // fromJson call whose argument outlasts it.
  const Json& object_;
  Read<void> status_;
};

// Has the shape that required and optional expect of a reader, which is how the levels nest: the
// timeline reads sessions, sessions read events and events read items through it.
template <typename T>
Read<std::vector<T>> readRecords(const Json& value) {
  return readList(value, [](const Json& v) { return T::fromJson(v); });
}

// An unset member is left out, not written as null. Both forms read back as unset, so the record
// survives a round trip even though a null in the source text does not.
template <typename T>
void putOptional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

template <typename T>
Json listJson(const std::vector<T>& records) {
  // Must start as an array: a default Json is null, and with no records it would be written as
  // null instead of [].
  Json list = Json::array();
  for (const auto& r : records) list.push_back(r.toJson());
  return list;
}

}  // namespace

// Any word other than the two tested here gives "changed", an empty or unknown one included, since
// fromJson takes any string for `change`.
std::string_view RecorderItem::plainChange() const {
  if (change == "added") return "created";
  if (change == "deleted") return "deleted";
  return "changed";
}

Read<RecorderItem> RecorderItem::fromJson(const Json& value) {
  RecorderItem item;
  RecordReader r(value, "RecorderItem");
  r.required("path", item.path, readString);
  r.required("change", item.change, readString);
  return r.finish(std::move(item));
}

Json RecorderItem::toJson() const { return Json{{"path", path}, {"change", change}}; }

// Falls back only when `plain` is unset; a set but empty text is returned as it is. The reference
// points into this event and lasts no longer than it does.
const std::string& RecorderEvent::sentence() const { return plain ? *plain : summary; }

// Cuts the sentence around the first occurrence of the target, so the three parts joined give the
// sentence again. With "moved a.md into a.md.bak" and target "a.md", find gives 6 and the parts
// are "moved ", "a.md" and " into a.md.bak".
RecorderEvent::Parts RecorderEvent::parts() const {
  const std::string& text = sentence();
  // find reports an empty target at 0, which would push the whole sentence into the last part, so
  // that case is ruled out first.
  if (!target || target->empty()) return {text, "", ""};
  auto at = text.find(*target);
  if (at == std::string::npos) return {text, "", ""};
  return {text.substr(0, at), *target, text.substr(at + target->size())};
}

// The order of the reads shows only when several members are bad: the first failure in this order
// is the one reported. An optional member may be missing or null, but a wrong type in it still
// fails the event.
Read<RecorderEvent> RecorderEvent::fromJson(const Json& value) {
  RecorderEvent e;
  RecordReader r(value, "RecorderEvent");
  r.required("ts", e.ts, readString);
  r.required("unix", e.unix, readInt64);
  r.required("kind", e.kind, readString);
  r.required("decision", e.decision, readString);
  r.optional("rule", e.rule, readString);
  r.required("summary", e.summary, readString);
  r.optional("approver", e.approver, readString);
  r.optional("undo_id", e.undoId, readString);
  r.required("undone", e.undone, readBool);
  r.required("added", e.added, readInt64);
  r.required("modified", e.modified, readInt64);
  r.required("deleted", e.deleted, readInt64);
  r.optional("suspicious", e.suspicious, readString);
  r.required("uncertain", e.uncertain, readBool);
  r.optional("plain", e.plain, readString);
  r.optional("plain_why", e.plainWhy, readString);
  r.optional("exact", e.exact, readBool);
  r.optional("probability", e.probability, readDouble);
  r.optional("target", e.target, readString);
  r.optional("place", e.place, readString);
  r.optional("path", e.path, readString);
  r.optional("command", e.command, readString);
  r.optional("background", e.background, readBool);
  r.optional("counted", e.counted, readBool);
  r.optional("watched", e.watched, readBool);
  r.optional("locked", e.locked, readBool);
  r.optional("blocked", e.blocked, readBool);
  r.optional("can_undo", e.canUndo, readBool);
  r.optional("undo_note", e.undoNote, readString);
  r.optional("can_lock", e.canLock, readBool);
  r.optional("can_block", e.canBlock, readBool);
  r.optional("items", e.items, readRecords<RecorderItem>);
  r.optional("evidence", e.evidence, readString);
  return r.finish(std::move(e));
}

Json RecorderEvent::toJson() const {
  Json out = Json::object();
  out["ts"] = ts;
  out["unix"] = unix;
  out["kind"] = kind;
  out["decision"] = decision;
  putOptional(out, "rule", rule);
  out["summary"] = summary;
  putOptional(out, "approver", approver);
  putOptional(out, "undo_id", undoId);
  out["undone"] = undone;
  out["added"] = added;
  out["modified"] = modified;
  out["deleted"] = deleted;
  putOptional(out, "suspicious", suspicious);
  out["uncertain"] = uncertain;
  putOptional(out, "plain", plain);
  putOptional(out, "plain_why", plainWhy);
  putOptional(out, "exact", exact);
  putOptional(out, "probability", probability);
  putOptional(out, "target", target);
  putOptional(out, "place", place);
  putOptional(out, "path", path);
  putOptional(out, "command", command);
  putOptional(out, "background", background);
  putOptional(out, "counted", counted);
  putOptional(out, "watched", watched);
  putOptional(out, "locked", locked);
  putOptional(out, "blocked", blocked);
  putOptional(out, "can_undo", canUndo);
  putOptional(out, "undo_note", undoNote);
  putOptional(out, "can_lock", canLock);
  putOptional(out, "can_block", canBlock);
  // A set but empty list is written as [], which keeps it distinct from an unset one after reading
  // back.
  if (items) out["items"] = listJson(*items);
  putOptional(out, "evidence", evidence);
  return out;
}

Read<RecorderSession> RecorderSession::fromJson(const Json& value) {
  RecorderSession s;
  RecordReader r(value, "RecorderSession");
  r.required("session", s.session, readString);
  r.required("agent", s.agent, readString);
  r.optional("app", s.app, readString);
  r.required("first_unix", s.firstUnix, readInt64);
  r.required("last_unix", s.lastUnix, readInt64);
  r.required("events", s.events, readRecords<RecorderEvent>);
  return r.finish(std::move(s));
}

Json RecorderSession::toJson() const {
  Json out = Json::object();
  out["session"] = session;
  out["agent"] = agent;
  putOptional(out, "app", app);
  out["first_unix"] = firstUnix;
  out["last_unix"] = lastUnix;
  out["events"] = listJson(events);
  return out;
}

Read<RecorderTimeline> RecorderTimeline::fromJson(const Json& value) {
  RecorderTimeline t;
  RecordReader r(value, "RecorderTimeline");
  r.required("generated_unix", t.generatedUnix, readInt64);
  r.required("allowed", t.allowed, readInt64);
  r.required("asked", t.asked, readInt64);
  r.required("blocked", t.blocked, readInt64);
  r.required("suspicious", t.suspicious, readInt64);
  r.required("added", t.added, readInt64);
  r.required("modified", t.modified, readInt64);
  r.required("deleted", t.deleted, readInt64);
  // Older programs did not count the damaged audit lines they left out.
  std::optional<std::int64_t> skipped;
  // Goes through a local optional so that a missing or null count becomes 0, while a wrong type
  // still fails the document.
  r.optional("skipped", skipped, readInt64);
  t.skipped = skipped.value_or(0);
  r.required("sessions", t.sessions, readRecords<RecorderSession>);
  return r.finish(std::move(t));
}

Json RecorderTimeline::toJson() const {
  Json out = Json::object();
  out["generated_unix"] = generatedUnix;
  out["allowed"] = allowed;
  out["asked"] = asked;
  out["blocked"] = blocked;
  out["suspicious"] = suspicious;
  out["added"] = added;
  out["modified"] = modified;
  out["deleted"] = deleted;
  out["skipped"] = skipped;
  out["sessions"] = listJson(sessions);
  return out;
}

Read<RecorderTimeline> RecorderTimeline::decode(std::string_view text) {
  return ProtocolJSON::decode<RecorderTimeline>(text);
}

// For callers that need no reason: the decoding error is dropped and only the lack of a value
// remains.
std::optional<RecorderTimeline> RecorderTimeline::parse(std::string_view text) {
  auto t = decode(text);
  if (!t) return std::nullopt;
  return std::move(*t);
}

// One shared default value, built on first use and kept until the program ends, so callers may
// hold on to the reference.
const RecorderTimeline& RecorderTimeline::empty() {
  static const RecorderTimeline value{};
  return value;
}

// Changes only the session list; the totals read with the document stay as they were.
void RecorderTimeline::dropInternalSessions() {
  std::erase_if(sessions,
                [](const RecorderSession& s) { return V3Feed::internalSession(s.session); });
}

std::vector<RecorderRow> RecorderTimeline::rows() const {
  std::vector<RecorderRow> out;
  for (const auto& s : sessions) {
    // A set but empty app still wins over the agent, so a label can be empty.
    const std::string& label = s.app ? *s.app : s.agent;
    for (std::size_t i = 0; i < s.events.size(); ++i) {
      // The index is the position within the session, taken before sorting, so it still leads back
      // to the event in `events` afterwards.
      out.push_back(RecorderRow{label, s.session, static_cast<std::int64_t>(i), s.events[i]});
    }
  }
  // Newest first. Rows were gathered session by session, and the stable sort keeps that order for
  // equal times, which a plain sort would leave open.
  std::stable_sort(out.begin(), out.end(), [](const RecorderRow& a, const RecorderRow& b) {
    return a.event.unix > b.event.unix;
  });
  return out;
}

}  // namespace KestroveProtocol
