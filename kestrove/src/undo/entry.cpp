/*
 * Turns an undo entry into JSON and back. Writing runs from `to_json` through `item_json`, reading
 * from `parse_entry` through `entry_from_json` and `item_from_json`. In both directions the first
 * failure ends the work and is handed up, so a caller gets a whole record or an error, not a part
 * of one. Optional members that are unset are left out by the writer, and the reader takes a
 * missing or null one as unset, so the two sides must keep the same keys and the same rules.
 */
#include "undo/entry.hpp"

#include <limits>
#include <optional>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::undo {

namespace json = kestrove_core::json;
using json::Json;

// The enumerator's value is its index in the table, so both must keep the same order:
// `State::Symlink` is 2 and gives "symlink". `enum_value` reads the words back through the same
// tables.
std::string_view name(State s) { return kStateNames[static_cast<std::size_t>(s)]; }
std::string_view name(Change c) { return kChangeNames[static_cast<std::size_t>(c)]; }

namespace {

// `what` names the member in the message. The quoted text is cut at 200 bytes, not characters, and
// still holds the invalid bytes, so whoever prints the message must expect them.
tl::expected<void, Error> require_utf8(std::string_view text, std::string_view what) {
  if (kestrove_core::text::is_utf8(text)) return {};
  return tl::unexpected(
      Error::text(std::string(what) + " is not valid UTF-8: " + std::string(text.substr(0, 200))));
}

// One bad text fails the whole list.
tl::expected<Json, Error> text_list(const std::vector<std::string>& texts, std::string_view what) {
  Json list = Json::array();
  for (const std::string& text : texts) {
    if (auto ok = require_utf8(text, what); !ok) return tl::unexpected(ok.error());
    list.push_back(text);
  }
  return list;
}

tl::expected<Json, Error> item_json(const Item& item) {
  if (auto ok = require_utf8(item.note, "note"); !ok) return tl::unexpected(ok.error());
  Json out = Json::object();
  // A name that is not UTF-8 still names a file: its exact bytes go beside the readable form.
  bool exact = kestrove_core::text::is_utf8(item.path);
  out["path"] = exact ? item.path : kestrove_core::paths::display(item.path);
  if (!exact) out["path_bytes"] = kestrove_core::signed_::encode_hex(item.path);
  out["state"] = name(item.state);
  if (item.change) out["change"] = name(*item.change);
  if (!item.note.empty()) out["note"] = item.note;
  // The key serves both as the JSON name and as the word in the error. `item_from_json` has the
  // matching table: a member added here must be added there too, or it is lost on reading.
  for (auto [key, value] :
       {std::pair<const char*, const std::optional<std::string>*>{"seen", &item.seen},
        {"parents", &item.parents},
        {"target", &item.target},
        {"target_seen", &item.target_seen},
        {"target_parents", &item.target_parents}}) {
    if (!*value) continue;
    if (auto ok = require_utf8(**value, key); !ok) return tl::unexpected(ok.error());
    out[key] = **value;
  }
  // A set but empty list is written as [] and an unset one not at all, so the difference survives
  // a round trip.
  if (item.unsaved) {
    auto list = text_list(*item.unsaved, "unsaved");
    if (!list) return tl::unexpected(list.error());
    out["unsaved"] = std::move(*list);
  }
  return out;
}

Error field_error(std::string message) { return Error::text(std::move(message)); }

tl::expected<std::vector<std::string>, Error> list_of_texts(const Json& v) {
  if (!v.is_array()) return tl::unexpected(field_error(json::invalid_type(v, "a sequence")));
  std::vector<std::string> out;
  for (const Json& text : v) {
    if (!text.is_string()) return tl::unexpected(field_error(json::invalid_type(text, "a string")));
    out.push_back(text.get<std::string>());
  }
  return out;
}

// A required member: missing and wrong types are reported the way every reader words them.
tl::expected<const Json*, Error> member(const Json& obj, std::string_view key) {
  // The pointer leads into `obj` and holds only while that value lives unchanged. A null member
  // counts as present here; the caller's type check then refuses it.
  auto it = obj.find(key);
  if (it == obj.end()) return tl::unexpected(field_error(json::missing_field(key)));
  return &*it;
}

tl::expected<std::string, Error> string_member(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return tl::unexpected(m.error());
  if (!(*m)->is_string()) return tl::unexpected(field_error(json::invalid_type(**m, "a string")));
  return (*m)->get<std::string>();
}

// Integers may be held signed or unsigned, and `is_number_integer` is true for both, hence the
// second test. An unsigned value is taken up to 9223372036854775807; one more is refused rather
// than wrapped to a negative number. Fractions and texts are refused as well.
tl::expected<std::int64_t, Error> int64_value(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return tl::unexpected(field_error(json::invalid_type(v, "i64")));
}

// The matching index is cast to the enumerator: "deleted" is found at 2 and becomes
// `Change::Deleted`. The comparison is exact, so "Deleted" is refused, and the error lists the
// known words.
template <typename Enum, std::size_t N>
tl::expected<Enum, Error> enum_value(const Json& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return tl::unexpected(field_error(json::invalid_type(v, "a string")));
  const std::string& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return tl::unexpected(field_error(json::unknown_variant(text, names)));
}

tl::expected<Item, Error> item_from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(field_error(json::invalid_type(v, "struct Item")));
  Item item;
  auto path = string_member(v, "path");
  if (!path) return tl::unexpected(path.error());
  item.path = std::move(*path);
  // `path` stays required even when the exact bytes are given; they then replace it. An empty
  // result is refused because the item would name no file.
  if (auto it = v.find("path_bytes"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(field_error(json::invalid_type(*it, "a string")));
    auto bytes = kestrove_core::signed_::decode_hex(it->get_ref<const std::string&>());
    if (!bytes || bytes->empty()) {
      return tl::unexpected(field_error("path_bytes is not an even run of hexadecimal digits"));
    }
    item.path = std::move(*bytes);
  }
  auto state = member(v, "state");
  if (!state) return tl::unexpected(state.error());
  auto st = enum_value<State>(**state, kStateNames);
  if (!st) return tl::unexpected(st.error());
  item.state = *st;
  // Null reads the same as a missing key.
  if (auto it = v.find("change"); it != v.end() && !it->is_null()) {
    auto change = enum_value<Change>(*it, kChangeNames);
    if (!change) return tl::unexpected(change.error());
    item.change = *change;
  }
  // There is no null check here, unlike for the optional members: a missing note stays empty, but
  // a null one is refused as a wrong type.
  if (auto it = v.find("note"); it != v.end()) {
    if (!it->is_string()) return tl::unexpected(field_error(json::invalid_type(*it, "a string")));
    item.note = it->get<std::string>();
  }
  // Each key is paired with a pointer to its field in `item`, so a text read in the loop lands
  // directly in the item being built.
  for (auto [key, field] : {std::pair<const char*, std::optional<std::string>*>{"seen", &item.seen},
                            {"parents", &item.parents},
                            {"target", &item.target},
                            {"target_seen", &item.target_seen},
                            {"target_parents", &item.target_parents}}) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return tl::unexpected(field_error(json::invalid_type(*it, "a string")));
    *field = it->get<std::string>();
  }
  if (auto it = v.find("unsaved"); it != v.end() && !it->is_null()) {
    auto list = list_of_texts(*it);
    if (!list) return tl::unexpected(list.error());
    item.unsaved = std::move(*list);
  }
  return item;
}

}  // namespace

// The required texts are checked before anything is built. The assignments below follow the order
// in which the keys are expected in the written text, which the writer test compares character by
// character.
tl::expected<Json, Error> to_json(const Entry& e) {
  for (auto [text, what] : {std::pair<std::string_view, std::string_view>{e.id, "id"},
                            {e.agent, "agent"},
                            {e.session, "session"},
                            {e.cwd, "cwd"},
                            {e.summary, "summary"}}) {
    if (auto ok = require_utf8(text, what); !ok) return tl::unexpected(ok.error());
  }
  Json out = Json::object();
  out["id"] = e.id;
  out["unix"] = e.unix;
  out["agent"] = e.agent;
  out["session"] = e.session;
  out["cwd"] = e.cwd;
  out["summary"] = e.summary;
  Json items = Json::array();
  // Item order is kept here and in the reader because an item's index is part of the name of its
  // saved copy (`<index>.file`). One item that cannot be written fails the entry.
  for (const Item& item : e.items) {
    auto j = item_json(item);
    if (!j) return tl::unexpected(j.error());
    items.push_back(std::move(*j));
  }
  out["items"] = std::move(items);
  // From here on the members are optional, and a key appears only when its value is set.
  if (e.undoes) {
    if (auto ok = require_utf8(*e.undoes, "undoes"); !ok) return tl::unexpected(ok.error());
    out["undoes"] = *e.undoes;
  }
  if (e.undone_unix) out["undone_unix"] = *e.undone_unix;
  if (e.cwd_id) {
    if (auto ok = require_utf8(*e.cwd_id, "cwd_id"); !ok) return tl::unexpected(ok.error());
    out["cwd_id"] = *e.cwd_id;
  }
  if (e.named) {
    auto named = text_list(*e.named, "named");
    if (!named) return tl::unexpected(named.error());
    out["named"] = std::move(*named);
  }
  if (e.audit) out["audit"] = *e.audit;
  return out;
}

// The order of the checks decides which error is reported: the five texts first, then `unix`, then
// `items`. A record lacking both `summary` and `items` is refused for `summary`. Keys that are not
// looked up are ignored.
tl::expected<Entry, Error> entry_from_json(const Json& v) {
  if (!v.is_object()) return tl::unexpected(field_error(json::invalid_type(v, "struct Entry")));
  Entry e;
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"id", &e.id},
                            {"agent", &e.agent},
                            {"session", &e.session},
                            {"cwd", &e.cwd},
                            {"summary", &e.summary}}) {
    auto text = string_member(v, key);
    if (!text) return tl::unexpected(text.error());
    *field = std::move(*text);
  }
  auto unix = member(v, "unix");
  if (!unix) return tl::unexpected(unix.error());
  auto seconds = int64_value(**unix);
  if (!seconds) return tl::unexpected(seconds.error());
  e.unix = *seconds;
  auto items = member(v, "items");
  if (!items) return tl::unexpected(items.error());
  if (!(*items)->is_array()) {
    return tl::unexpected(field_error(json::invalid_type(**items, "a sequence")));
  }
  // An empty list is accepted; a single bad item refuses the whole entry.
  for (const Json& item : **items) {
    auto parsed = item_from_json(item);
    if (!parsed) return tl::unexpected(parsed.error());
    e.items.push_back(std::move(*parsed));
  }
  if (auto it = v.find("undoes"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(field_error(json::invalid_type(*it, "a string")));
    e.undoes = it->get<std::string>();
  }
  // Held to the same 64-bit range as `unix`; left unset, the entry counts as not undone.
  if (auto it = v.find("undone_unix"); it != v.end() && !it->is_null()) {
    auto when = int64_value(*it);
    if (!when) return tl::unexpected(when.error());
    e.undone_unix = *when;
  }
  if (auto it = v.find("cwd_id"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(field_error(json::invalid_type(*it, "a string")));
    e.cwd_id = it->get<std::string>();
  }
  if (auto it = v.find("named"); it != v.end() && !it->is_null()) {
    auto named = list_of_texts(*it);
    if (!named) return tl::unexpected(named.error());
    e.named = std::move(*named);
  }
  if (auto it = v.find("audit"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(field_error(json::invalid_type(*it, "a string")));
    e.audit = it->get<std::string>();
  }
  return e;
}

// Works in two stages: the strict parser refuses malformed text, then `entry_from_json` applies
// the record's rules. A key given twice has to be caught in the first stage, because a parsed
// object holds each key once. A caller that goes straight to `entry_from_json` therefore relies on
// its own parser for that.
tl::expected<Entry, Error> parse_entry(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(Error::text(doc.error().to_string()));
  return entry_from_json(*doc);
}

}  // namespace kestrove::undo
