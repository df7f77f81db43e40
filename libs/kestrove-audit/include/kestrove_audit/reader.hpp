#pragma once
// Reads the entries of an audit folder in chain order: the rotated logs by index, then
// `audit.jsonl`, each from its first line. Readers hold the folder's shared lock, so they never
// see a line whose head update is still to come.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/file_io.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/time/rfc3339.hpp"

namespace kestrove_audit::reader {

struct ReadError {
  enum class Kind { Io, InvalidJson, InvalidSince, InvalidTimestamp };
  Kind kind = Kind::Io;
  std::filesystem::path file;  // Io, InvalidJson, InvalidTimestamp
  std::uint64_t line = 0;      // InvalidJson, InvalidTimestamp
  std::string source;          // Io, InvalidJson: the held error's text
  std::string value;           // InvalidSince: the since text; InvalidTimestamp: the `ts` text

  std::string message() const;
};

tl::expected<std::vector<entry::AuditEntry>, ReadError> read_entries(
    const std::filesystem::path& folder);

// The entries of every line that reads, and how many lines did not (garbage, a torn or
// non-UTF-8 line, an object of the wrong shape). Views of the log use this, so one damaged line
// after a crash or a full disk costs that line only; `log verify` still fails on it.
struct Readable {
  std::vector<entry::AuditEntry> entries;
  std::uint64_t skipped = 0;
};
tl::expected<Readable, ReadError> read_readable_entries(const std::filesystem::path& folder);

// The newest entries, for views that show only the latest: the current log is read from its
// end, then the rotated logs from the newest, and reading stops once `limit` entries are kept,
// so older history costs nothing. Entries come in chain order. `skipped` counts the damaged lines met on the
// way. A rotated log that cannot be opened or read is named in `unread` and the older files are
// still read; a failure of the current log fails the read.
struct Newest {
  std::vector<entry::AuditEntry> entries;
  std::uint64_t skipped = 0;
  std::vector<std::filesystem::path> unread;
};
tl::expected<Newest, ReadError> read_newest_entries(const std::filesystem::path& folder,
                                                    std::size_t limit);

// The entries at or after the cut-off that `since` names, counted back from `now`.
tl::expected<std::vector<entry::AuditEntry>, ReadError> read_entries_since(
    const std::filesystem::path& folder, std::string_view since, kestrove_core::time::TimePoint now);
tl::expected<std::vector<entry::AuditEntry>, ReadError> read_entries_since_now(
    const std::filesystem::path& folder, std::string_view since);

// An RFC 3339 time with offset, or a non-negative count with one of the units s, m, h, d, w
// ("30m", "+5m", "0s") counted back from `now`; anything else is `InvalidSince`.
tl::expected<kestrove_core::time::TimePoint, ReadError> parse_since(
    std::string_view since, kestrove_core::time::TimePoint now);

// Text in double quotes with quotes, backslashes and control characters escaped.
std::string escape_quoted(std::string_view text);

// The folder's shared lock as a reader takes it (none for a missing folder); a failure is `Io`
// for the lock file.
tl::expected<std::optional<file_io::Fd>, ReadError> lock_folder(const std::filesystem::path& folder);

// Calls `on_entry(entry, file, line)` for every line of every log file, in chain order; the
// caller holds the folder's lock. A line that does not read as an entry (non-UTF-8 bytes
// included) is `InvalidJson` at its line, or with `Damaged::Skip` is counted and passed over.
// `on_entry` may stop the walk by returning false.
using EntryVisitor = std::function<bool(entry::AuditEntry&& entry,
                                        const std::filesystem::path& file, std::uint64_t line)>;
enum class Damaged { Fail, Skip };
struct Walk {
  std::size_t files = 0;     // log files listed, empty ones included
  std::uint64_t skipped = 0;  // lines passed over with `Damaged::Skip`
};
// A line's raw text is offered to `shortcut` first, when one is given; a line it takes (returns
// true for) is not read as an entry.
using LineShortcut =
    std::function<bool(std::string_view text, const std::filesystem::path& file, std::uint64_t line)>;
tl::expected<Walk, ReadError> walk_entries(const std::filesystem::path& folder,
                                           const EntryVisitor& on_entry,
                                           Damaged damaged = Damaged::Fail,
                                           const LineShortcut& shortcut = {});

}  // namespace kestrove_audit::reader
