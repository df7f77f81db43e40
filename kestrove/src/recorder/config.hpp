#pragma once
// The recorder configuration `recorder.json` in the configuration folder: which folders are
// watched, whether the daemon records at all, and whether AI apps' working folders are added
// on their own. Reading never fails; an unreadable file counts as missing.

#include <cstdint>
#include <map>
#include <optional>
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
  // For each folder added by hand (or followed): the identity of "/" and of each folder down to
  // it when it was added (see `folder_identity`). A folder that now has another identity was
  // replaced (by a link to somewhere else, say) and is not recorded until it is added again.
  // Written only when not empty, so older files read and write as before.
  std::map<std::string, std::string> folder_ids{};
  bool operator==(const Config&) const = default;

  // Enabled, following apps, 7 days, defaults version 2, and the default folders that exist
  // under `home` as folders (links followed), in list order.
  static Config defaults(const std::string& home);
};

// "<device>:<inode>" of "/" and of each folder down to `folder` itself, links followed as a
// program opening the folder follows them, separated by spaces; none when the folder is not
// there as a folder.
std::optional<std::string> folder_identity(const std::string& folder);

// The line a replaced watched folder's status, the log and `doctor` give.
inline constexpr const char* kFolderReplaced =
    "the folder was replaced; recording stopped until you add it again";

// Whether the configured `folder` stands where it stood when it was added: true when nothing
// was recorded for it or it is not there at all (a missing folder is simply not watched).
bool same_folder_as_added(const Config& config, const std::string& folder);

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

// The folders the recorder records now, as real paths: those configured that are folders and
// stand where they stood when added. An undo of one of its older entries, which name no audit
// line, is let through only inside one of them.
std::vector<std::string> watched_now(const std::string& home);

}  // namespace kestrove::recorder
