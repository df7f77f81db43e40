// Timeline records: the dashboard document parses whole or not at all; rows, filters and the
// short texts of a row.

#include "KestroveProtocol/RecorderTimeline.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KestroveProtocol/RecorderRow.hpp"

namespace KestroveProtocol {
namespace {

// The path is built from a macro holding the source directory, so the tests do not depend on the
// working directory. If the file cannot be opened the result is an empty text, which then fails
// the first parse.
std::string fixtureText() {
  std::ifstream in(std::string(KESTROVE_SOURCE_DIR) +
                   "/app/KestroveProtocol/testdata/timeline.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Unlike RecorderTimeline::parse, Json::parse throws on malformed text, so a broken fixture ends
// the test with an exception.
Json fixtureJson() { return Json::parse(fixtureText()); }

// Goes through text instead of calling fromJson on the value, so edited documents take the same
// path as a real one, the text parser included.
std::optional<RecorderTimeline> parseJson(const Json& doc) {
  return RecorderTimeline::parse(doc.dump(2));
}

TEST(RecorderTimelineTest, TheDashboardDocumentParses) {
  auto t = RecorderTimeline::parse(fixtureText());
  // Has to be an ASSERT: the lines below dereference the optional, and the size checks further
  // down guard their indexing in the same way.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->generatedUnix, 1765800000);
  EXPECT_EQ(t->deleted, 1);
  ASSERT_EQ(t->sessions.size(), 2u);
  const auto& s = t->sessions[0];
  EXPECT_EQ(s.app, "Claude Code");
  ASSERT_EQ(s.events.size(), 3u);
  const auto& e = s.events[0];
  EXPECT_EQ(e.kind, "changed");
  EXPECT_EQ(e.undoId, "u-41");
  EXPECT_EQ(e.canUndo, true);
  EXPECT_FALSE(e.rule);  // null reads as none
  ASSERT_TRUE(e.items);
  EXPECT_EQ(e.items->at(1), (RecorderItem{"/Users/me/Documents/todo.md", "added"}));
  // Exact comparison of doubles works here because the JSON text and the literal both round to the
  // same nearest double.
  EXPECT_EQ(t->sessions[1].events[0].probability, 0.72);
  EXPECT_EQ(t->sessions[1].events[0].suspicious, "changed a settings file of another app");

  // What the reader keeps, the writer gives back, and reading that gives the same timeline.
  EXPECT_EQ(RecorderTimeline::fromJson(t->toJson()), *t);
}

// One wrong member anywhere costs the whole document.
TEST(RecorderTimelineTest, OneWrongTypeAnywhereGivesNone) {
  // One edit to the fixture, located by a JSON pointer. With `remove` set the member is erased and
  // `value` is not used.
  struct Case {
    const char* pointer;
    Json value;
    bool remove;
  };
  // The edits cover each level from the timeline down to an item, for required and optional
  // members alike. Nothing is converted to fit: a number in quotes, 1.5 for a count and 0 for a
  // boolean all fail, and so does 9.3e19, which is beyond the 64-bit limit of about 9.22e18.
  const Case cases[] = {
      {"/generated_unix", "1765800000", false},
      {"/deleted", 1.5, false},
      {"/sessions", Json::object(), false},
      {"/sessions/0/agent", nullptr, false},
      {"/sessions/0/first_unix", nullptr, true},
      {"/sessions/1/app", 7, false},
      {"/sessions/0/events/0/uncertain", nullptr, true},
      {"/sessions/0/events/0/undone", 0, false},
      {"/sessions/0/events/1/unix", 9.3e18 * 10, false},
      {"/sessions/0/events/1/probability", "high", false},
      {"/sessions/0/events/2/watched", "yes", false},
      {"/sessions/1/events/0/items/1/change", nullptr, true},
      {"/sessions/1/events/0/items/0", "a.json", false},
      {"/sessions/1/events/1/evidence", false, false},
  };
  const Json base = fixtureJson();
  // The unedited fixture must parse, otherwise the failures below would prove nothing about the
  // single edit.
  ASSERT_TRUE(parseJson(base));
  for (const auto& c : cases) {
    Json doc = base;
    Json::json_pointer p(c.pointer);
    if (c.remove) {
      // A pointer cannot erase its own target, so the parent object is looked up and the last part
      // of the pointer is erased from it as a key.
      doc[p.parent_pointer()].erase(p.back());
    } else {
      doc[p] = c.value;
    }
    EXPECT_FALSE(parseJson(doc)) << c.pointer;
  }
  // Failures at the top level: no text, the wrong kind of value, an object lacking required
  // members, and text that is not JSON.
  for (const char* text : {"", "[]", "null", "{\"generated_unix\": 1}", "not json"}) {
    EXPECT_FALSE(RecorderTimeline::parse(text)) << text;
  }
}

// For an optional member, null and a missing key both read as unset, and unknown keys are passed
// over at the top level and inside an event.
TEST(RecorderTimelineTest, OptionalMembersAndExtraKeys) {
  Json doc = fixtureJson();
  doc["sessions"][0]["app"] = nullptr;
  doc["sessions"][1].erase("app");
  doc["sessions"][0]["events"][0]["items"] = nullptr;
  doc["sessions"][0]["events"][1]["plain"] = nullptr;
  // A whole number is accepted where a double is expected and reads as 1.0, although the reverse,
  // 1.5 for an integer, is refused.
  doc["sessions"][0]["events"][2]["probability"] = 1;
  doc["future_key"] = {{"x", 1}};
  doc["sessions"][0]["events"][2]["something_new"] = "ignored";
  auto t = parseJson(doc);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->sessions[0].app);
  EXPECT_FALSE(t->sessions[1].app);
  EXPECT_FALSE(t->sessions[0].events[0].items);
  EXPECT_EQ(t->sessions[0].events[1].sentence(), "cat ~/.ssh/id_ed25519");  // falls back
  EXPECT_EQ(t->sessions[0].events[2].probability, 1.0);
  // An empty items list stays an empty list; an empty app text stays the empty text.
  doc["sessions"][0]["app"] = "";
  doc["sessions"][0]["events"][0]["items"] = Json::array();
  t = parseJson(doc);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sessions[0].app, "");
  EXPECT_EQ(t->sessions[0].events[0].items, std::vector<RecorderItem>{});
  // The newest row belongs to the first session, whose app was just set to the empty text, and the
  // oldest to the second, whose app was erased, so this pair shows both sides of the label choice.
  EXPECT_EQ(t->rows().front().agent, "");  // the empty app, not the agent
  EXPECT_EQ(t->rows().back().agent, "unknown");

  Json emptyDoc = fixtureJson();
  // A required list may be empty; only a missing, null or mistyped one fails.
  emptyDoc["sessions"] = Json::array();
  auto none = parseJson(emptyDoc);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows().empty());
  EXPECT_EQ(RecorderTimeline::empty().sessions.size(), 0u);
  EXPECT_EQ(RecorderTimeline::empty().generatedUnix, 0);
}

TEST(RecorderTimelineTest, EqualityCoversEveryMember) {
  auto a = RecorderTimeline::parse(fixtureText());
  auto b = a;
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *b);
  // The edit sits in an optional member of an event in the second session, so the inequality shows
  // that comparison descends through the nested lists.
  b->sessions[1].events[0].evidence = "pid 4243 wrote the file";
  EXPECT_NE(*a, *b);
}

// ---- rows ----

RecorderEvent event(std::int64_t unix, std::string kind = "action",
                    std::string decision = "allow") {
  // Members not set here keep their defaults, so a test adds just the ones it is about. The time
  // goes into the summary too, which makes each event recognisable in a failure message.
  RecorderEvent e;
  e.unix = unix;
  e.kind = std::move(kind);
  e.decision = std::move(decision);
  e.summary = "summary " + std::to_string(unix);
  return e;
}

TEST(RecorderRowTest, RowsAreNewestFirstAndStableOnTies) {
  auto t = RecorderTimeline::parse(fixtureText());
  ASSERT_TRUE(t);
  auto rows = t->rows();
  std::vector<std::string> ids;
  // An id joins session, index and time with "#", so comparing ids checks the order and the origin
  // of each row at once.
  for (const auto& r : rows) ids.push_back(r.id());
  // Both sessions hold an event at 1765799800; the first session's comes first.
  EXPECT_EQ(ids, (std::vector<std::string>{"s-claude-1#0#1765799800", "s-track-7#0#1765799800",
                                           "s-claude-1#1#1765799400", "s-claude-1#2#1765799100",
                                           "s-track-7#1#1765789200"}));
  EXPECT_EQ(rows[1].agent, "Zed");

  // A newer event in front of a row moves its index, not its time.
  RecorderSession s{"s1", "codex", std::nullopt, 0, 0, {event(1000), event(900)}};
  RecorderTimeline one;
  one.sessions = {s};
  EXPECT_EQ(one.rows()[1].id(), "s1#1#900");
  // Inserting at the front moves the event of time 900 from index 1 to 2, and its row from second
  // to third behind 2000 and 1000. The id changes with the index, so it does not identify an event
  // across such an insert.
  one.sessions[0].events.insert(one.sessions[0].events.begin(), event(2000));
  EXPECT_EQ(one.rows()[2].id(), "s1#2#900");
  EXPECT_EQ(one.rows()[0].agent, "codex");  // no app: the agent
}

// Undo needs an undo id and an event not yet undone. An unset canUndo does not stand in the way,
// but an explicit false overrides the id.
TEST(RecorderRowTest, CanUndo) {
  RecorderRow row{"a", "s", 0, event(1)};
  EXPECT_FALSE(row.canUndo());
  row.event.undoId = "u";
  EXPECT_TRUE(row.canUndo());
  row.event.undone = true;
  EXPECT_FALSE(row.canUndo());
  row.event.undone = false;
  row.event.canUndo = false;
  EXPECT_FALSE(row.canUndo());
}

TEST(RecorderRowTest, FiltersAndSearch) {
  auto t = RecorderTimeline::parse(fixtureText());
  ASSERT_TRUE(t);
  auto rows = t->rows();
  // Leaves the time out of the ids, since the filters are judged by which rows they keep and in
  // which order.
  auto ids = [](const std::vector<RecorderRow>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.session + "#" + std::to_string(r.index));
    return out;
  };
  using V = std::vector<std::string>;
  // The background event (s-track-7#0) shows only with the switch on, even under "important".
  EXPECT_EQ(ids(apply(SimpleFilter::important, rows, false, "")),
            (V{"s-claude-1#0", "s-claude-1#1", "s-claude-1#2", "s-track-7#1"}));
  // A search of blanks only counts as no search, and with the background switch on all five
  // fixture rows pass.
  EXPECT_EQ(ids(apply(SimpleFilter::important, rows, true, "   ")).size(), 5u);
  // Attention: suspicious text, a watched allow... here a deny, an ask and a suspicious change.
  EXPECT_EQ(ids(apply(SimpleFilter::attention, rows, true, "")),
            (V{"s-track-7#0", "s-claude-1#1", "s-claude-1#2"}));
  EXPECT_EQ(ids(apply(SimpleFilter::undo, rows, true, "")), (V{"s-claude-1#0"}));
  // The search is trimmed and case-blind; it looks at the sentence, the summary and the label.
  EXPECT_EQ(ids(apply(SimpleFilter::important, rows, true, " \tZED ")),
            (V{"s-track-7#0", "s-track-7#1"}));
  // The words occur in the plain sentence of this event and not in its summary, which makes it the
  // probe for the difference between the two filter sets.
  EXPECT_EQ(ids(apply(SimpleFilter::important, rows, true, "ssh key")), (V{"s-claude-1#1"}));
  // The finer set searches the summary and the label only, not the sentence.
  EXPECT_EQ(ids(apply(RecorderFilter::everything, rows, "ssh key")), V{});
  EXPECT_EQ(ids(apply(RecorderFilter::everything, rows, "ID_ED25519")), (V{"s-claude-1#1"}));
  EXPECT_EQ(ids(apply(RecorderFilter::stopped, rows, "")), (V{"s-claude-1#1"}));
  EXPECT_EQ(ids(apply(RecorderFilter::ran, rows, "")), (V{"s-track-7#1"}));
  EXPECT_EQ(ids(apply(RecorderFilter::deleted, rows, "")), (V{"s-track-7#0"}));
  // Filter and search must both hold: the filter picks events that added files, and "claude"
  // matches the row's label.
  EXPECT_EQ(ids(apply(RecorderFilter::added, rows, "claude")), (V{"s-claude-1#0"}));
  EXPECT_EQ(ids(apply(RecorderFilter::suspicious, rows, "")), (V{"s-track-7#0"}));
  EXPECT_EQ(ids(apply(RecorderFilter::canUndo, rows, "")), (V{"s-claude-1#0"}));

  // An ordinary allowed action needs no attention; the watched flag alone is enough to change
  // that.
  RecorderRow watchedAllow{"a", "s", 0, event(1)};
  EXPECT_FALSE(matches(SimpleFilter::attention, watchedAllow));
  watchedAllow.event.watched = true;
  EXPECT_TRUE(matches(SimpleFilter::attention, watchedAllow));
  RecorderRow emptyMark{"a", "s", 0, event(1, "changed")};
  // The presence of the mark counts, not its text, so an empty string still makes the row
  // suspicious and selects the warning symbol.
  emptyMark.event.suspicious = "";
  EXPECT_TRUE(matches(SimpleFilter::attention, emptyMark));
  EXPECT_EQ(RecorderText::symbol(emptyMark.event), "exclamationmark.triangle.fill");

  // Filter names are matched with case, and an unknown one gives an empty optional instead of a
  // default filter.
  EXPECT_EQ(fromRawValue<SimpleFilter>("attention"), SimpleFilter::attention);
  EXPECT_FALSE(fromRawValue<SimpleFilter>("Attention"));
  EXPECT_EQ(fromRawValue<RecorderFilter>("canUndo"), RecorderFilter::canUndo);
  EXPECT_EQ(title(RecorderFilter::ran), "Commands it ran");
  EXPECT_EQ(symbol(SimpleFilter::undo), "arrow.uturn.backward");
}

// The target occurs twice in this sentence. Only the first occurrence is cut out, and the second
// stays whole inside the last part.
TEST(RecorderRowTest, SentenceParts) {
  RecorderEvent e = event(1);
  e.plain = "moved notes.md into notes.md.bak";
  e.target = "notes.md";
  EXPECT_EQ(e.parts(), (RecorderEvent::Parts{"moved ", "notes.md", " into notes.md.bak"}));
  e.target = "absent";
  EXPECT_EQ(e.parts(), (RecorderEvent::Parts{"moved notes.md into notes.md.bak", "", ""}));
  // An empty target behaves like a missing one and leaves the sentence undivided in `before`.
  e.target = "";
  EXPECT_EQ(e.parts().before, "moved notes.md into notes.md.bak");
  e.plain = "";
  EXPECT_EQ(e.sentence(), "");  // an empty plain sentence is kept
}

TEST(RecorderRowTest, VerbsAndSymbols) {
  // Builds an event without an item list, so verb and symbol have just the kind and the three
  // counts to go by.
  auto counts = [](std::string kind, std::int64_t a, std::int64_t m, std::int64_t d) {
    RecorderEvent e = event(1, std::move(kind), "");
    e.added = a;
    e.modified = m;
    e.deleted = d;
    return e;
  };
  struct Case {
    RecorderEvent e;
    const char* verb;
    const char* symbol;
  };
  RecorderEvent allAdded = counts("changed", 2, 0, 0);
  allAdded.items = {{{"a", "added"}, {"b", "added"}}};
  RecorderEvent allDeleted = counts("changed", 0, 0, 2);
  allDeleted.items = {{{"a", "deleted"}, {"b", "deleted"}}};
  RecorderEvent mixed = counts("changed", 1, 0, 1);
  mixed.items = {{{"a", "added"}, {"b", "deleted"}}};
  // Unknown words have a fallback too: a decision outside deny and ask reads as allowed, and an
  // unknown kind as a change. The item list can alter the symbol: a deletion among additions gives
  // the trash when no items are present, but the pencil when the items show a mix. The noun
  // follows the total, so 1 gives "file" and 1 + 1 gives "files".
  const Case cases[] = {
      {event(1, "action", "deny"), "Stopped", "hand.raised.fill"},
      {event(1, "action", "ask"), "Asked you", "questionmark.circle.fill"},
      {event(1, "action", "whatever"), "Allowed", "checkmark.circle.fill"},
      {event(1, "ran", ""), "Ran", "terminal.fill"},
      {counts("changed", 2, 0, 1), "Added 2, deleted 1 files", "trash.fill"},
      {counts("changed", 0, 1, 0), "Changed 1 file", "doc.badge.ellipsis"},
      {mixed, "Added 1, deleted 1 files", "pencil.circle.fill"},
      {allAdded, "Added 2 files", "doc.badge.plus"},
      {allDeleted, "Deleted 2 files", "trash.fill"},
      {counts("mystery", 0, 0, 0), "Changed files", "doc.badge.ellipsis"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecorderText::verb(c.e), c.verb);
    EXPECT_EQ(RecorderText::symbol(c.e), c.symbol) << c.verb;
  }
}

TEST(RecorderRowTest, Ago) {
  // The extra 900 ms show that fractions are dropped and not rounded: at a difference of 59 the
  // real gap is 59.9 s and still reads "just now".
  const TimePoint now = fromUnixSeconds(1'000'000) + std::chrono::milliseconds(900);
  // Pairs sit on both sides of each unit change, and division rounds down: 3599 / 60 gives 59 min
  // and 86399 / 3600 gives 23 h. A negative difference is a time in the future.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-30, "just now"},    {0, "just now"},   {59, "just now"},    {60, "1 min ago"},
      {3599, "59 min ago"}, {3600, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 d ago"},
  };
  for (const auto& [diff, text] : cases) {
    EXPECT_EQ(RecorderText::ago(1'000'000 - diff, now), text) << diff;
  }
  // Far-apart times saturate instead of wrapping.
  EXPECT_EQ(RecorderText::ago(std::numeric_limits<std::int64_t>::min(), now).substr(0, 3), "106");
}

}  // namespace
}  // namespace KestroveProtocol
