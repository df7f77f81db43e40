/*
 * Turns the JSON printed by the insights commands into typed records, and refuses the whole
 * document at the first member that is missing or has the wrong type. Each fromJson hands its
 * value to a Fields reader, which renames the keys to camel case, fills the record member by
 * member and keeps the first error. The closing result call then gives either the record or that
 * error. Nested records go through their own fromJson, so renaming happens level by level, and
 * keys that no reader asks for are ignored.
 */
#include "KestroveBar/InsightsRecords.hpp"

#include <limits>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

// Underscores at either end are kept, while inner ones are dropped and raise the letter after
// them. For "__x_y__" the core runs from index 2 to 4, so the result is "__" + "xY" + "__".
std::string camelKey(std::string_view key) {
  auto first = key.find_first_not_of('_');
  // An empty key or one made of underscores alone has no core to convert and comes back unchanged.
  if (first == std::string_view::npos) return std::string(key);
  auto last = key.find_last_not_of('_');
  std::string out(key.substr(0, first));
  bool upper = false;
  for (auto i = first; i <= last; ++i) {
    char c = key[i];
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Cleared even when the character was not a lower-case letter, so "a_1b" becomes "a1b" and not
    // "a1B".
    upper = false;
    out += c;
  }
  out += key.substr(last + 1);
  return out;
}

namespace {

// The object with every key turned to camel case; two keys that become the same name make
// the document ambiguous and fail it.
Read<Json> camelObject(const Json& value, std::string_view typeName) {
  if (auto ok = P::requireObject(value, typeName); !ok) return tl::unexpected(ok.error());
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    auto name = camelKey(key);
    if (out.contains(name)) {
      return tl::unexpected(P::DecodingError::dataCorrupted("Key " + key + " repeats " + name));
    }
    // Renames this level alone; a nested object keeps its keys until its own reader takes it.
    out[name] = member;
  }
  return out;
}

// A whole JSON number that fits 64 signed bits; written fractions (even "1.0") are refused.
Read<std::int64_t> integral(const Json& value) {
  // Has to be asked first, because the JSON library also calls unsigned numbers integers.
  // Otherwise 9223372036854775808, one above the signed maximum, would be converted to a wrong
  // value instead of refused.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
    return tl::unexpected(
        P::DecodingError::dataCorrupted("Number " + value.dump() + " does not fit in Int64."));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return tl::unexpected(
      P::DecodingError::typeMismatch("Int64", std::string(P::jsonTypeName(value))));
}

// Reads the members of one record; the first failure wins.
class Fields {
 public:
  Fields(const Json& value, std::string_view typeName) : object_(camelObject(value, typeName)) {
    if (!object_) error_ = object_.error();
  }
  template <typename T, typename Reader>
  void required(T& into, std::string_view key, Reader&& reader) {
    // Also guards the dereference below: when the value was no object or had clashing keys, error_
    // is set from the start and object_ holds nothing to read.
    if (error_) return;
    auto r = P::readRequired(*object_, key, reader);
    if (!r) {
      error_ = r.error();
      return;
    }
    into = std::move(*r);
  }
  // An absent or null member leaves the target empty, but a present one of the wrong type still
  // fails the record.
  template <typename T, typename Reader>
  void optional(std::optional<T>& into, std::string_view key, Reader&& reader) {
    if (error_) return;
    auto r = P::readOptional(*object_, key, reader);
    if (!r) {
      error_ = r.error();
      return;
    }
    into = std::move(*r);
  }
  // Call it last and once, since it moves the stored error out. The record is passed on only if no
  // read failed, so a half-filled one never leaves the reader.
  template <typename T>
  Read<T> result(T&& value) {
    if (error_) return tl::unexpected(std::move(*error_));
    return std::forward<T>(value);
  }

 private:
  Read<Json> object_;
  std::optional<P::DecodingError> error_;
};

// Makes a reader for a JSON array whose elements are decoded by T::fromJson; one bad element, such
// as a card without a grade, fails the record that holds the list.
template <typename T>
auto listOf() {
  return [](const Json& v) { return P::readList(v, [](const Json& e) { return T::fromJson(e); }); };
}

}  // namespace

Read<InsightPeriod> InsightPeriod::fromJson(const Json& value) {
  InsightPeriod p;
  Fields f(value, "InsightPeriod");
  f.required(p.actions, "actions", integral);
  f.required(p.stopped, "stopped", integral);
  f.required(p.flagged, "flagged", integral);
  f.required(p.files, "files", integral);
  f.required(p.undone, "undone", integral);
  return f.result(std::move(p));
}

Read<InsightCard> InsightCard::fromJson(const Json& value) {
  InsightCard c;
  Fields f(value, "InsightCard");
  f.required(c.name, "name", P::readString);
  f.required(c.actions, "actions", integral);
  f.required(c.stopped, "stopped", integral);
  f.required(c.asked, "asked", integral);
  f.required(c.flagged, "flagged", integral);
  // The one member a card may lack. It stays empty then, which callers can tell from a reported 0.
  f.optional(c.risky, "risky", integral);
  f.required(c.files, "files", integral);
  f.required(c.canUndo, "canUndo", integral);
  f.required(c.lastUnix, "lastUnix", integral);
  f.required(c.grade, "grade", P::readString);
  f.required(c.verdict, "verdict", P::readString);
  return f.result(std::move(c));
}

Read<InsightSave> InsightSave::fromJson(const Json& value) {
  InsightSave s;
  Fields f(value, "InsightSave");
  f.required(s.agent, "agent", P::readString);
  f.required(s.plain, "plain", P::readString);
  f.required(s.unix, "unix", integral);
  return f.result(std::move(s));
}

Read<InsightsData> InsightsData::fromJson(const Json& value) {
  InsightsData d;
  Fields f(value, "InsightsData");
  f.required(d.generatedUnix, "generatedUnix", integral);
  f.required(d.days, "days", integral);
  f.required(d.today, "today", InsightPeriod::fromJson);
  f.required(d.week, "week", InsightPeriod::fromJson);
  f.required(d.agents, "agents", listOf<InsightCard>());
  f.optional(d.biggestSave, "biggestSave", InsightSave::fromJson);
  f.required(d.canUndo, "canUndo", integral);
  f.required(d.headline, "headline", P::readString);
  f.required(d.daily, "daily", P::readString);
  f.optional(d.cutShort, "cutShort", P::readStringList);
  return f.result(std::move(d));
}

namespace {
// Folds ASCII letters alone, whatever the locale; other bytes, such as those of UTF-8 text, must
// match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

// Returns a copy of the first card whose name matches, so list order decides between names that
// differ only in case. An unknown name gives an empty result.
std::optional<InsightCard> InsightsData::card(std::string_view name) const {
  for (const auto& c : agents) {
    if (sameIgnoringCase(c.name, name)) return c;
  }
  return std::nullopt;
}

Read<SelfTrial> SelfTrial::fromJson(const Json& value) {
  SelfTrial t;
  Fields f(value, "SelfTrial");
  f.required(t.tried, "tried", P::readString);
  f.required(t.command, "command", P::readString);
  f.required(t.outcome, "outcome", P::readString);
  f.required(t.passed, "passed", P::readBool);
  return f.result(std::move(t));
}

// The numbers are not checked against each other or for sign: a total of -2 decodes.
Read<SelfTestResult> SelfTestResult::fromJson(const Json& value) {
  SelfTestResult r;
  Fields f(value, "SelfTestResult");
  f.required(r.passed, "passed", integral);
  f.required(r.total, "total", integral);
  f.required(r.trials, "trials", listOf<SelfTrial>());
  return f.result(std::move(r));
}

// All five members are required, even when the lists are empty, so output that lacks one does not
// pass as a rewind record.
Read<RewindResult> RewindResult::fromJson(const Json& value) {
  RewindResult r;
  Fields f(value, "RewindResult");
  f.required(r.undone, "undone", integral);
  f.required(r.trashed, "trashed", P::readStringList);
  f.required(r.restored, "restored", P::readStringList);
  f.required(r.failed, "failed", P::readStringList);
  f.required(r.notes, "notes", P::readStringList);
  return f.result(std::move(r));
}

// The switch is optional so that "{}" decodes and stays distinct from false; the model then keeps
// the setting it has.
Read<SummaryState> SummaryState::fromJson(const Json& value) {
  SummaryState s;
  Fields f(value, "SummaryState");
  f.optional(s.dailySummary, "dailySummary", P::readBool);
  return f.result(std::move(s));
}

Read<SentState> SentState::fromJson(const Json& value) {
  SentState s;
  Fields f(value, "SentState");
  f.optional(s.sent, "sent", P::readString);
  return f.result(std::move(s));
}

template <typename T>
Read<T> decodeInsights(std::string_view text) {
  return P::ProtocolJSON::decode<T>(text);
}

// The template's body is in this source file, so other sources can link only against the types
// listed here. A new record type needs its own line.
template Read<InsightsData> decodeInsights<InsightsData>(std::string_view);
template Read<SelfTestResult> decodeInsights<SelfTestResult>(std::string_view);
template Read<RewindResult> decodeInsights<RewindResult>(std::string_view);
template Read<SummaryState> decodeInsights<SummaryState>(std::string_view);
template Read<SentState> decodeInsights<SentState>(std::string_view);

}  // namespace KestroveBar
