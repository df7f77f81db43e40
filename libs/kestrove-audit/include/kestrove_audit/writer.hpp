#pragma once
// Appends verdicts to the hash-chained audit log. An append writes its line under an exclusive
// lock on `audit.lock` (the previous hash from the tail of the newest log file, checked against
// the head record; the current log rotated by size), then waits once for the disk and only then
// moves the head: a line that an append reported as written survives a crash, and the head never
// names a line that is not durable. The head is rewritten in place while its length stays, which
// asks nothing of the disk; only the first head of a chain is made durable on its own.
//
// Writers that append at the same time share that wait: one sync covers every line written
// before it, and the writers whose lines it covered answer without a sync of their own. Between
// a line's write and the head update that names it, the lock file records the head the log now
// ends at, so readers under the shared lock (and the next writer, should this one be killed) take
// the lines in flight for what they are. A head that still lags behind the log without such a
// record (a power cut lost the head's last replacements) is corrected by the next append from
// the log's own chain, and the correction is written to `audit.corrections`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/file_io.hpp"
#include "kestrove_audit/paths.hpp"

namespace kestrove_audit::writer {

inline constexpr std::uint64_t kMaxBytes = 10485760;  // 10 MiB per log file
inline constexpr const char* kLogName = "audit.jsonl";
inline constexpr const char* kHeadName = "audit.head";
inline constexpr const char* kLockName = "audit.lock";
inline constexpr const char* kCorrectionsName = "audit.corrections";

// The count of entries in the chain and the hash of the last one.
struct AuditHead {
  std::uint64_t entries = 0;
  std::string hash;
  bool operator==(const AuditHead&) const = default;
};

struct WriterError {
  enum class Kind { Path, Io, Entry, InvalidTail, InvalidHead, MissingHead, HeadMismatch };
  Kind kind = Kind::Io;
  std::string source;  // the held error's text (Path, Io, Entry, InvalidTail, InvalidHead)
  std::string head;    // HeadMismatch: the head's hash
  std::string log;     // HeadMismatch: the last line's hash

  static WriterError io(const file_io::IoError& error) { return {Kind::Io, error.message, {}, {}}; }
  std::string message() const;
};

class AuditWriter {
 public:
  explicit AuditWriter(std::filesystem::path dir, std::uint64_t max_bytes = kMaxBytes)
      : dir_(std::move(dir)), max_bytes_(max_bytes) {}
  // Makes nothing on disk; fails with `Path` when the folder cannot be named.
  static tl::expected<AuditWriter, WriterError> create(const paths::Paths& paths,
                                                       std::uint64_t max_bytes = kMaxBytes);

  // Appends one entry and returns it as written. Safe from several threads and processes;
  // blocks while another writer or a reader holds the folder's lock. `same_call`: see
  // entry::AuditEntry::at.
  tl::expected<entry::AuditEntry, WriterError> append(
      const kestrove_core::model::action::Action& action,
      const kestrove_core::model::decision::Decision& decision,
      std::optional<std::string_view> approver,
      std::span<const kestrove_core::model::action::Action> same_call = {}) const;

  // Appends an entry another process made and could not append itself (a hook whose audit
  // folder is read-only where it runs): stamped now and chained here, its texts redacted and
  // bounded again as for `append` (entry::AuditEntry::relayed).
  tl::expected<entry::AuditEntry, WriterError> append_relayed(
      const entry::AuditEntry& given) const;

  const std::filesystem::path& dir() const { return dir_; }
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  friend struct AuditWriterProbe;  // lets tests stop an append between its two halves

  // Under the exclusive lock: places the entry in the chain and writes its line; returns the
  // entry and its number.
  // `make` builds the entry to follow the previous hash it is given.
  using MakeEntry =
      std::function<tl::expected<entry::AuditEntry, entry::EntryError>(std::string_view prev)>;
  tl::expected<entry::AuditEntry, WriterError> append_made(const MakeEntry& make) const;
  tl::expected<std::pair<entry::AuditEntry, std::uint64_t>, WriterError> write_line(
      const MakeEntry& make) const;
  // Returns once entry number `count` is on disk and the head names it or a later entry.
  tl::expected<void, WriterError> make_durable(std::uint64_t count) const;

  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
};

// The rotated logs by index, then `audit.jsonl` when it exists; empty for a missing folder.
tl::expected<std::vector<std::filesystem::path>, file_io::IoError> ordered_log_files(
    const std::filesystem::path& folder);
// The same listed from the open `folder_fd` (the checked folder `folder`, which names them).
tl::expected<std::vector<std::filesystem::path>, file_io::IoError> ordered_log_files_at(
    int folder_fd, const std::filesystem::path& folder);

// The index of a rotated log name ("audit." + decimal digits, one leading "+" allowed, +
// ".jsonl", fitting 64 bits), or none.
std::optional<std::uint64_t> rotation_index(std::string_view file_name);

// Renames `current` to "audit.{:06}.jsonl" with the next free index.
tl::expected<void, file_io::IoError> rotate(const std::filesystem::path& folder,
                                            const std::filesystem::path& current);

// The head record; none when `audit.head` does not exist.
tl::expected<std::optional<AuditHead>, WriterError> read_head(const std::filesystem::path& folder);
// Replaces `audit.head` durably: a private temporary sibling, synced, renamed over it.
tl::expected<void, WriterError> write_head(const std::filesystem::path& folder,
                                           const AuditHead& head);
// The head's text: {"entries":N,"hash":"..."} without a line feed.
std::string head_text(const AuditHead& head);

// What the lock file holds between appends: `written`, the head the log ends at while some line
// is not yet named by `audit.head` (entries 0 when none is), and `durable`, how many entries of
// the chain are known to be on disk.
struct LockRecord {
  AuditHead written;
  std::uint64_t durable = 0;
  bool operator==(const LockRecord&) const = default;
};
// The record in the open lock file; an empty or damaged one reads as nothing written and
// nothing known durable, which only makes writers sync for themselves and readers strict.
LockRecord read_lock_record(int lock_fd);
tl::expected<void, file_io::IoError> write_lock_record(int lock_fd, const LockRecord& record);

// Opens a log file for reading and appending, creating it 0600.
tl::expected<file_io::Fd, file_io::IoError> secure_open(const std::filesystem::path& path);

// The lock file holding a shared lock (released when it is closed), or none when the folder is
// not an existing directory.
tl::expected<std::optional<file_io::Fd>, file_io::IoError> shared_lock(
    const std::filesystem::path& folder);

}  // namespace kestrove_audit::writer
