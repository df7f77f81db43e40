#include "activity/command.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "activity/alerts.hpp"
#include "activity/rules.hpp"
#include "activity/undo.hpp"
#include "kestrove_audit/file_io.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/visible.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "recorder/folders.hpp"
#include "screens/screens.hpp"

namespace kestrove::activity {

namespace {

namespace paths = kestrove_core::paths;
namespace fs = std::filesystem;
using kestrove_core::json::Json;

std::mutex& screens_mutex() {
  static std::mutex m;
  return m;
}

ScreensClear& screens_slot() {
  static ScreensClear clear;
  return clear;
}

std::vector<std::string> clear_screens(const std::string& home) {
  ScreensClear clear;
  {
    std::lock_guard lock(screens_mutex());
    clear = screens_slot();
  }
  if (!clear) return screens::clear(home);
  return clear(home);
}

ErrorChain could_not_clear(const std::string& path, int errnum) {
  return ErrorChain::system(fmt::format("could not clear {}", paths::display(path)), errnum);
}

// One of the program's own folders, checked before anything in any of them is cleared: a folder
// that is a link or not ours stops the whole clear with its name, and nothing is removed.
tl::expected<kestrove_platform::UniqueFd, ErrorChain> own_folder(const std::string& path) {
  auto folder = kestrove_platform::open_own_folder(path, kestrove_platform::IfMissing::kNone);
  if (!folder) return tl::unexpected(ErrorChain::text(folder.error().message));
  return std::move(*folder);
}

// Empties the regular file `name` of `dir` in place (its mode and place kept); a missing one, a
// pipe, a device or a folder is skipped. A link planted at the log's name is removed, never
// followed, so clearing cannot empty whatever file it points at.
tl::expected<bool, ErrorChain> empty_file(int dir, const std::string& name,
                                          const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return tl::unexpected(could_not_clear(path, errno));
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) return false;
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Swapped for a link since it was looked at: that link goes too.
    if (errno == ELOOP && ::unlinkat(dir, name.c_str(), 0) == 0) return true;
    return tl::unexpected(could_not_clear(path, errno));
  }
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int err = regular && ::ftruncate(fd, 0) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return tl::unexpected(could_not_clear(path, err));
  return regular;
}

// Removes the regular file `name` of `dir`; anything else there stays.
tl::expected<bool, ErrorChain> remove_file(int dir, const std::string& name,
                                           const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return tl::unexpected(could_not_clear(path, errno));
  return true;
}

// The audit logs and then their head, under the writer's exclusive lock: an append waits, then
// starts a new chain; readers never see logs without the head that vouches for them. The
// folder's other files (the stop flag, the decoys, the lock itself) are not activity.
tl::expected<void, ErrorChain> clear_audit(int dir, const fs::path& folder,
                                           std::vector<std::string>& cleared) {
  namespace writer = kestrove_audit::writer;
  const fs::path lock_path = folder / writer::kLockName;
  const int lock_fd = ::openat(dir, writer::kLockName,
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock_fd < 0) return tl::unexpected(could_not_clear(lock_path.string(), errno));
  kestrove_audit::file_io::Fd lock(lock_fd);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return tl::unexpected(could_not_clear(lock_path.string(), EINVAL));
  }
  if (auto held = kestrove_audit::file_io::lock(lock.get(), /*exclusive=*/true); !held) {
    return tl::unexpected(could_not_clear(lock_path.string(), held.error().code));
  }
  auto logs = writer::ordered_log_files_at(dir, folder);
  if (!logs) return {};
  std::vector<fs::path> targets = std::move(*logs);
  targets.push_back(folder / writer::kHeadName);
  for (const auto& target : targets) {
    auto removed = remove_file(dir, target.filename().string(), target.string());
    if (!removed) return tl::unexpected(removed.error());
    if (*removed) cleared.push_back(paths::display(target.string()));
  }
  // The lock file's record of lines in flight belongs to the chain just removed.
  if (::ftruncate(lock.get(), 0) != 0) {
    return tl::unexpected(could_not_clear(lock_path.string(), errno));
  }
  return {};
}

Json to_json(const std::vector<Watch>& list) {
  Json out = Json::array();
  for (const auto& w : list) {
    Json item = Json::object();
    item["kind"] = paths::display(w.kind);
    item["value"] = paths::display(w.value);
    out.push_back(std::move(item));
  }
  return out;
}

Json to_json(const std::set<std::string>& set) {
  Json out = Json::array();
  for (const auto& s : set) out.push_back(paths::display(s));
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool needs_value(const std::string& action) { return action != "list" && action != "clear"; }

// The action's keys for the JSON line, or its error.
tl::expected<Json, ErrorChain> run(const std::string& home, const std::string& action,
                                   const std::string& value, const std::string& kind,
                                   std::optional<std::string>& partial) {
  Json out = Json::object();
  if (action == "undo") {
    auto report = undo(home, value);
    if (!report) return tl::unexpected(report.error());
    partial = partly(*report);
    return to_json(*report);
  }
  if (action == "lock") {
    auto flagged = lock(home, value);
    if (!flagged) return tl::unexpected(flagged.error());
    out["locked"] = true;
    out["unchangeable"] = *flagged;
    return out;
  }
  if (action == "unlock") {
    if (auto done = unlock(home, value); !done) return tl::unexpected(done.error());
    out["locked"] = false;
    return out;
  }
  if (action == "alert" || action == "unalert") {
    auto done = action == "alert" ? alert(home, kind, value) : unalert(home, kind, value);
    if (!done) return tl::unexpected(done.error());
    out["watching"] = action == "alert";
    return out;
  }
  if (action == "block") {
    auto key = block(home, value);
    if (!key) return tl::unexpected(key.error());
    out["blocked"] = *key;
    return out;
  }
  if (action == "unblock") {
    if (auto done = unblock(home, value); !done) return tl::unexpected(done.error());
    out["blocked"] = false;
    return out;
  }
  if (action == "list") {
    out["watches"] = to_json(watches(home));
    out["blocked"] = to_json(rule_descriptions(home, kBlockIdPrefix, kBlockDescriptionPrefix));
    out["locked"] = to_json(rule_descriptions(home, kLockIdPrefix, kLockDescriptionPrefix));
    return out;
  }
  // clear
  auto cleared = clear_logs(home);
  if (!cleared) return tl::unexpected(cleared.error());
  out["cleared"] = *cleared;
  return out;
}

}  // namespace

void set_screens_clear(ScreensClear clear) {
  std::lock_guard lock(screens_mutex());
  screens_slot() = std::move(clear);
}

tl::expected<std::vector<std::string>, ErrorChain> clear_logs(const std::string& home) {
  std::vector<std::string> cleared;
  const std::string state = recorder::state_folder(home);
  const std::string talk = paths::join(home, ".tessiva-talk/kestrove");
  auto state_fd = own_folder(state);
  if (!state_fd) return tl::unexpected(state_fd.error());
  auto talk_fd = own_folder(talk);
  if (!talk_fd) return tl::unexpected(talk_fd.error());
  if (state_fd->valid()) {
    if (auto screens = own_folder(screens::screens_dir(home)); !screens) {
      return tl::unexpected(screens.error());
    }
  }
  std::optional<fs::path> audit_folder;
  kestrove_platform::UniqueFd audit_fd;
  if (auto folder = kestrove_audit::paths::PlatformPaths::from_env().directory()) {
    auto opened = own_folder(folder->string());
    if (!opened) return tl::unexpected(opened.error());
    audit_folder = *folder;
    audit_fd = std::move(*opened);
  }

  struct Log {
    int dir;
    std::string folder;
    const char* name;
  };
  for (const Log& log :
       {Log{state_fd->get(), state, "activity.jsonl"},
        Log{state_fd->get(), state, "recorder.jsonl"}, Log{talk_fd->get(), talk, "last-ask.log"}}) {
    if (log.dir < 0) continue;
    const std::string path = paths::join(log.folder, log.name);
    auto emptied = empty_file(log.dir, log.name, path);
    if (!emptied) return tl::unexpected(emptied.error());
    if (*emptied) cleared.push_back(paths::display(path));
  }
  if (state_fd->valid()) {
    const std::string undone_file = undone_path(home);
    auto removed =
        remove_file(state_fd->get(), fs::path(undone_file).filename().string(), undone_file);
    if (!removed) return tl::unexpected(removed.error());
    if (*removed) cleared.push_back(paths::display(undone_file));
  }
  for (auto& screen : clear_screens(home)) cleared.push_back(std::move(screen));
  if (audit_fd.valid()) {
    if (auto audit = clear_audit(audit_fd.get(), *audit_folder, cleared); !audit) {
      return tl::unexpected(audit.error());
    }
  }
  return cleared;
}

int cli(const std::string& action, const std::optional<std::string>& value,
        const std::optional<std::string>& kind, bool json) {
  auto fail = [&](const ErrorChain& error) {
    if (json) {
      Json line = Json::object();
      line["ok"] = false;
      line["action"] = paths::display(action);
      line["error"] = paths::display(error.full());
      std::fputs((kestrove_core::json::to_compact(line) + "\n").c_str(), stdout);
    } else {
      std::fputs((error.full() + "\n").c_str(), stderr);
    }
    return 1;
  };

  const char* env = std::getenv("HOME");
  if (!env || !*env) return fail(ErrorChain::text("HOME is not set"));
  const std::string home = env;
  static constexpr std::string_view kActions[] = {"undo",  "lock",    "unlock", "alert", "unalert",
                                                  "block", "unblock", "list",   "clear"};
  bool known = false;
  for (auto a : kActions) known = known || a == action;
  if (!known) {
    return fail(ErrorChain::text(fmt::format(
        "unknown action {} (undo, lock, unlock, alert, unalert, block, unblock, list, clear)",
        paths::display(action))));
  }
  if (needs_value(action) && !value) {
    return fail(ErrorChain::text(fmt::format("say what to {}", action)));
  }

  std::optional<std::string> partial;
  auto keys = run(home, action, value.value_or(""), kind.value_or("path"), partial);
  if (!keys) return fail(keys.error());
  if (partial) {
    // Part of it done: what was done is listed, and the answer is still a failure.
    if (!json) return fail(ErrorChain::text(*partial));
    Json line = Json::object();
    line["ok"] = false;
    line["action"] = action;
    line["error"] = paths::display(*partial);
    for (auto& [key, v] : keys->items()) line[key] = v;
    std::fputs((kestrove_core::json::to_compact(line) + "\n").c_str(), stdout);
    return 1;
  }
  if (json) {
    Json line = Json::object();
    line["ok"] = true;
    line["action"] = action;
    for (auto& [key, v] : keys->items()) line[key] = v;
    std::fputs((kestrove_core::json::to_compact(line) + "\n").c_str(), stdout);
  } else {
    std::fputs(result_text(action, value.value_or(""), *keys).c_str(), stdout);
  }
  return 0;
}

std::string result_text(const std::string& action, const std::string& value, const Json& keys) {
  if (action == "list") return list_text(keys);
  if (action == "lock") {
    const bool folder = is_folder(value);
    std::string text = fmt::format("Locked {}{}: AI apps may not read, change, move or delete {}.\n",
                                   paths::display(value), folder ? " and everything inside it" : "",
                                   folder ? "any of it" : "it");
    if (keys.value("unchangeable", false)) {
      text += "It is also marked unchangeable for every program until you unlock it.\n";
    } else {
      text +=
          "Only an administrator can mark it unchangeable for every program on this computer, "
          "so programs you start yourself can still change it.\n";
    }
    return text;
  }
  if (action == "unlock") {
    return fmt::format("Unlocked {}: AI apps may change it again.\n", paths::display(value));
  }
  if (action == "block" && keys.contains("blocked") && keys["blocked"].is_string()) {
    const std::string key = keys["blocked"].get<std::string>();
    return fmt::format(
        "Blocked every `{}` command, whatever follows it, for AI apps.\n"
        "Take it back with: kestrove activity unblock '{}'\n",
        key, key);
  }
  if (action == "unblock") {
    return fmt::format("Unblocked `{}`: AI apps may run it again.\n", paths::display(value));
  }
  if (action == "clear") return clear_text(keys.value("cleared", Json::array()));
  return "Done.\n";
}

// What `clear` erased, file by file: the audit log among them is named as such, since it is
// the record `log verify` checks and nothing brings it back.
std::string clear_text(const Json& cleared) {
  if (!cleared.is_array() || cleared.empty()) return "Nothing to erase: no activity is kept.\n";
  std::string out = fmt::format("Erased {} file{} of activity:\n", cleared.size(),
                                cleared.size() == 1 ? "" : "s");
  bool audit = false;
  for (const auto& item : cleared) {
    const std::string path = item.is_string() ? item.get<std::string>() : std::string();
    out += "  " + kestrove_core::text::visible(path) + "\n";
    const std::string name = fs::path(path).filename().string();
    audit = audit || name.starts_with("audit.");
  }
  if (audit) {
    out += "The audit log's entries are gone with it: the next action starts a new chain, and "
           "`kestrove log verify` counts from there.\n";
  }
  return out;
}

std::string list_text(const Json& list) {
  std::string out;
  auto section = [&](const char* title, const Json& items, auto line) {
    if (!items.is_array() || items.empty()) {
      out += fmt::format("{}: empty.\n", title);
      return;
    }
    out += fmt::format("{} ({}):\n", title, items.size());
    for (const auto& item : items) out += "  " + line(item) + "\n";
  };
  // Values an agent may have set: shown with their hidden characters marked.
  auto text = [](const Json& v) {
    return v.is_string() ? kestrove_core::text::visible(v.get<std::string>()) : std::string();
  };
  section("Tell me next time", list.value("watches", Json::array()), [&](const Json& w) {
    const std::string kind = text(w.value("kind", Json()));
    return fmt::format("{} ({})", text(w.value("value", Json())),
                       kind == "path" ? "file or folder" : kind);
  });
  section("Blocked commands", list.value("blocked", Json::array()), text);
  section("Locked files", list.value("locked", Json::array()), text);
  return out;
}

}  // namespace kestrove::activity
