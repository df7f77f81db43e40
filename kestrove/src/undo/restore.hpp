#pragma once
// Putting an undo entry's paths back, after saving their current state as a redo entry.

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

  bool operator==(const Restored&) const = default;
};

// {"id","redo_id","restored","removed","skipped":[[path, reason], ...]}
kestrove_core::json::Json to_json(const Restored& r);

// Restores entry `id` of `store`, or on a dry run says what it would do and changes nothing.
// Fails only when the entry cannot be loaded, the redo entry cannot be made (nothing touched
// then) or the record cannot be rewritten; single paths that fail go to `skipped`. Paths the
// record should never hold (relative, with "..", the root, the home folder, the store) are
// refused and skipped, so a damaged or altered record cannot reach outside its own paths.
// Each path is reached from the entry's working folder (or the home folder) without following
// links below it: one whose way now passes a link or a file is skipped with
// `reach::kNotAFolder`, never written through.
tl::expected<Restored, Error> restore(const std::string& store, const std::string& id,
                                      bool dry_run);

}  // namespace kestrove::undo
