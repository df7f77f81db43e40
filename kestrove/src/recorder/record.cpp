/*
 * Turns a flight-recorder record into one line of compact JSON and reads such a line back. Writing
 * checks the texts for UTF-8 first and only then builds the JSON object, leaving out what equals
 * the default. Reading parses the line strictly, then fills a fresh record through small typed
 * readers that treat a missing optional key as that same default, which is what lets a written
 * record compare equal after reading. Both directions return at the first problem with a message
 * and no partial record. A key added on one side needs its counterpart on the other.
 */
#include "recorder/record.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::recorder {

namespace json = kestrove_core::json;
using json::Json;

namespace {

constexpr const char* kBadPath = "path contains invalid UTF-8 characters";
constexpr const char* kBadText = "text contains invalid UTF-8 characters";

bool utf8(std::string_view s) { return kestrove_core::text::is_utf8(s); }

// The shortest decimal text of the float, carried as the double it names, so the JSON writer
// prints that same short text instead of the float's 64-bit expansion.
Json float_json(float value) {
  // NaN and the infinities have no JSON number, so they become null; reading takes that null as no
  // probability, so such a value does not survive a round trip.
  if (!std::isfinite(value)) return nullptr;
  // For 0.1f this gives "0.1", which is then read as the double 0.1; widening the float directly
  // would print as 0.10000000149011612.
  std::string shortest = fmt::format("{}", value);
  return std::strtod(shortest.c_str(), nullptr);
}

tl::expected<std::string, std::string> fail(std::string message) {
  return tl::unexpected(std::move(message));
}

// Readers of the members. Every one says what it found when the type is wrong.
std::string type_error(const Json& v, std::string_view key, std::string_view expected) {
  return json::invalid_type(v, expected) + " for `" + std::string(key) + "`";
}

tl::expected<std::string, std::string> text_value(const Json& v, std::string_view key) {
  if (!v.is_string()) return tl::unexpected(type_error(v, key, "a string"));
  return v.get<std::string>();
}

// The outer result tells failure from success and the inner optional tells absent from present, so
// a missing key is a success holding nothing.
tl::expected<std::optional<std::string>, std::string> optional_text(const Json& obj,
                                                                    std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  auto text = text_value(*it, key);
  if (!text) return tl::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A missing key counts as 0, but a null is refused, unlike in `optional_text`. Fractions and texts
// are refused too.
tl::expected<std::uint64_t, std::string> count_value(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Catches a non-negative number held in signed form; -1 fails the comparison and falls through
  // to the type error, so the cast can't wrap it to a huge count.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return tl::unexpected(type_error(*it, key, "u64"));
}

tl::expected<bool, std::string> flag_value(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_boolean()) return tl::unexpected(type_error(*it, key, "a boolean"));
  return it->get<bool>();
}

tl::expected<Touched, std::string> touched_value(const Json& v) {
  // Errors about an element carry the list's key, since the element has none of its own.
  if (!v.is_object()) return tl::unexpected(type_error(v, "items", "struct Touched"));
  Touched item;
  // Both keys are required and must be texts, null included among the refusals. An item lacking
  // both is reported for `path`, the first one looked up.
  for (const char* key : {"path", "change"}) {
    auto it = v.find(key);
    if (it == v.end()) return tl::unexpected(json::missing_field(key));
    auto text = text_value(*it, key);
    if (!text) return tl::unexpected(text.error());
    (std::string_view(key) == "path" ? item.path : item.change) = std::move(*text);
  }
  return item;
}

}  // namespace

tl::expected<std::string, std::string> to_json_line(const Observed& r) {
  // Paths are checked before the other texts, so a record with both a bad folder and a bad summary
  // reports the path.
  if (r.folder && !utf8(*r.folder)) return fail(kBadPath);
  for (const Touched& item : r.items) {
    if (!utf8(item.path)) return fail(kBadPath);
    if (!utf8(item.change)) return fail(kBadText);
  }
  // The loops go over pointers because a braced list of the strings themselves would copy them.
  for (const auto* text : {&r.app, &r.kind, &r.summary}) {
    if (!utf8(*text)) return fail(kBadText);
  }
  // Here `*text` is the optional and `**text` its string; an absent one is skipped.
  for (const auto* text : {&r.undo_id, &r.id, &r.evidence, &r.flag}) {
    if (*text && !utf8(**text)) return fail(kBadText);
  }
  for (const std::string& c : r.candidates) {
    if (!utf8(c)) return fail(kBadText);
  }

  // The tests compare whole lines, so the order of the assignments below matters: moving one moves
  // its key in the output.
  Json out = Json::object();
  out["unix"] = r.unix;
  out["app"] = r.app;
  out["kind"] = r.kind;
  out["summary"] = r.summary;
  if (r.folder) out["folder"] = *r.folder;
  if (r.undo_id) out["undo_id"] = *r.undo_id;
  out["added"] = r.added;
  out["modified"] = r.modified;
  out["deleted"] = r.deleted;
  if (r.uncertain) out["uncertain"] = true;
  if (r.exact) out["exact"] = true;
  // Tests presence, not value: a probability of 0 is still written, and one that is not finite is
  // written as null.
  if (r.probability) out["probability"] = float_json(*r.probability);
  if (!r.candidates.empty()) out["candidates"] = r.candidates;
  if (r.id) out["id"] = *r.id;
  if (!r.items.empty()) {
    Json items = Json::array();
    for (const Touched& item : r.items) {
      Json one = Json::object();
      one["path"] = item.path;
      one["change"] = item.change;
      items.push_back(std::move(one));
    }
    out["items"] = std::move(items);
  }
  if (r.evidence) out["evidence"] = *r.evidence;
  if (r.flag) out["flag"] = *r.flag;
  return json::to_compact(out);
}

tl::expected<Observed, std::string> parse_line(std::string_view line) {
  auto doc = json::parse_strict(line);
  if (!doc) return tl::unexpected(doc.error().to_string());
  const Json& v = *doc;
  if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct Observed"));

  Observed r;
  auto unix = v.find("unix");
  if (unix == v.end()) return tl::unexpected(json::missing_field("unix"));
  // Negative numbers arrive in signed form and fit as they are. Unsigned ones are accepted up to
  // 9223372036854775807; one more would turn negative in the cast, so it is refused, as are
  // fractions, texts and null.
  if (unix->is_number_integer() && !unix->is_number_unsigned()) {
    r.unix = unix->get<std::int64_t>();
  } else if (unix->is_number_unsigned() &&
             unix->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    r.unix = static_cast<std::int64_t>(unix->get<std::uint64_t>());
  } else {
    return tl::unexpected(type_error(*unix, "unix", "i64"));
  }
  // Each key is paired with a pointer to its field in `r`. With several keys missing, the first in
  // this list is the one reported.
  for (auto [key, field] :
       {std::pair{"app", &r.app}, std::pair{"kind", &r.kind}, std::pair{"summary", &r.summary}}) {
    auto it = v.find(key);
    if (it == v.end()) return tl::unexpected(json::missing_field(key));
    auto text = text_value(*it, key);
    if (!text) return tl::unexpected(text.error());
    *field = std::move(*text);
  }
  for (auto [key, field] :
       {std::pair{"folder", &r.folder}, std::pair{"undo_id", &r.undo_id}, std::pair{"id", &r.id},
        std::pair{"evidence", &r.evidence}, std::pair{"flag", &r.flag}}) {
    auto text = optional_text(v, key);
    if (!text) return tl::unexpected(text.error());
    *field = std::move(*text);
  }
  for (auto [key, field] : {std::pair{"added", &r.added}, std::pair{"modified", &r.modified},
                            std::pair{"deleted", &r.deleted}}) {
    auto count = count_value(v, key);
    if (!count) return tl::unexpected(count.error());
    *field = *count;
  }
  for (auto [key, field] : {std::pair{"uncertain", &r.uncertain}, std::pair{"exact", &r.exact}}) {
    auto flag = flag_value(v, key);
    if (!flag) return tl::unexpected(flag.error());
    *field = *flag;
  }
  if (auto it = v.find("probability"); it != v.end() && !it->is_null()) {
    if (!it->is_number()) return tl::unexpected(type_error(*it, "probability", "f32"));
    // Past the float range is infinity (a plain conversion would be undefined there).
    double value = it->get<double>();
    // 1e39 becomes infinity and -1e39 minus infinity, while 0.68 takes the cast and rounds to the
    // nearest float, 0.68f.
    r.probability = std::fabs(value) > std::numeric_limits<float>::max()
                        ? std::copysign(std::numeric_limits<float>::infinity(), value)
                        : static_cast<float>(value);
  }
  // A missing list stays empty, matching the writer, which omits empty lists. Null is not an array
  // and is refused.
  if (auto it = v.find("candidates"); it != v.end()) {
    if (!it->is_array()) return tl::unexpected(type_error(*it, "candidates", "a sequence"));
    for (const Json& c : *it) {
      auto text = text_value(c, "candidates");
      if (!text) return tl::unexpected(text.error());
      r.candidates.push_back(std::move(*text));
    }
  }
  // One bad item refuses the whole line; items are not skipped singly. Their order in the line is
  // kept.
  if (auto it = v.find("items"); it != v.end()) {
    if (!it->is_array()) return tl::unexpected(type_error(*it, "items", "a sequence"));
    for (const Json& one : *it) {
      auto item = touched_value(one);
      if (!item) return tl::unexpected(item.error());
      r.items.push_back(std::move(*item));
    }
  }
  return r;
}

}  // namespace kestrove::recorder
