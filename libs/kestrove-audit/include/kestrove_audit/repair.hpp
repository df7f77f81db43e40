#pragma once
// A damaged or emptied audit log stops every append, so every hook, until the person repairs
// it. The repair never rewrites the damaged chain: it moves the chain's files aside, whole, into
// a folder of their own beside the log, and the new chain starts from nothing. The caller then
// records the repair as the first entry of the new chain.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_audit/writer.hpp"

namespace kestrove_audit::repair {

// The one command that repairs a damaged log.
inline constexpr const char* kRepairCommand = "kestrove log repair";

// Whether the writer refused because the chain on disk is damaged (as opposed to a failure of
// the disk or the folder, which a repair would not mend).
bool is_damage(const writer::WriterError& error);

// What a hook says when an append failed in `folder`: for a damaged chain, the log file, what
// is wrong and the repair command; otherwise the writer's own message.
std::string stop_message(const std::filesystem::path& folder, const writer::WriterError& error);

struct SetAside {
  std::filesystem::path kept;      // the folder now holding the damaged chain's files
  std::vector<std::string> files;  // their names, as they were in the audit folder
};

// Under the writers' exclusive lock, moves the log files, the head and the corrections note of
// `folder` into a new private folder "damaged-<stamp>" inside it (a numbered suffix when that
// name is taken) and clears the lock's record of lines in flight. `folder` must be an own
// folder holding a chain; nothing is moved when any step before the first move fails.
tl::expected<SetAside, writer::WriterError> set_aside(const std::filesystem::path& folder,
                                                      const std::string& stamp);

}  // namespace kestrove_audit::repair
