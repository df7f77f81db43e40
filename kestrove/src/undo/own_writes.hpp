#pragma once
// Kestrove's own writes into the person's folders (undo, redo, rewind, from any surface). Each
// restore notes, just before it writes, every path it is about to put back or take away and
// what the path will hold afterwards. The recorder leaves a change out when the path holds
// exactly what a fresh note announced, so a restore is never recorded again as some app's new
// change: the restore's own "you" entry stays its one record.
//
// The notes live in the store as `.own-writes`, one line per path:
// "<unix seconds> <state> <path in hexadecimal>", where the state is "absent", "dir",
// "link:<target in hexadecimal>" or "file:<SHA-256 of the contents>". A note is good for an
// hour and for one match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::undo {

inline constexpr const char* kOwnWritesName = ".own-writes";
inline constexpr std::int64_t kOwnWriteSeconds = 3600;

struct OwnWrite {
  std::int64_t unix = 0;
  std::string state;
  std::string path;  // bytes
  bool operator==(const OwnWrite&) const = default;
};

// The note lines of `text`; damaged or cut-short lines are passed over.
std::vector<OwnWrite> parse_own_writes(std::string_view text);
std::string own_write_line(const OwnWrite& note);

// What `path` holds, in a note's state form, examined without following a link at it and
// without blocking on a pipe; none when it cannot be read (or is neither file, folder, link
// nor absent).
std::optional<std::string> fingerprint(const std::string& path);

// The notes for putting the saved `copy` (a file, link or folder tree) back at `target`: one
// for `target` and one for every member below it.
std::vector<OwnWrite> notes_for_copy(const std::string& copy, const std::string& target,
                                     std::int64_t now);

// Adds `notes` to the store's notes, dropping those older than an hour. Best effort: a note
// that cannot be written only means the restore may be recorded as a change.
void note_own_writes(const std::string& store, const std::vector<OwnWrite>& notes,
                     std::int64_t now);

// The store's notes that are still good at `now`.
std::vector<OwnWrite> read_own_writes(const std::string& store, std::int64_t now);

// Removes `used` from the store's notes (and those older than an hour).
void forget_own_writes(const std::string& store, const std::vector<OwnWrite>& used,
                       std::int64_t now);

}  // namespace kestrove::undo
