/*
 * Turns `online.json` into a Settings value and back, and supplies the home folder, clock and
 * on/off parsing around it. read_settings is the one strict reader: loading goes through it and
 * swaps a failure for the defaults, while saving uses it to decide whether the file already there
 * must be kept. Nothing is cached, so each load reads the file again.
 */
#include "online/settings.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "common/folder_error.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/settings_file.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "online/json_fields.hpp"

namespace kestrove::online {

tl::expected<std::string, ErrorChain> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(ErrorChain::text("HOME is not set"));
  return std::string(home);
}

std::int64_t now_unix() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t seconds_since(std::int64_t now, std::int64_t then) {
  std::int64_t elapsed = 0;
  // The builtin returns true when the exact difference does not fit. That takes operands of
  // opposite sign, so the sign of `then` tells which end was passed: now 10 with the smallest
  // `then` gives the maximum, now -2 with the largest `then` gives the minimum.
  if (__builtin_sub_overflow(now, then, &elapsed)) {
    return then < 0 ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
  }
  return elapsed;
}

std::string config_dir(std::string_view home) {
  return kestrove_core::paths::join(home, ".config/tessiva/kestrove");
}

std::optional<Settings> read_settings(std::string_view text) {
  auto doc = kestrove_core::json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Settings s;
  // A missing key keeps its default: {"update_check": false} leaves remote_config true and both
  // times 0.
  for (const auto& [key, value] : doc->items()) {
    if (key == "update_check" || key == "remote_config") {
      if (!value.is_boolean()) return std::nullopt;
      (key == "update_check" ? s.update_check : s.remote_config) = value.get<bool>();
    } else if (key == "last_update_check_unix" || key == "last_remote_config_unix") {
      auto n = fields::to_i64(value);
      // One bad value rejects the whole text, including the fields already filled in, so callers
      // never see a half-read result.
      if (!n) return std::nullopt;
      (key == "last_update_check_unix" ? s.last_update_check_unix : s.last_remote_config_unix) = *n;
    }
  }
  return s;
}

Settings parse_settings(std::string_view text) { return read_settings(text).value_or(Settings{}); }

std::string settings_json(const Settings& s) {
  kestrove_core::json::Json doc = kestrove_core::json::Json::object();
  // These names must match the ones read_settings compares, or a saved value would be ignored as
  // an unknown key on the next load.
  doc["update_check"] = s.update_check;
  doc["remote_config"] = s.remote_config;
  doc["last_update_check_unix"] = s.last_update_check_unix;
  doc["last_remote_config_unix"] = s.last_remote_config_unix;
  return kestrove_core::json::to_pretty(doc);
}

Settings load_settings(std::string_view home) {
  auto text = kestrove_platform::read_own_file(config_dir(home), "online.json",
                                               kestrove_core::paths::kSettingsMaxBytes);
  // Both layers are tested before the double dereference: the read itself, then the text inside
  // it.
  return text && *text ? parse_settings(**text) : Settings{};
}

tl::expected<void, ErrorChain> save_settings(std::string_view home, const Settings& settings) {
  const std::string dir = config_dir(home);
  if (auto made = kestrove_platform::make_own_folder(dir); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  const std::string path = kestrove_core::paths::join(dir, "online.json");
  // This has to come before replace_file, which would overwrite the unread text, and a failure
  // here ends the save with the old file not yet replaced. The test calls read_settings because
  // parse_settings turns bad text into defaults and could not tell the two apart.
  auto kept = kestrove_core::paths::keep_unread_settings(
      path, [](std::string_view text) { return read_settings(text).has_value(); });
  if (!kept) return tl::unexpected(ErrorChain::text(kept.error()));
  auto written = kestrove_core::paths::replace_file(path, settings_json(settings));
  if (!written) return tl::unexpected(ErrorChain::system(written.error()));
  return {};
}

tl::expected<bool, ErrorChain> parse_on_off(std::string_view word) {
  // The comparison is case-sensitive and trims nothing, so "On" or an empty word ends in the error
  // below.
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return tl::unexpected(ErrorChain::text(fmt::format("expected `on` or `off`, got `{}`", word)));
}

}  // namespace kestrove::online
