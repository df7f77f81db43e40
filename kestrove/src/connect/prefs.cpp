#include "connect/prefs.hpp"

#include <filesystem>
#include <limits>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/settings_file.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove::connect {

namespace json = kestrove_core::json;
using json::Json;

namespace {

std::optional<std::set<std::string>> string_set(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.insert(item.get<std::string>());
  }
  return out;
}

Json array_of(const std::set<std::string>& set) {
  Json out = Json::array();
  for (const std::string& item : set) out.push_back(item);
  return out;
}

}  // namespace

std::optional<Prefs> parse_prefs(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& o = *doc;
  for (const char* key : {"version", "consented", "auto_protect_new", "disconnected", "known"}) {
    if (!o.contains(key)) return std::nullopt;
  }
  const Json& version = o["version"];
  if (!version.is_number_unsigned() ||
      version.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  if (!o["consented"].is_boolean() || !o["auto_protect_new"].is_boolean()) return std::nullopt;
  auto disconnected = string_set(o["disconnected"]);
  auto known = string_set(o["known"]);
  if (!disconnected || !known) return std::nullopt;
  return Prefs{static_cast<std::uint32_t>(version.get<std::uint64_t>()), o["consented"].get<bool>(),
               o["auto_protect_new"].get<bool>(), std::move(*disconnected), std::move(*known)};
}

std::string prefs_text(const Prefs& prefs) {
  Json o = Json::object();
  o["version"] = prefs.version;
  o["consented"] = prefs.consented;
  o["auto_protect_new"] = prefs.auto_protect_new;
  o["disconnected"] = array_of(prefs.disconnected);
  o["known"] = array_of(prefs.known);
  return json::to_pretty(o);
}

std::string prefs_path(const std::string& home) {
  return kestrove_core::paths::join(config_dir(home), "auto-connect.json");
}

Prefs load_prefs(const std::string& home) {
  auto text = kestrove_platform::read_own_file(config_dir(home), "auto-connect.json",
                                               kestrove_core::paths::kSettingsMaxBytes);
  if (!text || !*text) return {};
  return parse_prefs(**text).value_or(Prefs{});
}

tl::expected<void, Error> save_prefs(const std::string& home, const Prefs& prefs) {
  std::string dir = config_dir(home);
  if (auto made = kestrove_platform::make_own_folder(dir); !made) {
    if (made.error().code == 0) return tl::unexpected(Error::text(made.error().message));
    return tl::unexpected(Error::system(made.error().code).context("cannot create " + dir));
  }
  std::string path = prefs_path(home);
  auto kept = kestrove_core::paths::keep_unread_settings(
      path, [](std::string_view text) { return parse_prefs(text).has_value(); });
  if (!kept) return tl::unexpected(Error::text(kept.error()));
  auto written = kestrove_core::paths::replace_file(path, prefs_text(prefs));
  if (!written)
    return tl::unexpected(Error::system(written.error()).context("cannot write " + path));
  return {};
}

}  // namespace kestrove::connect
