#pragma once
// Putting an undo entry's paths back, after saving their current state as a redo entry.

#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "undo/error.hpp"

namespace kestrove::undo {

struct Restored {
  std::string id;
  std::string redo_id;  // empty on a dry run
  std::vector<std::string> restored;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> skipped;  // path, reason
  // Earlier restores found cut short (killed or failed part way), each said in a sentence: one
  // that had changed nothing is rolled back, one that had is finished.
  std::vector<std::string> cut_short{};
  // Paths changed again after the entry's action (a later entry saved a version other than this
  // entry's): path, and a sentence saying that version is kept in the redo entry.
  std::vector<std::pair<std::string, std::string>> changed_later{};

  bool operator==(const Restored&) const = default;
};

// {"id","redo_id","restored","removed","skipped":[[path, reason], ...]}, "cut_short" when
// there was such an earlier restore, and "changed_later":[[path, sentence], ...] when a path
// was changed again after the entry's action.
kestrove_core::json::Json to_json(const Restored& r);

// Finishes or rolls back every restore of the store that was cut short; `own` gets the result
// when the one finished is the restore of `id`. Returns a sentence for each.
std::vector<std::string> finish_cut_short(const std::string& store, const std::string& id,
                                          std::optional<Restored>& own);

// Restores entry `id` of `store`, or on a dry run says what it would do and changes nothing.
// Fails only when the entry cannot be loaded, the redo entry cannot be made (nothing touched
// then) or the record cannot be rewritten; single paths that fail go to `skipped`. Paths the
// record should never hold (relative, with "..", the root, the home folder, the store) are
// refused and skipped, so a damaged or altered record cannot reach outside its own paths; so
// is a path outside the entry's working folder that its own action does not name (found again
// from the record as the capture found it), so a planted record reaches no further.
// Each path is reached from the entry's working folder (or the home folder) without following
// links below it: one whose way now passes a link or a file is skipped with
// `reach::kNotAFolder`, never written through.
// Before writing, it notes what it writes for the recorder (undo/own_writes.hpp).
tl::expected<Restored, Error> restore(const std::string& store, const std::string& id,
                                      bool dry_run);
// The same, leaving alone (neither saved for redo, put back nor listed) every item at or
// below one of `leave_alone`: a rewind passes the paths that an older entry of the same run
// puts back further, so that each path is put back once.
tl::expected<Restored, Error> restore(const std::string& store, const std::string& id, bool dry_run,
                                      const std::vector<std::string>& leave_alone);
// The same, with the folders the flight recorder watches now: an older entry of the recorder,
// which names no audit line, is put back only inside one of them (see binding.hpp). Without
// them, such an entry is refused.
tl::expected<Restored, Error> restore(const std::string& store, const std::string& id, bool dry_run,
                                      const std::vector<std::string>& leave_alone,
                                      const std::vector<std::string>& recorder_folders);

}  // namespace kestrove::undo
