#pragma once
// Undoing one recorded activity. An undo-store entry is put back by the store; a record of the
// whole-computer tracker (which keeps no copies) can only have the files it added moved to the
// Trash, and its id is remembered in `undone.json` so that it is not undone twice.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "common/error_chain.hpp"
#include "kestrove_core/json/read.hpp"
#include "recorder/record.hpp"

namespace kestrove::activity {

using Error = kestrove::ErrorChain;

struct UndoReport {
  std::vector<std::string> restored;  // put back by the undo store
  std::vector<std::string> removed;   // taken away by the undo store (the action made them)
  std::vector<std::string> trashed;   // moved to the Trash, as the tracker record names them
  std::optional<std::string> note;    // the changes that stay in place
  // Paths of an undo-store entry that were not put back, with the reason for each.
  std::vector<std::pair<std::string, std::string>> skipped{};
  // Earlier undos found cut short and finished or rolled back now, one sentence each.
  std::vector<std::string> cut_short{};
  bool operator==(const UndoReport&) const = default;
};

// {"restored":[...],"removed":[...],"trashed":[...],"note":text or null}, with
// "skipped":[[path, reason], ...] and "cut_short":[...] when there are any.
kestrove_core::json::Json to_json(const UndoReport& report);

// For an undo that put back only part of what it should: "not everything was put back: "
// followed by each path left as it is with its reason. None when everything was put back.
std::optional<std::string> partly(const UndoReport& report);

// The source of the tracker's records: the newest `limit` readable records of its log under
// `home`, oldest first.
using ActivityReader =
    std::function<std::vector<recorder::Observed>(const std::string& home, std::size_t limit)>;
// Replaces the reader (none: the built-in one again, `tracker::read_activity`).
void set_activity_reader(ActivityReader reader);

// Undoes the activity `id`: an undo-store entry first, else a tracker record. The error's text
// is what the user is shown. An undo-store entry's items at or below one of `leave_alone` are
// left as they are (see `undo::restore`).
tl::expected<UndoReport, Error> undo(const std::string& home, const std::string& id,
                                     const std::vector<std::string>& leave_alone = {});

// The ids of tracker records already undone: `.local/state/tessiva/kestrove/undone.json`
// under `home`, one compact JSON array of strings. A missing or invalid file is the empty set.
std::set<std::string> undone(const std::string& home);
std::string undone_path(const std::string& home);

// Moves `path` to the Trash. On macOS into `.Trash` under `home` (as "name", "name 2",
// "name 3", ... whichever is free), asking Finder when a rename cannot do it; on freedesktop
// systems into the freedesktop Trash of its volume. Returns the place chosen in the Trash.
tl::expected<std::string, Error> trash(const std::string& home, const std::string& path);

// Whether undo may move the item to the Trash: it was added, it is still there (links
// followed), and it does not carry the user-immutable flag that a lock sets.
bool trashable(const recorder::Touched& item);

}  // namespace kestrove::activity
