/*
 * Reads, checks and writes the recorder settings, and tells whether a listed folder is still the
 * one that was added. Loading goes from the file's bytes through `parse_config` and then, for an
 * older version, a merge of default folders that is saved back. Saving goes through `config_text`,
 * and applies `parse_config` to the file already there before replacing it. Identities are stored
 * beside the folders and compared when `watched_now` picks what may be recorded.
 */
#include "recorder/config.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "common/folder_error.hpp"
#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/settings_file.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "recorder/folders.hpp"
#include "undo/path.hpp"
#include "undo/reach.hpp"

namespace kestrove::recorder {

namespace json = kestrove_core::json;
namespace paths = kestrove_core::paths;
using json::Json;

namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  // Links are followed, and the error code overload turns a failed lookup into false instead of an
  // exception.
  return std::filesystem::is_directory(path, ec);
}

std::string wrong(const Json& v, std::string_view expected) {
  return json::invalid_type(v, expected);
}

}  // namespace

Config Config::defaults(const std::string& home) {
  Config config;
  // With the current version set, a saved copy is not merged with the default folders again, so
  // one the user removes stays removed.
  config.defaults_version = kDefaultsVersion;
  for (const char* name : kDefaultFolders) {
    std::string folder = paths::join(home, name);
    if (is_folder(folder)) config.folders.push_back(folder);
  }
  return config;
}

std::optional<std::string> folder_identity(const std::string& folder) {
  if (!is_folder(folder)) return std::nullopt;
  // The ids of the folders holding a member of `folder` end with `folder`'s own.
  auto ids = undo::reach::parent_ids(paths::join(undo::path::normalize(folder), "x"));
  // A folder n levels below "/" must give n + 1 ids. For /home/u there are two parts, so three ids
  // joined by two spaces are expected: "/", /home and /home/u. Any other count gives no identity
  // rather than a partial one.
  if (!ids ||
      std::count(ids->begin(), ids->end(), ' ') + 1 !=
          static_cast<std::ptrdiff_t>(paths::split(undo::path::normalize(folder)).parts.size()) +
              1) {
    return std::nullopt;
  }
  return ids;
}

bool same_folder_as_added(const Config& config, const std::string& folder) {
  // Found by exact text, so the key has to be spelled as the folder is in `folders`.
  auto recorded = config.folder_ids.find(folder);
  if (recorded == config.folder_ids.end()) return true;
  auto now = folder_identity(folder);
  // A folder that is gone has no identity now and passes here; `real_folders` drops it later.
  return !now || *now == recorded->second;
}

std::string config_path(const std::string& home) {
  return paths::join(config_folder(home), "recorder.json");
}

tl::expected<std::string, Error> config_text(const Config& config) {
  Json out = Json::object();
  out["enabled"] = config.enabled;
  Json folders = Json::array();
  for (const std::string& folder : config.folders) {
    // One bad path fails the whole text, so a folder is never left out of the file silently.
    if (!kestrove_core::text::is_utf8(folder)) {
      return tl::unexpected(Error::text("path contains invalid UTF-8 characters"));
    }
    folders.push_back(folder);
  }
  out["folders"] = std::move(folders);
  out["follow_apps"] = config.follow_apps;
  out["keep_days"] = config.keep_days;
  out["defaults_version"] = config.defaults_version;
  if (!config.folder_ids.empty()) {
    Json ids = Json::object();
    for (const auto& [folder, id] : config.folder_ids) {
      if (!kestrove_core::text::is_utf8(folder)) {
        return tl::unexpected(Error::text("path contains invalid UTF-8 characters"));
      }
      ids[folder] = id;
    }
    out["folder_ids"] = std::move(ids);
  }
  return json::to_pretty(out);
}

tl::expected<Config, std::string> parse_config(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) return tl::unexpected(wrong(*doc, "struct Config"));
  // Keys missing from the text keep the initial values of the struct: `{}` gives an enabled
  // recorder with no folders and version 0. Unknown keys are passed over without an error.
  Config config;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const Json& v = it.value();
    const std::string& key = it.key();
    if (key == "enabled" || key == "follow_apps") {
      if (!v.is_boolean()) return tl::unexpected(wrong(v, "a boolean"));
      (key == "enabled" ? config.enabled : config.follow_apps) = v.get<bool>();
    } else if (key == "folders") {
      if (!v.is_array()) return tl::unexpected(wrong(v, "a sequence"));
      for (const Json& folder : v) {
        if (!folder.is_string()) return tl::unexpected(wrong(folder, "a string"));
        config.folders.push_back(folder.get<std::string>());
      }
    } else if (key == "keep_days") {
      // Unsigned values are bounded before the cast: 7 is taken here, -7 by the next branch, while
      // 9223372036854775808 and 7.5 are refused.
      if (v.is_number_unsigned() &&
          v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        config.keep_days = static_cast<std::int64_t>(v.get<std::uint64_t>());
      } else if (v.is_number_integer() && !v.is_number_unsigned()) {
        config.keep_days = v.get<std::int64_t>();
      } else {
        return tl::unexpected(wrong(v, "i64"));
      }
    } else if (key == "defaults_version") {
      // The range is checked before narrowing, as the cast would wrap: 4294967298 would turn into
      // 2 and pass for the current version. 4294967295 is the largest value accepted.
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
          (v.is_number_unsigned() && v.get<std::uint64_t>() > UINT32_MAX) ||
          (!v.is_number_unsigned() && v.get<std::int64_t>() > std::int64_t(UINT32_MAX))) {
        return tl::unexpected(wrong(v, "u32"));
      }
      config.defaults_version = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    } else if (key == "folder_ids") {
      if (!v.is_object()) return tl::unexpected(wrong(v, "a map"));
      for (auto id = v.begin(); id != v.end(); ++id) {
        if (!id.value().is_string()) return tl::unexpected(wrong(id.value(), "a string"));
        config.folder_ids[id.key()] = id.value().get<std::string>();
      }
    }
  }
  return config;
}

Config load_config(const std::string& home) {
  auto text = kestrove_platform::read_own_file(config_folder(home), "recorder.json",
                                               paths::kSettingsMaxBytes);
  // The defaults are returned without being saved, so loading alone does not create a file or
  // overwrite one that cannot be parsed.
  if (!text || !*text) return Config::defaults(home);
  auto stored = parse_config(**text);
  if (!stored) return Config::defaults(home);
  Config config = std::move(*stored);
  if (config.defaults_version >= kDefaultsVersion) return config;
  for (const char* name : kDefaultFolders) {
    std::string folder = paths::join(home, name);
    if (!is_folder(folder)) continue;
    bool covered = false;
    // A listed folder covers itself and what lies inside it, but not its parent. A stored
    // Documents keeps Documents/GitHub from being added; with an empty list and both present,
    // Documents/GitHub is added first and Documents after it.
    for (const std::string& listed : config.folders) covered |= undo::path::within(folder, listed);
    if (!covered) config.folders.push_back(folder);
  }
  // Set before the save, so the next load returns early. If the save fails, the file keeps its old
  // version and the merge is done again next time.
  config.defaults_version = kDefaultsVersion;
  (void)save_config(home, config);
  return config;
}

tl::expected<void, Error> save_config(const std::string& home, const Config& config) {
  if (auto made = kestrove_platform::make_own_folder(config_folder(home)); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  // Built before the existing file is touched, so a path that cannot be written as JSON leaves
  // that file as it was.
  auto text = config_text(config);
  if (!text) return tl::unexpected(text.error());
  // Uses the same test as `load_config` to tell whether the present file can be read. It has to
  // run before the replacement, and its failure stops the save.
  auto kept = paths::keep_unread_settings(
      config_path(home), [](std::string_view t) { return parse_config(t).has_value(); });
  if (!kept) return tl::unexpected(Error::text(kept.error()));
  auto written = paths::replace_file(config_path(home), *text);
  if (!written) return tl::unexpected(Error::system(written.error()));
  return {};
}

// Duplicates are kept: a link and its target, both listed, give the same real path twice.
std::vector<std::string> real_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& folder : folders) {
    if (!is_folder(folder)) continue;
    out.push_back(paths::real_path(folder).value_or(folder));
  }
  return out;
}

std::vector<std::string> watched_now(const std::string& home) {
  const Config config = load_config(home);
  std::vector<std::string> standing;
  for (const std::string& folder : config.folders) {
    // Compared before links are resolved, because identities are keyed by the configured path. A
    // folder swapped for a link would otherwise be looked up under the link's target and pass as
    // one with no identity.
    if (same_folder_as_added(config, folder)) standing.push_back(folder);
  }
  return real_folders(standing);
}

}  // namespace kestrove::recorder
