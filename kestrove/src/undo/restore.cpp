#include "undo/restore.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "kestrove_core/paths/components.hpp"
#include "undo/files.hpp"
#include "undo/own_writes.hpp"
#include "undo/path.hpp"
#include "undo/reach.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

// Puts the saved copy back at `target`, reached from `from` without following links: clear
// what is there, make the missing folders, copy. A copy rather than a clone, because cloning
// works by path and a path can be redirected.
tl::expected<void, Error> put_back(const std::string& copy, const std::string& from,
                                   const std::string& target,
                                   const std::optional<std::string>& from_id) {
  auto place = reach::parent(from, target, /*make=*/true, from_id);
  if (!place) return tl::unexpected(place.error());
  if (auto removed = reach::remove(place->folder.fd(), place->name); !removed) return removed;
  auto copied = copy_tree_at(copy, place->folder.fd(), place->name);
  if (!copied) return tl::unexpected(copied.error());
  return {};
}

// Removes what is at `target`, reached from `from` without following links. A folder on the
// way that is gone means the path is gone too.
tl::expected<void, Error> take_away(const std::string& from, const std::string& target,
                                    const std::optional<std::string>& from_id) {
  auto place = reach::parent(from, target, /*make=*/false, from_id);
  if (!place) {
    if (place.error().code == std::errc::no_such_file_or_directory) return {};
    return tl::unexpected(place.error());
  }
  return reach::remove(place->folder.fd(), place->name);
}

// What the restore is about to write, noted first so that the recorder, which may look at a
// path as soon as it changes, never takes the restore for a new change.
std::vector<OwnWrite> own_writes(const std::string& store, const std::string& id,
                                 const Entry& entry, const std::vector<bool>& left,
                                 const std::vector<std::optional<std::string>>& refused) {
  std::vector<OwnWrite> notes;
  const std::int64_t now = unix_now();
  for (std::size_t i = 0; i < entry.items.size(); ++i) {
    const Item& item = entry.items[i];
    if (left[i] || refused[i]) continue;
    std::string target = path::normalize(item.path);
    if (item.state == State::Absent) {
      notes.push_back({now, "absent", target});
    } else if (item.state != State::Skipped) {
      auto more = notes_for_copy(store + "/" + id + "/" + std::to_string(i), target, now);
      notes.insert(notes.end(), more.begin(), more.end());
    }
  }
  return notes;
}

}  // namespace

kestrove_core::json::Json to_json(const Restored& r) {
  using kestrove_core::json::Json;
  // Paths are bytes; JSON text holds their readable form.
  auto texts = [](const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const std::string& path : paths) list.push_back(kestrove_core::paths::display(path));
    return list;
  };
  Json skipped = Json::array();
  for (const auto& [path, reason] : r.skipped) {
    skipped.push_back(Json::array({kestrove_core::paths::display(path), reason}));
  }
  Json out = Json::object();
  out["id"] = r.id;
  out["redo_id"] = r.redo_id;
  out["restored"] = texts(r.restored);
  out["removed"] = texts(r.removed);
  out["skipped"] = std::move(skipped);
  return out;
}

tl::expected<Restored, Error> restore(const std::string& store, const std::string& id,
                                      bool dry_run) {
  return restore(store, id, dry_run, {});
}

tl::expected<Restored, Error> restore(const std::string& store, const std::string& id, bool dry_run,
                                      const std::vector<std::string>& leave_alone) {
  auto entry = load(store, id);
  if (!entry) return tl::unexpected(entry.error());

  const std::optional<std::string> home = home_dir();
  path::Fence fence = path::fence(home, store);
  std::vector<std::optional<std::string>> refused;
  std::vector<std::string> safe_paths;
  std::vector<bool> left(entry->items.size(), false);
  // The entry's folder replaced since (by a link to another folder, say): nothing is read
  // from or written into what now stands there.
  const bool anchor_moved = entry->cwd_id && entry->cwd.starts_with('/') && [&] {
    auto now_id = reach::folder_id(path::normalize(entry->cwd));
    return now_id && *now_id != *entry->cwd_id;
  }();
  for (std::size_t i = 0; i < entry->items.size(); ++i) {
    const std::string& p = entry->items[i].path;
    left[i] = std::any_of(leave_alone.begin(), leave_alone.end(), [&](const std::string& other) {
      return path::within(path::normalize(p), path::normalize(other));
    });
    refused.push_back(path::refusal(p, fence));
    if (!refused.back() && anchor_moved &&
        reach::anchor(path::normalize(p), entry->cwd, home.value_or("")) ==
            path::normalize(entry->cwd)) {
      refused.back() = reach::kAnchorMoved;
    }
    if (!refused.back() && !left[i]) safe_paths.push_back(p);
  }

  Restored result;
  result.id = id;
  if (!dry_run) {
    auto redo = snapshot(store, safe_paths, "you", entry->session, entry->cwd, "undo " + id, id);
    if (!redo) return tl::unexpected(redo.error());
    result.redo_id = redo->id;
    if (entry->cwd_id && redo->cwd_id != entry->cwd_id) {
      // The redo writes where this entry's change was made, so it answers to the same folder.
      redo->cwd_id = entry->cwd_id;
      if (auto written = write_entry(store + "/" + redo->id, *redo); !written) {
        return tl::unexpected(written.error());
      }
    }
    note_own_writes(store, own_writes(store, id, *entry, left, refused), unix_now());
  }

  for (std::size_t i = 0; i < entry->items.size(); ++i) {
    const Item& item = entry->items[i];
    const std::string from =
        reach::anchor(path::normalize(item.path), entry->cwd, home.value_or(""));
    // A walk from the entry's own folder holds only while it is the folder the change was in.
    const std::optional<std::string> from_id =
        entry->cwd.starts_with('/') && from == path::normalize(entry->cwd) ? entry->cwd_id
                                                                           : std::nullopt;
    if (left[i]) continue;
    if (refused[i]) {
      result.skipped.emplace_back(item.path, *refused[i]);
      continue;
    }
    switch (item.state) {
      case State::File:
      case State::Dir:
      case State::Symlink: {
        std::string copy = store + "/" + id + "/" + std::to_string(i);
        if (!files::examine(copy)) {
          result.skipped.emplace_back(item.path, "the saved copy is gone");
        } else if (dry_run) {
          result.restored.push_back(item.path);
        } else if (auto put = put_back(copy, from, path::normalize(item.path), from_id); !put) {
          result.skipped.emplace_back(item.path, put.error().message());
        } else {
          result.restored.push_back(item.path);
        }
        break;
      }
      case State::Absent:
        if (dry_run) {
          result.removed.push_back(item.path);
        } else if (auto removed = take_away(from, path::normalize(item.path), from_id); !removed) {
          result.skipped.emplace_back(item.path, removed.error().message());
        } else {
          result.removed.push_back(item.path);
        }
        break;
      case State::Skipped:
        result.skipped.emplace_back(item.path, item.note);
        break;
    }
  }

  if (!dry_run) {
    // A later item that lies inside a removed path brings its folder back: the removal did not
    // hold, and saying it did would leave that residue unnoticed.
    std::erase_if(result.removed, [&](const std::string& removed) {
      if (!files::examine(removed)) return false;
      result.skipped.emplace_back(removed, "it came back after its removal");
      return true;
    });
    entry->undone_unix = unix_now();
    if (auto written = write_entry(store + "/" + id, *entry); !written) {
      return tl::unexpected(written.error());
    }
  }
  return result;
}

}  // namespace kestrove::undo
