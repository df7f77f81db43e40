#pragma once
// Whether an undo entry is Kestrove's own: the agent can write into the undo store, so an entry
// is put back only when the audit log, whose chain the agent cannot rewrite unnoticed, vouches
// for the action it was made for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_audit/entry.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/decision.hpp"
#include "undo/entry.hpp"

namespace kestrove::undo {

// The summary an entry gets for an action described by `text` (a command, "write PATH", ...):
// secrets redacted, cut to 300 characters.
std::string entry_summary(std::string_view text);

// Whether the audit line records the allowed action the entry was made for: same agent,
// session and working folder, and the summary of the line's action or of one of the other
// writes and deletes of the same tool call that the line names (`same_call`). None when it
// does; otherwise what differs.
std::optional<std::string> line_differs(const Entry& entry,
                                        const kestrove_audit::entry::AuditEntry& line);

// The flight recorder records each entry it makes in the audit log: a line of its own session
// and approver (left out of every count of AI apps' actions), whose action names the entry,
// its watched folder and a digest of its items. `recorder_action` is that action.
inline constexpr std::string_view kRecorderSession = "recorder";
inline constexpr std::string_view kRecorderApprover = "recorder";
kestrove_core::model::action::Action recorder_action(const Entry& entry);
// The decision on the recorder's line: allowed, by the rule `recorder.saved`.
kestrove_core::model::decision::Decision recorder_decision();

// Why the entry may not be put back, or none when it is bound:
// - an entry of the capture is bound when a line of the verified audit chain records its
//   action: the line whose hash it names, or for an older entry without one, any such line
//   (older entries are matched by their action only, not by a hash);
// - a redo entry is bound when the entry it undid is, and it names only that entry's paths in
//   that entry's working folder;
// - an entry of the flight recorder is bound when the verified line whose hash it names is the
//   recorder's line for it (`recorder_action`); an older one without a hash only when its
//   folder lies inside one of `recorder_folders`, the folders the recorder watches now.
// `audit_folder` is the folder of the audit log (none when it cannot be named).
std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry,
                                          const std::optional<std::string>& audit_folder,
                                          const std::vector<std::string>& recorder_folders = {});

// The same with the audit folder of this process's environment.
std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry,
                                          const std::vector<std::string>& recorder_folders = {});

}  // namespace kestrove::undo
