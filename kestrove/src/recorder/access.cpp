/*
 * Keeps the shared hand-off record and uses it to decide which folders this recorder watches. Each
 * change reads the whole record, alters the fields of its own role and writes the record back, so
 * the other role's fields are carried along. Folder choice takes its outside facts from a
 * `PickContext`, and the overload without one fills it from the running process. A stored process
 * id is only a hint and is checked against the live process before it is believed or signalled.
 */
#include "recorder/access.hpp"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/process_table.hpp"
#include "recorder/config.hpp"
#include "recorder/folders.hpp"
#include "recorder/places.hpp"
#include "recorder/tool_lines.hpp"
#include "undo/path.hpp"

namespace kestrove::recorder {

namespace json = kestrove_core::json;
namespace paths = kestrove_core::paths;
namespace text = kestrove_core::text;
using json::Json;

namespace {

// Order counts: the same folders in another order are unequal, which makes `write_access` replace
// the file.
bool same_paths(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!paths::same_path(a[i], b[i])) return false;
  }
  return true;
}

bool contains_path(const std::vector<std::string>& list, const std::string& path) {
  for (const std::string& item : list) {
    if (paths::same_path(item, path)) return true;
  }
  return false;
}

// One item of the wrong type rejects the whole list, so a caller never gets part of it.
tl::expected<std::vector<std::string>, std::string> string_list(const Json& v) {
  if (!v.is_array()) return tl::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const Json& item : v) {
    if (!item.is_string()) return tl::unexpected(json::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Has three outcomes: an error for a wrong type or range, an empty optional for null, and a
// number. 4294967295 is accepted, while 4294967296, -1 and 5.0 are errors.
tl::expected<std::optional<std::uint32_t>, std::string> optional_u32(const Json& v) {
  if (v.is_null()) return std::optional<std::uint32_t>();
  // A non-negative whole number may be held as signed or unsigned, so both forms are let through.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    return tl::unexpected(json::invalid_type(v, "u32"));
  }
  std::uint64_t n = v.get<std::uint64_t>();
  if (n > UINT32_MAX) return tl::unexpected(json::invalid_type(v, "u32"));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
}

// The words of a process's command line as ps shows them, and ps's view of its owner, where
// the platform has no process table of its own.
struct ProcessView {
  uid_t uid = 0;
  std::vector<std::string> words;
};

std::optional<ProcessView> view_of(std::uint32_t pid) {
  ProcessView view;
  auto uid = kestrove_platform::process_uid(pid);
  // An outer value means the platform answered from its own process table, and an empty inner one
  // that it has no owner for this pid. Only without an outer value does the code go on to `ps`.
  if (uid) {
    if (!*uid) return std::nullopt;
    auto row = kestrove_platform::process_row(pid);
    if (!row) return std::nullopt;
    view.uid = **uid;
    std::string joined;
    // The arguments are joined and split again at white space, so that an argument with spaces
    // falls into several words just as it does in `ps` output. `runs_recorder` can then treat both
    // sources alike.
    for (const std::string& arg : row->argv) joined += arg + " ";
    std::string line = paths::display(joined);
    for (auto word : text::split_white_space(line)) view.words.emplace_back(word);
    return view;
  }
  // The trailing `=` after `uid` and `args` suppresses the header line, so the first word is the
  // owner's number and the rest is the command line.
  auto run = kestrove_platform::run_capture(
      {"ps", "-o", "uid=", "-o", "args=", "-p", std::to_string(pid)});
  if (!run) return std::nullopt;
  std::string out = paths::display(run->out);
  auto words = text::split_white_space(out);
  // No words means `ps` printed no row for this pid.
  if (words.empty()) return std::nullopt;
  auto owner = parse_u32(words[0]);
  if (!owner) return std::nullopt;
  view.uid = static_cast<uid_t>(*owner);
  for (std::size_t i = 1; i < words.size(); ++i) view.words.emplace_back(words[i]);
  return view;
}

// "…/kestrove recorder run", with the program's folder possibly holding spaces.
bool runs_recorder(const std::vector<std::string>& words) {
  // Matches from the end because spaces in the folder shift the front. `/My Apps/kestrove recorder
  // run` gives four words; the third from the end is `Apps/kestrove`, whose file name is
  // `kestrove`. The size test also keeps `n - 3` from wrapping, and any argument after `run` makes
  // the match fail.
  std::size_t n = words.size();
  if (n < 3 || words[n - 2] != "recorder" || words[n - 1] != "run") return false;
  auto name = paths::file_name(words[n - 3]);
  return name && *name == "kestrove";
}

}  // namespace

bool same_access(const Access& a, const Access& b) {
  if (!same_paths(a.denied, b.denied) || a.app_pid != b.app_pid ||
      !same_paths(a.app_folders, b.app_folders) || a.app_fda != b.app_fda ||
      a.app_uid != b.app_uid || a.app_probe.size() != b.app_probe.size()) {
    return false;
  }
  // Only `x` is tested against its end: the sizes were found equal above, so `y` cannot run past
  // its own.
  for (auto x = a.app_probe.begin(), y = b.app_probe.begin(); x != a.app_probe.end(); ++x, ++y) {
    if (!paths::same_path(x->first, y->first) || x->second != y->second) return false;
  }
  return true;
}

std::string access_path(const std::string& home) {
  return paths::join(state_folder(home), "recorder-access.json");
}

tl::expected<std::string, Error> access_text(const Access& access) {
  auto list = [](const std::vector<std::string>& folders) -> tl::expected<Json, Error> {
    Json out = Json::array();
    for (const std::string& folder : folders) {
      // One folder name that is not UTF-8 fails the whole text, since JSON strings cannot carry it
      // unchanged. `write_access` then leaves the stored file alone.
      if (!text::is_utf8(folder)) {
        return tl::unexpected(Error::text("path contains invalid UTF-8 characters"));
      }
      out.push_back(folder);
    }
    return out;
  };
  Json out = Json::object();
  auto denied = list(access.denied);
  if (!denied) return tl::unexpected(denied.error());
  out["denied"] = std::move(*denied);
  // Written as null when absent, unlike the optional keys below, so the key is in every record.
  out["app_pid"] = access.app_pid ? Json(*access.app_pid) : Json(nullptr);
  auto folders = list(access.app_folders);
  if (!folders) return tl::unexpected(folders.error());
  out["app_folders"] = std::move(*folders);
  if (!access.app_probe.empty()) {
    Json probe = Json::object();
    for (const auto& [folder, ok] : access.app_probe) {
      if (!text::is_utf8(folder)) {
        return tl::unexpected(Error::text("path contains invalid UTF-8 characters"));
      }
      probe[paths::display(folder)] = ok;
    }
    out["app_probe"] = std::move(probe);
  }
  if (access.app_fda) out["app_fda"] = true;
  if (access.app_uid) out["app_uid"] = *access.app_uid;
  return json::to_pretty(out);
}

// Unknown keys are skipped and missing ones keep their defaults, so a record with more or fewer
// keys still parses. A known key with a wrong type rejects the whole record.
tl::expected<Access, std::string> parse_access(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) return tl::unexpected(json::invalid_type(*doc, "struct Access"));
  Access access;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "denied" || key == "app_folders") {
      auto list = string_list(v);
      if (!list) return tl::unexpected(list.error());
      (key == "denied" ? access.denied : access.app_folders) = std::move(*list);
    } else if (key == "app_pid" || key == "app_uid") {
      auto n = optional_u32(v);
      if (!n) return tl::unexpected(n.error());
      (key == "app_pid" ? access.app_pid : access.app_uid) = *n;
    } else if (key == "app_probe") {
      if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "a map"));
      for (auto probe = v.begin(); probe != v.end(); ++probe) {
        if (!probe.value().is_boolean()) {
          return tl::unexpected(json::invalid_type(probe.value(), "a boolean"));
        }
        access.app_probe[probe.key()] = probe.value().get<bool>();
      }
    } else if (key == "app_fda") {
      if (!v.is_boolean()) return tl::unexpected(json::invalid_type(v, "a boolean"));
      access.app_fda = v.get<bool>();
    }
  }
  return access;
}

Access read_access(const std::string& home) {
  auto text = paths::read_regular_file(access_path(home), paths::kSettingsMaxBytes);
  if (!text) return {};
  // A record that does not parse counts as empty, so callers go on as if nothing had been handed
  // over.
  return parse_access(*text).value_or(Access{});
}

void write_access(const std::string& home, const Access& access) {
  if (same_access(read_access(home), access)) return;
  std::error_code ec;
  // The error code is not looked at: if the folder cannot be made, replacing the file fails as
  // well, and that is ignored too.
  std::filesystem::create_directories(state_folder(home), ec);
  auto text = access_text(access);
  if (!text) return;
  (void)paths::replace_file(access_path(home), *text);
}

bool is_app_recorder(std::uint32_t pid) {
  // Must come before the cast: `kill` reads 0 and negative values as process groups, and
  // 4294967295 would become -1.
  if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only asks whether the process exists and may be signalled, which
  // spares the costlier lookup for a dead pid.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  auto view = view_of(pid);
  // A pid can be reused after the recorder ends, so the owner and the command line must both
  // match.
  return view && view->uid == ::getuid() && runs_recorder(view->words);
}

void stop_app_recorder(const std::string& home) {
  Access access = read_access(home);
  if (!access.app_pid) return;
  std::uint32_t pid = *access.app_pid;
  access.app_pid.reset();
  // A stale pid gets no signal, but the record is still cleared below, so the daemon role stops
  // leaving those folders out.
  if (is_app_recorder(pid)) (void)::kill(static_cast<pid_t>(pid), SIGTERM);
  access.app_folders.clear();
  write_access(home, access);
}

PickContext pick_context(const std::string& home) {
  PickContext context;
  const char* role = std::getenv("KESTROVE_RECORDER_ROLE");
  // Only the exact value `app` selects the role app; an unset variable or any other text means the
  // daemon role.
  context.role_app = role && std::string_view(role) == "app";
  // Captures `home` by value so that the probe still works when the context outlives the caller's
  // string.
  context.full_disk_access = [home] { return full_disk_access(home); };
  context.app_recorder_alive = is_app_recorder;
  context.pid = static_cast<std::uint32_t>(::getpid());
  context.uid = static_cast<std::uint32_t>(::getuid());
  return context;
}

std::vector<std::string> pick_folders(const std::string& home,
                                      const std::vector<std::string>& folders) {
  return pick_folders(home, folders, pick_context(home));
}

std::vector<std::string> pick_folders(const std::string& home,
                                      const std::vector<std::string>& folders,
                                      const PickContext& context) {
  std::vector<std::string> real = real_folders(folders);
  Access access = read_access(home);
  std::vector<std::string> kept;
  // The role app starts from the `denied` list last stored, not from all configured folders, and
  // leaves that list unchanged. Folders it cannot read are still entered in the probe as false.
  if (context.role_app) {
    std::map<std::string, bool> probe;
    for (const std::string& folder : access.denied) {
      if (!contains_path(real, folder)) continue;  // no longer configured
      bool ok = readable(folder);
      probe[paths::display(folder)] = ok;
      if (ok) kept.push_back(folder);
    }
    access.app_probe = std::move(probe);
    access.app_fda = context.full_disk_access();
    access.app_uid = context.uid;
    access.app_pid = context.pid;
    // Published together with the pid, because the daemon role uses this list only while that pid
    // is a live recorder.
    access.app_folders = kept;
    write_access(home, access);
    return kept;
  }
  std::vector<std::string> covered;
  // With a dead or missing recorder `covered` stays empty, so the daemon role takes back each
  // folder it can read itself.
  if (access.app_pid && context.app_recorder_alive(*access.app_pid)) covered = access.app_folders;
  std::vector<std::string> denied;
  for (const std::string& folder : real) {
    // `may_look` comes first, so a folder it refuses is never opened by `readable`. Given A and B
    // readable, C refused and B covered by the role app, the result is `kept` = A and `denied` =
    // C; B is in neither.
    if (may_look(home, folder, context.full_disk_access) && readable(folder)) {
      if (!contains_path(covered, folder)) kept.push_back(folder);
    } else {
      denied.push_back(folder);
    }
  }
  access.denied = std::move(denied);
  write_access(home, access);
  return kept;
}

// Leaves the configuration alone unless the folder adds something new under the home folder.
void maybe_follow(const std::string& home, const std::string& folder) {
  using undo::path::within;
  if (paths::same_path(folder, home) || !within(folder, home) ||
      within(folder, paths::join(home, "Library")) || within(folder, state_folder(home))) {
    return;
  }
  Config config = load_config(home);
  // With `/u/work` listed, `/u/work/app` is already watched and adding it would be a duplicate.
  // The test goes one way only: adding `/u/work` later does not remove a listed `/u/work/app`.
  for (const std::string& listed : config.folders) {
    if (within(folder, listed)) return;
  }
  config.folders.push_back(folder);
  // The identity is stored only when it can be read; the folder is added either way.
  if (auto id = folder_identity(folder)) config.folder_ids[folder] = *id;
  (void)save_config(home, config);
}

}  // namespace kestrove::recorder
