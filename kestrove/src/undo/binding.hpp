#pragma once
// Whether an undo entry is Kestrove's own: the agent can write into the undo store, so an entry
// is put back only when the audit log, whose chain the agent cannot rewrite unnoticed, vouches
// for the action it was made for.

#include <optional>
#include <string>
#include <string_view>

#include "kestrove_audit/entry.hpp"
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

// Why the entry may not be put back, or none when it is bound:
// - an entry of the capture is bound when a line of the verified audit chain records its
//   action: the line whose hash it names, or for an older entry without one, any such line
//   (older entries are matched by their action only, not by a hash);
// - a redo entry is bound when the entry it undid is, and it names only that entry's paths in
//   that entry's working folder;
// - an entry of the flight recorder is not matched here (the recorder is not audited).
// `audit_folder` is the folder of the audit log (none when it cannot be named).
std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry,
                                          const std::optional<std::string>& audit_folder);

// The same with the audit folder of this process's environment.
std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry);

}  // namespace kestrove::undo
