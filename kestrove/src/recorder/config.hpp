#pragma once
// The recorder configuration `recorder.json` in the configuration folder: which folders are
// watched, whether the daemon records at all, and whether AI apps' working folders are added
// on their own. Reading never fails; an unreadable file counts as missing.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "recorder/error.hpp"

namespace kestrove::recorder {

// The set of default folders that `defaults_version` 2 stands for.
inline constexpr std::uint32_t kDefaultsVersion = 2;
// Relative to the home folder, in this order.
inline constexpr const char* kDefaultFolders[] = {"Documents/GitHub", "Projects", "Desktop",
                                                  "Documents", "Downloads"};

// Fields in the order of the file's keys.
struct Config {
  bool enabled = true;
  std::vector<std::string> folders;
  bool follow_apps = true;
  std::int64_t keep_days = 7;  // kept and written back; nothing acts on it
  std::uint32_t defaults_version = 0;
  bool operator==(const Config&) const = default;

  // Enabled, following apps, 7 days, defaults version 2, and the default folders that exist
  // under `home` as folders (links followed), in list order.
  static Config defaults(const std::string& home);
};

// `<config folder>/recorder.json`
std::string config_path(const std::string& home);

// The stored configuration, or the defaults when the file is missing or unreadable (a repeated
// key, a wrong type, no JSON). An older file gets the default folders merged once (those not
// already inside a listed folder) and is saved again; a failed save is ignored.
Config load_config(const std::string& home);

// The configuration as the file holds it (two-space indent, all five keys), and back. Parsing
// fails on anything `load_config` treats as missing.
tl::expected<std::string, Error> config_text(const Config& config);
tl::expected<Config, std::string> parse_config(std::string_view text);

// Creates the configuration folder and replaces the file.
tl::expected<void, Error> save_config(const std::string& home, const Config& config);

// The configured folders that exist as folders, each as its real path (or as configured when
// that cannot be resolved), in order.
std::vector<std::string> real_folders(const std::vector<std::string>& folders);

}  // namespace kestrove::recorder
