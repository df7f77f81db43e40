/*
 * Finds AI apps by looking at the application folders and at known command names in the tool
 * folders. scan passes each candidate to a Collector, which drops repeats, asks tracked_as whether
 * the catalog knows it, and files it as tracked or unknown. Both lists are then sorted by name.
 * Folder order matters, because the first candidate with a given id or command name wins.
 */
#include "agents/inventory.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "agents/ai_like.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/protect/process.hpp"
#include "kestrove_core/text/case.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/process.hpp"

namespace kestrove::agents {

namespace {

using kestrove_core::json::Json;
using kestrove_core::paths::join;

std::int64_t now_unix() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 and not a negative time.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The names in a folder in the order the system lists them; nothing when it cannot be listed.
std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The bundle's Info.plist as the property-list tool reads it, or none.
std::optional<Json> bundle_info(const std::string& bundle, std::chrono::milliseconds limit) {
  kestrove_platform::RunOptions options;
  options.timeout = limit;
  auto run = kestrove_platform::run_capture(
      {"plutil", "-convert", "json", "-o", "-", join(bundle, "Contents/Info.plist")}, options);
  // A tool that cannot start, runs past the limit or fails gives no info, so one bad bundle is
  // skipped and the scan goes on.
  if (!run || run->timed_out || run->exit_status != 0) return std::nullopt;
  auto doc = kestrove_core::json::parse_strict(run->out);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<std::string> string_at(const Json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_regular_file(const std::string& path) {
  // stat follows links, so a link to a regular file counts as one.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Collector {
  std::string_view home;
  // Holds bundle ids as they are and command names with "cli:" in front, so an app and a command
  // of the same name do not shut each other out.
  std::set<std::string, std::less<>> taken;
  Scan out;

  // Takes `key`; false when an earlier entry has it already.
  bool take(std::string key) { return taken.insert(std::move(key)).second; }

  void add_app(const std::string& bundle, std::string_view file_name,
               std::chrono::milliseconds limit) {
    // Only the exact lower-case extension marks a bundle; a name that is all extension
    // (".app") has none.
    constexpr std::string_view ext = ".app";
    if (file_name.size() <= ext.size() || !file_name.ends_with(ext)) return;
    // The entry's path goes into JSON texts, which cannot hold bytes that are not UTF-8.
    if (!kestrove_core::text::is_utf8(bundle)) return;
    std::string stem =
        kestrove_core::paths::display(file_name.substr(0, file_name.size() - ext.size()));
    auto info = bundle_info(bundle, limit);
    if (!info) return;
    std::string id = string_at(*info, "CFBundleIdentifier").value_or("");
    if (id.empty()) return;
    auto name = string_at(*info, "CFBundleDisplayName");
    if (!name) name = string_at(*info, "CFBundleName");
    if (!name) name = stem;
    // The id is claimed only after the bundle has proved readable, so a broken copy does not block
    // a good one in a later folder.
    if (!take(id)) return;
    if (id == kOwnBundleId) return;
    auto executable = string_at(*info, "CFBundleExecutable");
    // Without a named executable, the bundle's own path is matched against the catalog.
    std::string exe = executable ? join(join(bundle, "Contents/MacOS"), *executable) : bundle;
    Found found{*name, id, bundle, "app", tracked_as(home, id, exe, std::nullopt)};
    // A catalog match is enough by itself. The name test and the com.apple. exclusion apply only
    // to apps the catalog does not know.
    if (found.tracked_as) {
      out.tracked.push_back(std::move(found));
    } else if (ai_like(*name + " " + id + " " + stem) && !id.starts_with("com.apple.")) {
      out.unknown.push_back(std::move(found));
    }
  }

  void add_command(const std::string& folder, std::string_view name) {
    std::string candidate = join(folder, name);
    if (!kestrove_core::text::is_utf8(candidate) || !is_regular_file(candidate)) return;
    // Claimed only once the file is known to exist; otherwise a missing file in the first folder
    // would hide the command in every later one.
    if (!take("cli:" + std::string(name))) return;
    std::string command(name);
    // An unmatched command needs no ai_like test, since its name comes from the fixed list of tool
    // names.
    Found found{command, command, candidate, "command",
                tracked_as(home, std::nullopt, candidate, command)};
    (found.tracked_as ? out.tracked : out.unknown).push_back(std::move(found));
  }
};

}  // namespace

// Entries with a leading slash are used as they are; the others are taken as relative to the home.
std::vector<std::string> bin_dirs(std::string_view home) {
  std::vector<std::string> out;
  for (std::string_view dir : kToolBinDirs) {
    out.push_back(dir.starts_with('/') ? std::string(dir) : join(home, dir));
  }
  return out;
}

Folders fixed_folders(std::string_view home) {
  Folders folders;
  for (std::string_view dir : kAppFolders) {
    folders.apps.push_back(dir.starts_with('/') ? std::string(dir) : join(home, dir));
  }
  folders.bins = bin_dirs(home);
  return folders;
}

Scan scan(std::string_view home, const Folders& folders, std::chrono::milliseconds plist_limit) {
  Collector c{home, {}, {}};
  c.out.unix = now_unix();
  for (const std::string& folder : folders.apps) {
    for (const std::string& name : list_names(folder)) {
      c.add_app(join(folder, name), name, plist_limit);
    }
  }
  for (const std::string& folder : folders.bins) {
    for (std::string_view name : kCliToolNames) c.add_command(folder, name);
  }
  sort_by_name(c.out.tracked);
  sort_by_name(c.out.unknown);
  // out is a member of c, so without the move it would be copied.
  return std::move(c.out);
}

std::optional<std::string> tracked_as(std::string_view home,
                                      const std::optional<std::string>& bundle_id,
                                      const std::string& executable,
                                      const std::optional<std::string>& command) {
  kestrove_core::protect::ProcessIdentity identity;
  identity.exe = executable;
  if (command) identity.args.push_back(*command);
  identity.bundle_id = bundle_id;
  // The catalog is fetched on each call, so a scan made right after the extras changed matches
  // against the new ones.
  auto catalog = kestrove_core::protect::full_catalog(home);
  const auto* match = kestrove_core::protect::match_process(identity, *catalog);
  if (!match) return std::nullopt;
  return match->display_name;
}

void sort_by_name(std::vector<Found>& entries) {
  std::vector<std::pair<std::string, Found>> keyed;
  keyed.reserve(entries.size());
  // std::move is only a cast here, so f.name is still whole when to_lower reads it. Lower-casing
  // once per entry also spares doing it in every comparison.
  for (Found& f : entries) keyed.emplace_back(kestrove_core::text::to_lower(f.name), std::move(f));
  // A stable sort keeps entries whose names differ only in case in the order they were found.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.clear();
  for (auto& [key, f] : keyed) entries.push_back(std::move(f));
}

}  // namespace kestrove::agents
