/*
 * Turns a scan into JSON and back, strict about the text it reads and silent about failures of the
 * file itself. Parsing goes down from `parse_scan` through `list_of` and `found_of` to `field`;
 * the first error at any depth ends it and is passed up as text, so a half-filled scan is never
 * returned. `read_scan` reduces that error to none, and `save_scan` goes the other way through
 * `to_json`.
 */
#include "agents/scan_file.hpp"

#include <filesystem>
#include <limits>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"

namespace kestrove::agents {

namespace {

using kestrove_core::json::Json;
namespace json = kestrove_core::json;

template <typename T>
using Result = tl::expected<T, std::string>;

// The pointer leads into `object`, so it is good only while that value lives and stays unchanged.
Result<const Json*> field(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return tl::unexpected(json::missing_field(key));
  return &*it;
}

Result<std::string> text_field(const Json& object, std::string_view key) {
  auto value = field(object, key);
  if (!value) return tl::unexpected(value.error());
  if (!(*value)->is_string()) return tl::unexpected(json::invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

Result<Found> found_of(const Json& value) {
  if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "struct Found"));
  Found f;
  // Each key fills the member at the same index, so both arrays must keep the same order. With
  // several keys missing, the error names the first in this order.
  std::string* texts[] = {&f.name, &f.id, &f.path, &f.kind};
  constexpr std::string_view keys[] = {"name", "id", "path", "kind"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = text_field(value, keys[i]);
    if (!text) return tl::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  // Missing and null both leave `tracked_as` empty, but a value of another type, such as 5, is an
  // error.
  if (auto it = value.find("tracked_as"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(json::invalid_type(*it, "a string"));
    f.tracked_as = it->get<std::string>();
  }
  return f;
}

Result<std::vector<Found>> list_of(const Json& object, std::string_view key) {
  auto value = field(object, key);
  if (!value) return tl::unexpected(value.error());
  if (!(*value)->is_array()) return tl::unexpected(json::invalid_type(**value, "a sequence"));
  std::vector<Found> out;
  for (const Json& item : **value) {
    auto f = found_of(item);
    // One bad entry fails the whole list; it is not skipped.
    if (!f) return tl::unexpected(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace

std::string state_folder(std::string_view home) {
  return kestrove_core::paths::join(home, ".local/state/tessiva/kestrove");
}

std::string scan_path(std::string_view home) {
  return kestrove_core::paths::join(state_folder(home), "installed-agents.json");
}

Json to_json(const Found& found) {
  Json out = Json::object();
  out["name"] = found.name;
  out["id"] = found.id;
  out["path"] = found.path;
  out["kind"] = found.kind;
  out["tracked_as"] = found.tracked_as ? Json(*found.tracked_as) : Json(nullptr);
  return out;
}

Json to_json(const Scan& scan) {
  Json out = Json::object();
  out["unix"] = scan.unix;
  for (const auto* list : {&scan.tracked, &scan.unknown}) {
    Json items = Json::array();
    for (const Found& f : *list) items.push_back(to_json(f));
    // `list` points at one of the scan's two members, so comparing addresses tells which key the
    // items belong under.
    out[list == &scan.tracked ? "tracked" : "unknown"] = std::move(items);
  }
  return out;
}

Result<Scan> parse_scan(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) return tl::unexpected(json::invalid_type(*doc, "struct Scan"));
  Scan scan;
  auto unix = field(*doc, "unix");
  if (!unix) return tl::unexpected(unix.error());
  const Json& u = **unix;
  // An integer may be held as signed or unsigned. An unsigned one fits up to 9223372036854775807;
  // one more is refused, since the cast below would make it negative. A number such as 1.5 is no
  // integer and is refused as well.
  bool fits = u.is_number_integer() &&
              (u.is_number_unsigned()
                   ? u.get<std::uint64_t>() <=
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   : true);
  if (!fits) return tl::unexpected(json::invalid_type(u, "i64"));
  scan.unix = u.is_number_unsigned() ? static_cast<std::int64_t>(u.get<std::uint64_t>())
                                     : u.get<std::int64_t>();
  auto tracked = list_of(*doc, "tracked");
  if (!tracked) return tl::unexpected(tracked.error());
  auto unknown = list_of(*doc, "unknown");
  if (!unknown) return tl::unexpected(unknown.error());
  scan.tracked = std::move(*tracked);
  scan.unknown = std::move(*unknown);
  return scan;
}

std::optional<Scan> read_scan(std::string_view home) {
  auto text = kestrove_core::paths::read_regular_file(scan_path(home),
                                                      kestrove_core::paths::kSettingsMaxBytes);
  if (!text) return std::nullopt;
  auto scan = parse_scan(*text);
  if (!scan) return std::nullopt;
  return std::move(*scan);
}

void save_scan(std::string_view home, const Scan& scan) {
  std::error_code ec;
  // This overload reports a failure through `ec` instead of throwing. The code is not looked at:
  // the write below is tried either way, and its result is dropped too.
  std::filesystem::create_directories(state_folder(home), ec);
  (void)kestrove_core::paths::replace_file(scan_path(home), json::to_pretty(to_json(scan)));
}

}  // namespace kestrove::agents
