/*
 * Undoes one activity by id, trying the undo store first and the tracker's records second. The
 * store restores its own entries, and the result is turned into an UndoReport. For a tracker
 * record, the added files that are still there are moved to the Trash and the id is then written
 * to undone.json. That file is checked before anything moves and rewritten only after the moves
 * succeed, so a failed undo leaves its id unrecorded. The reader of tracker records is one
 * process-wide slot guarded by a mutex.
 */
#include "activity/undo.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "activity/freedesktop_trash.hpp"
#include "activity/quote.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/file_flags.hpp"
#include "kestrove_platform/process.hpp"
#include "recorder/config.hpp"
#include "recorder/folders.hpp"
#include "tracker/status.hpp"
#include "undo/own_writes.hpp"
#include "undo/restore.hpp"
#include "undo/store.hpp"

namespace kestrove::activity {

namespace {

namespace paths = kestrove_core::paths;
using kestrove_core::json::Json;

// A record older than the newest 20,000 is not found, and undo then answers that the activity is
// no longer in the log.
constexpr std::size_t kTrackerRecords = 20'000;

std::mutex& reader_mutex() {
  static std::mutex m;
  return m;
}

// Touch the slot only while holding reader_mutex(). An empty function in it means the built-in
// reader.
ActivityReader& reader_slot() {
  static ActivityReader reader;
  return reader;
}

std::vector<recorder::Observed> read_tracker(const std::string& home, std::size_t limit) {
  ActivityReader reader;
  {
    // The reader is copied under the lock and called after it is released, so a long log read does
    // not hold up set_activity_reader, and a reader that calls it does not deadlock.
    std::lock_guard lock(reader_mutex());
    reader = reader_slot();
  }
  if (!reader) return tracker::read_activity(home, limit);
  return reader(home, limit);
}

// A dangling link counts as absent, and so does a path that stat cannot reach for another reason.
bool exists_following(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> displayed(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(paths::display(p));
  return out;
}

// "path: reason; path: reason".
std::string skipped_text(const std::vector<std::pair<std::string, std::string>>& skipped) {
  std::string why;
  for (const auto& [path, reason] : skipped) {
    why += fmt::format("{}{}: {}", why.empty() ? "" : "; ", paths::display(path), reason);
  }
  return why;
}

// Finder moves what a rename cannot (another volume) and picks the place in the Trash itself.
bool finder_delete(const std::string& path) {
  std::string script =
      "tell application \"Finder\" to delete POSIX file " + yaml_str(paths::display(path));
  auto run = kestrove_platform::run_capture({"osascript", "-e", script});
  // Success needs all three: the process ran, it exited with 0, and it did not run into the time
  // limit.
  return run && run->exit_status == 0 && !run->timed_out;
}

}  // namespace

Json to_json(const UndoReport& report) {
  Json out = Json::object();
  out["restored"] = report.restored;
  out["removed"] = report.removed;
  out["trashed"] = report.trashed;
  out["note"] = report.note ? Json(*report.note) : Json(nullptr);
  if (!report.skipped.empty()) {
    Json skipped = Json::array();
    for (const auto& [path, reason] : report.skipped)
      skipped.push_back(Json::array({path, reason}));
    out["skipped"] = std::move(skipped);
  }
  if (!report.cut_short.empty()) out["cut_short"] = report.cut_short;
  return out;
}

// Looks only at `skipped`, which undo fills for store entries. Changes that a tracker record
// cannot take back are in `note` and give none here.
std::optional<std::string> partly(const UndoReport& report) {
  if (report.skipped.empty()) return std::nullopt;
  return "not everything was put back: " + skipped_text(report.skipped);
}

void set_activity_reader(ActivityReader reader) {
  std::lock_guard lock(reader_mutex());
  reader_slot() = std::move(reader);
}

std::string undone_path(const std::string& home) {
  return recorder::state_folder(home) + "/undone.json";
}

std::set<std::string> undone(const std::string& home) {
  auto text = paths::read_regular_file(undone_path(home), paths::kSettingsMaxBytes);
  if (!text) return {};
  auto json = kestrove_core::json::parse_strict(*text);
  if (!json || !json->is_array()) return {};
  std::set<std::string> ids;
  for (const auto& item : *json) {
    // One item of another type voids the whole list, including the ids gathered before it.
    if (!item.is_string()) return {};
    ids.insert(item.get<std::string>());
  }
  return ids;
}

bool trashable(const recorder::Touched& item) {
  if (item.change != "added") return false;
  if (!exists_following(item.path)) return false;
  auto locked = kestrove_platform::user_immutable(item.path);
  // When the flag cannot be read, the item counts as unlocked.
  return !(locked && *locked);
}

tl::expected<std::string, Error> trash(const std::string& home, const std::string& path) {
  if (kestrove_platform::desktop() == kestrove_platform::Desktop::Freedesktop) {
    return move_to_freedesktop_trash(home, path);
  }
  // Paths such as "/" and "/tmp/.." have no last component to name the file by in the Trash.
  auto name = paths::file_name(path);
  if (!name)
    return tl::unexpected(Error::text(fmt::format("{} has no name", paths::display(path))));
  std::string base = paths::display(*name);
  std::string folder = paths::join(home, ".Trash");
  std::string candidate = paths::join(folder, base);
  // The number goes after the whole name, extension included: with "notes.txt" and "notes.txt 2"
  // taken, the result is "notes.txt 3". A free name is needed because rename replaces an existing
  // file without asking.
  for (std::uint64_t n = 2; exists_following(candidate); ++n) {
    candidate = paths::join(folder, fmt::format("{} {}", base, n));
  }
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, the rename below fails and
  // Finder is asked.
  std::filesystem::create_directories(folder, ec);
  if (std::rename(path.c_str(), candidate.c_str()) == 0) return candidate;
  if (finder_delete(path)) return candidate;
  return tl::unexpected(
      Error::text(fmt::format("could not move {} to the Trash", paths::display(path))));
}

tl::expected<UndoReport, Error> undo(const std::string& home, const std::string& id,
                                     const std::vector<std::string>& leave_alone) {
  // Once the id is found in the store, every path returns, so a refused restore never falls
  // through to a tracker record with the same id. `undone.json` is neither read nor written for
  // store entries.
  if (auto store = kestrove::undo::store_dir()) {
    for (const auto& entry : kestrove::undo::entries(*store)) {
      if (entry.id != id) continue;
      auto restored = kestrove::undo::restore(*store, id, /*dry_run=*/false, leave_alone,
                                              recorder::watched_now(home));
      if (!restored) return tl::unexpected(restored.error());
      // Only a total refusal is an error. With one file restored and one skipped, the report is
      // returned and partly() words the rest.
      if (restored->restored.empty() && restored->removed.empty() && !restored->skipped.empty()) {
        // Everything was refused: saying it was undone would hide that nothing changed.
        return tl::unexpected(
            Error::text("nothing was put back: " + skipped_text(restored->skipped)));
      }
      UndoReport report;
      report.restored = displayed(restored->restored);
      report.removed = displayed(restored->removed);
      for (const auto& [path, reason] : restored->skipped) {
        report.skipped.emplace_back(paths::display(path), reason);
      }
      report.cut_short = restored->cut_short;
      return report;
    }
  }

  auto records = read_tracker(home, kTrackerRecords);
  // Points into `records`, which must stay unchanged until the last use below.
  const recorder::Observed* record = nullptr;
  for (const auto& r : records) {
    if (r.id && *r.id == id) {
      record = &r;
      break;
    }
  }
  if (!record) return tl::unexpected(Error::text("that activity is no longer in the log"));
  // Without this check a second undo would trash a file made later at the same path.
  if (undone(home).count(id)) return tl::unexpected(Error::text("this was already undone"));

  UndoReport report;
  if (auto store = kestrove::undo::store_dir()) {
    // Moving to the Trash takes the files out of a watched folder: not a change of any app.
    std::vector<kestrove::undo::OwnWrite> notes;
    const std::int64_t now = kestrove::undo::unix_now();
    for (const auto& item : record->items) {
      // The same test as in the moving loop, so the notes name the files about to go, and they are
      // written before the first move.
      if (trashable(item)) notes.push_back({now, "absent", item.path});
    }
    kestrove::undo::note_own_writes(*store, notes, now);
  }
  for (const auto& item : record->items) {
    // Tested again at the moment of the move: an item listed twice is gone after its first move
    // and is passed over.
    if (!trashable(item)) continue;
    auto moved = trash(home, item.path);
    if (!moved) return tl::unexpected(moved.error());
    report.trashed.push_back(paths::display(item.path));
  }
  std::size_t kept = 0;
  for (const auto& item : record->items) {
    // Counts by the recorded change alone. Added files that are gone or locked are not included.
    if (item.change != "added") ++kept;
  }
  if (kept > 0) {
    report.note = fmt::format(
        "{} changed or deleted file(s) could not be put back: Tessiva Kestrove had no copy (only "
        "watched folders are backed up).",
        kept);
  }
  // A note alone is enough for success, so a record with only modified files is marked undone. One
  // whose added files are all gone or locked fails and stays unmarked, so it can be tried again
  // after unlocking.
  if (report.trashed.empty() && !report.note) {
    return tl::unexpected(Error::text("nothing left to undo"));
  }

  std::set<std::string> ids = undone(home);
  ids.insert(id);
  Json list = Json::array();
  for (const auto& i : ids) list.push_back(paths::display(i));
  std::error_code ec;
  // The state folder may not exist yet at the first undo.
  std::filesystem::create_directories(recorder::state_folder(home), ec);
  (void)paths::replace_file(undone_path(home), kestrove_core::json::to_compact(list));
  return report;
}

}  // namespace kestrove::activity
