#include "undo/restore.hpp"

#include <filesystem>
#include <optional>

#include "kestrove_core/paths/components.hpp"
#include "undo/files.hpp"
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
                                   const std::string& target) {
  auto place = reach::parent(from, target, /*make=*/true);
  if (!place) return tl::unexpected(place.error());
  if (auto removed = reach::remove(place->folder.fd(), place->name); !removed) return removed;
  auto copied = copy_tree_at(copy, place->folder.fd(), place->name);
  if (!copied) return tl::unexpected(copied.error());
  return {};
}

// Removes what is at `target`, reached from `from` without following links. A folder on the
// way that is gone means the path is gone too.
tl::expected<void, Error> take_away(const std::string& from, const std::string& target) {
  auto place = reach::parent(from, target, /*make=*/false);
  if (!place) {
    if (place.error().code == std::errc::no_such_file_or_directory) return {};
    return tl::unexpected(place.error());
  }
  return reach::remove(place->folder.fd(), place->name);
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
  auto entry = load(store, id);
  if (!entry) return tl::unexpected(entry.error());

  const std::optional<std::string> home = home_dir();
  path::Fence fence = path::fence(home, store);
  std::vector<std::optional<std::string>> refused;
  std::vector<std::string> safe_paths;
  for (const Item& item : entry->items) {
    refused.push_back(path::refusal(item.path, fence));
    if (!refused.back()) safe_paths.push_back(item.path);
  }

  Restored result;
  result.id = id;
  if (!dry_run) {
    auto redo = snapshot(store, safe_paths, "you", entry->session, entry->cwd, "undo " + id, id);
    if (!redo) return tl::unexpected(redo.error());
    result.redo_id = redo->id;
  }

  for (std::size_t i = 0; i < entry->items.size(); ++i) {
    const Item& item = entry->items[i];
    const std::string from =
        reach::anchor(path::normalize(item.path), entry->cwd, home.value_or(""));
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
        } else if (auto put = put_back(copy, from, path::normalize(item.path)); !put) {
          result.skipped.emplace_back(item.path, put.error().message());
        } else {
          result.restored.push_back(item.path);
        }
        break;
      }
      case State::Absent:
        if (dry_run) {
          result.removed.push_back(item.path);
        } else if (auto removed = take_away(from, path::normalize(item.path)); !removed) {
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
