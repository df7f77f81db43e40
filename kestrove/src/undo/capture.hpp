#pragma once
// Saving what an allowed action may change, just before it runs, as one undo entry.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "undo/entry.hpp"
#include "undo/error.hpp"

namespace kestrove::undo {

// A path the action may change, as the action names it; `deleted` when it is expected to be
// removed or moved away.
struct Candidate {
  std::string text;
  bool deleted = false;
  bool operator==(const Candidate&) const = default;
};

// The capture: the entry it made, or none (switched off, nothing to save, or a
// failure, which goes to `warn` as "undo capture skipped: ..." and nowhere by default).
// Never fails and prints nothing: the agent's action goes ahead whatever happens here.
// `audit` is the hash of the audit line that recorded the action, kept in the entry so that
// an undo can tell it from one planted in the store.
std::optional<Entry> capture_best_effort(
    const kestrove_core::model::action::Action& action, const std::optional<std::string>& audit,
    const std::function<void(std::string_view)>& warn = {});

// The fallible body of the capture, giving the id of the entry.
tl::expected<std::optional<std::string>, Error> capture(
    const kestrove_core::model::action::Action& action,
    const std::optional<std::string>& audit = std::nullopt);
tl::expected<std::optional<Entry>, Error> capture_entry(
    const kestrove_core::model::action::Action& action, const std::optional<std::string>& audit);

// One path text made absolute against `cwd` ("~" through `home`) and resolved as the kernel
// walks it (a link at the end followed only with `follow_last`); none for texts with "$" or
// "`", for "~" without a home, for links that go round, and when no absolute path comes out.
std::optional<std::string> resolve(std::string_view word, std::string_view cwd,
                                   const std::optional<std::string>& home, bool follow_last = true);

// A path whose last component holds "*" or "?": the matching members of its folder, in
// ascending order (hidden names only for a pattern with a leading dot); none when nothing
// matches or the folder cannot be listed. Any other path: itself.
std::vector<std::string> expand(const std::string& path);

// Whether `path` is one of the members `expand` gives for `pattern` (a path whose last
// component holds "*" or "?"), compared without looking at the disk.
bool expanded_from(const std::string& pattern, const std::string& path);

// The candidates of a shell command, from the paths its extractor found, in their order.
// `cwd` and `home` resolve the destinations of "mv", "cp", "ln", "install" and "rsync": one that
// is a folder is not saved itself (the extractor reports the entries written into it).
std::vector<Candidate> shell_candidates(
    const std::vector<kestrove_core::paths::extract::ExtractedPath>& paths, std::string_view cwd,
    const std::optional<std::string>& home);

// The candidates of an MCP tool call that writes, edits, deletes, moves, renames or creates.
std::vector<Candidate> mcp_candidates(std::string_view tool, const kestrove_core::json::Json& args);

// A path an entry's action names, as the action gives it; `below` when the action takes it with
// everything inside it.
struct Named {
  std::string text;
  bool below = false;
  bool operator==(const Named&) const = default;
};

// What an entry's action names, found again from what the entry recorded the way the capture
// found it: the path of "write PATH" and "delete PATH", the paths a shell command writes,
// deletes or moves away (with the entry of each source in every destination of a copy, folder
// or not), and the paths recorded beside the summary (`named`).
std::vector<Named> names_of(std::string_view summary,
                            const std::optional<std::vector<std::string>>& named);

}  // namespace kestrove::undo
