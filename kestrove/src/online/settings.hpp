#pragma once
// The two network switches and the times of the last checks (`online.json`), and the small
// environment readings every command shares: the home folder and the clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"

namespace kestrove::online {

// The value of `HOME`; "HOME is not set" when it is missing or empty.
tl::expected<std::string, ErrorChain> home_dir();

// Whole seconds since the Unix epoch; 0 when the clock is before it.
std::int64_t now_unix();

// `now - then` in seconds, saturating instead of overflowing (the stored time is outside input).
std::int64_t seconds_since(std::int64_t now, std::int64_t then);

// `~/.config/tessiva/kestrove`, where `online.json` and the fetched documents live.
std::string config_dir(std::string_view home);

struct Settings {
  bool update_check = true;
  bool remote_config = true;
  std::int64_t last_update_check_unix = 0;
  std::int64_t last_remote_config_unix = 0;
  bool operator==(const Settings&) const = default;
};

// The settings a file's text holds. Unknown keys are ignored; anything else that is not a
// well-formed document (a repeated key, a wrongly typed value) gives none.
std::optional<Settings> read_settings(std::string_view text);
// The same with every default for a text that does not read.
Settings parse_settings(std::string_view text);
// Pretty-printed, all four keys in their fixed order, no line feed at the end.
std::string settings_json(const Settings& settings);

// Never fails: a missing or unreadable file gives the defaults.
Settings load_settings(std::string_view home);
// Creates the configuration folder when needed and replaces the file atomically; a file that
// did not read is kept beside it first (`replace_settings_file`).
tl::expected<void, ErrorChain> save_settings(std::string_view home, const Settings& settings);

// "1", "on", "yes", "true" and "0", "no", "off", "false", exactly as written.
tl::expected<bool, ErrorChain> parse_on_off(std::string_view word);

}  // namespace kestrove::online
