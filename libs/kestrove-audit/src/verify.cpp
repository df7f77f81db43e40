/*
 * Checks that the audit entries in a folder form an unbroken hash chain and that the chain ends
 * where the head says. One walk carries the expected previous hash and a running count from line
 * to line and across files, and the first line that fails stops it. Only after that is the end of
 * the chain compared with the head, or with the lock file's record while the head has yet to catch
 * up. The public functions share this walk and differ in whether they keep the entries and what
 * they return on failure.
 */
#include "kestrove_audit/verify.hpp"

#include <fmt/format.h>

#include "kestrove_audit/line_hash.hpp"
#include "kestrove_audit/reader.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_audit::verify {

namespace fs = std::filesystem;
using entry::AuditEntry;

namespace {

VerifyError at(VerifyError::Kind kind, const fs::path& file, std::uint64_t line) {
  VerifyError e;
  e.kind = kind;
  e.file = file;
  e.line = line;
  return e;
}

// Only an I/O error keeps its kind; any other reader error becomes InvalidJson, with the reader's
// own file, line and text.
VerifyError from_read_error(const reader::ReadError& r) {
  VerifyError e = at(r.kind == reader::ReadError::Kind::Io ? VerifyError::Kind::Io
                                                             : VerifyError::Kind::InvalidJson,
                     r.file, r.line);
  e.source = r.source;
  return e;
}

}  // namespace

// What `expected` and `actual` hold depends on the kind: the preceding hash and the prev_hash
// found for BrokenChain, the recomputed and the stored hash for HashMismatch, two entry counts for
// EntryDeleted.
std::string VerifyError::message() const {
  std::string where = file_io::display(file);
  switch (kind) {
    case Kind::Path:
      return source;
    case Kind::Io:
      return fmt::format("{}: audit log I/O failed: {}", where, source);
    case Kind::InvalidJson:
      return fmt::format("{}: line {}: invalid audit JSON: {}", where, line, source);
    case Kind::Hashing:
      return fmt::format("{}: line {}: cannot hash audit entry: {}", where, line, source);
    case Kind::BrokenChain:
      return fmt::format("{}: line {}: broken chain (expected prev_hash {}, found {})", where, line,
                         expected, actual);
    case Kind::HashMismatch:
      return fmt::format("{}: line {}: hash mismatch (expected {}, found {})", where, line,
                         expected, actual);
    case Kind::EntryDeleted:
      return fmt::format("{}: line {}: audit entry was deleted (head records {} entries, found {})",
                         where, line, expected, actual);
    case Kind::MissingHead:
      return fmt::format("{}: line {}: audit head is missing", where, line);
    case Kind::HeadMismatch:
      return fmt::format("{}: line {}: audit head hash does not match the log", where, line);
    case Kind::Head:
      return "cannot read audit head: " + source;
  }
  return source;
}

namespace {

// The verification; every entry that checks out is handed to `keep` when one is given.
tl::expected<VerifySummary, VerifyError> verify(const fs::path& folder,
                                                std::vector<AuditEntry>* keep) {
  // Held until the function returns. AuditWriter changes the log, the head and the record under
  // this lock, so all three are compared as of one moment.
  auto lock = reader::lock_folder(folder);
  if (!lock) return tl::unexpected(from_read_error(lock.error()));
  // Lines whose writers have not yet moved the head are named by the lock file's record; the
  // head must then be an entry of the chain itself. Read now, under the same hold of the lock.
  writer::LockRecord record;
  if (*lock) record = writer::read_lock_record((*lock)->get());
  auto early_head = writer::read_head(folder);
  std::optional<std::string> hash_at_head;

  std::string expected(entry::kZeroHash);
  std::uint64_t count = 0;
  fs::path last_file = folder / writer::kLogName;
  std::uint64_t last_line = 1;
  std::optional<VerifyError> broken;
  auto accept = [&](std::string_view hash, const fs::path& file, std::uint64_t line) {
    expected = hash;
    ++count;
    last_file = file;
    last_line = line;
    // Keeps the chain's hash at the length the head records, for the in-flight check after the
    // walk.
    if (early_head && *early_head && (*early_head)->entries == count) hash_at_head = expected;
  };
  // Most lines are in the writer's own form and are checked straight from their text; a line
  // that is not, or that does not check out, is read in full, which names the fault exactly.
  line_hash::LineHasher hasher;
  reader::LineShortcut quick;
  // The shortcut yields hashes but no AuditEntry, so it stays unset when the caller wants the
  // entries.
  if (keep == nullptr) {
    quick = [&](std::string_view text, const fs::path& file, std::uint64_t line) {
      if (!kestrove_core::text::is_utf8(text)) return false;
      auto hashes = hasher.hashes(text);
      if (!hashes || hashes->prev_hash != expected || hashes->computed != hashes->hash) {
        return false;
      }
      accept(hashes->hash, file, line);
      return true;
    };
  }
  auto walked = reader::walk_entries(folder, [&](AuditEntry&& e, const fs::path& file,
                                                 std::uint64_t line) {
    // The link is tested before the entry's own hash, so a removed or moved line shows as a broken
    // chain rather than a mismatch.
    if (e.prev_hash != expected) {
      broken = at(VerifyError::Kind::BrokenChain, file, line);
      broken->expected = expected;
      broken->actual = e.prev_hash;
      return false;
    }
    auto hash = e.recompute_hash();
    if (!hash) {
      broken = at(VerifyError::Kind::Hashing, file, line);
      broken->source = hash.error().message();
      return false;
    }
    if (*hash != e.hash) {
      broken = at(VerifyError::Kind::HashMismatch, file, line);
      broken->expected = *hash;
      broken->actual = e.hash;
      return false;
    }
    // Has to come before the move below, which takes the hash away with the entry.
    accept(e.hash, file, line);
    if (keep != nullptr) keep->push_back(std::move(e));
    return true;
  }, reader::Damaged::Fail, quick);
  if (!walked) return tl::unexpected(from_read_error(walked.error()));
  if (broken) return tl::unexpected(std::move(*broken));

  auto& head = early_head;
  // A head that could not be read is reported only once the chain has checked out, so a bad line
  // is named first.
  if (!head) {
    VerifyError e;
    e.kind = VerifyError::Kind::Head;
    e.source = head.error().message();
    return tl::unexpected(std::move(e));
  }
  bool in_flight = count != 0 && record.written.entries == count &&
                   record.written.hash == expected &&
                   (!*head || ((*head)->entries < count && hash_at_head == (*head)->hash));
  if (in_flight) return VerifySummary{count, walked->files, expected};
  // A missing head is valid only while the log has no entries.
  if (!*head) {
    if (count != 0) return tl::unexpected(at(VerifyError::Kind::MissingHead, last_file, last_line));
  } else if ((*head)->entries != count) {
    // When entries are missing, point at the line where the next one would have been.
    auto e = at(VerifyError::Kind::EntryDeleted, last_file,
                (*head)->entries > count ? last_line + 1 : last_line);
    e.expected = std::to_string((*head)->entries);
    e.actual = std::to_string(count);
    return tl::unexpected(std::move(e));
  } else if ((*head)->hash != expected) {
    return tl::unexpected(at(VerifyError::Kind::HeadMismatch, last_file, last_line));
  }
  return VerifySummary{count, walked->files, expected};
}

}  // namespace

tl::expected<VerifySummary, VerifyError> verify_directory(const fs::path& folder) {
  return verify(folder, nullptr);
}

tl::expected<std::vector<AuditEntry>, VerifyError> verified_entries(const fs::path& folder) {
  std::vector<AuditEntry> entries;
  auto summary = verify(folder, &entries);
  if (!summary) return tl::unexpected(summary.error());
  return entries;
}

// The walk fills `out.entries` directly, so the entries before the break survive a failure. When
// only the head is at fault, they are the whole chain.
EntriesUpToBreak entries_up_to_break(const fs::path& folder) {
  EntriesUpToBreak out;
  if (auto summary = verify(folder, &out.entries); !summary) out.broken = summary.error();
  return out;
}

}  // namespace kestrove_audit::verify
