#include "undo/restore.hpp"

#include <filesystem>
#include <optional>

#include "undo/files.hpp"
#include "undo/path.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

// Puts the saved copy back at `target`: clear what is there, make the folder, clone or copy.
tl::expected<void, Error> put_back(const std::string& copy, const std::string& target) {
  if (auto removed = remove_any(target); !removed) return removed;
  if (auto parent = path::parent(target)) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    if (ec) return tl::unexpected(Error::system(ec));
  }
  if (clone(copy, target)) return {};
  auto copied = copy_tree(copy, target);
  if (!copied) return tl::unexpected(copied.error());
  return {};
}

}  // namespace

kestrove_core::json::Json to_json(const Restored& r) {
  using kestrove_core::json::Json;
  Json skipped = Json::array();
  for (const auto& [path, reason] : r.skipped) skipped.push_back(Json::array({path, reason}));
  Json out = Json::object();
  out["id"] = r.id;
  out["redo_id"] = r.redo_id;
  out["restored"] = r.restored;
  out["removed"] = r.removed;
  out["skipped"] = std::move(skipped);
  return out;
}

tl::expected<Restored, Error> restore(const std::string& store, const std::string& id,
                                      bool dry_run) {
  auto entry = load(store, id);
  if (!entry) return tl::unexpected(entry.error());

  path::Fence fence = path::fence(home_dir(), store);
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
        } else if (auto put = put_back(copy, item.path); !put) {
          result.skipped.emplace_back(item.path, put.error().message());
        } else {
          result.restored.push_back(item.path);
        }
        break;
      }
      case State::Absent:
        if (dry_run) {
          result.removed.push_back(item.path);
        } else if (auto removed = remove_any(item.path); !removed) {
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
    entry->undone_unix = unix_now();
    if (auto written = write_entry(store + "/" + id, *entry); !written) {
      return tl::unexpected(written.error());
    }
  }
  return result;
}

}  // namespace kestrove::undo
