#pragma once
// Appends verdicts to the hash-chained audit log. Every append runs under an exclusive lock on
// `audit.lock`, reads the previous hash from the tail of the newest log file, checks it against
// the head record, rotates the current log by size, and makes the new line and head durable
// before it returns: a line that an append reported as written survives a crash.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/file_io.hpp"
#include "kestrove_audit/paths.hpp"

namespace kestrove_audit::writer {

inline constexpr std::uint64_t kMaxBytes = 10485760;  // 10 MiB per log file
inline constexpr const char* kLogName = "audit.jsonl";
inline constexpr const char* kHeadName = "audit.head";
inline constexpr const char* kLockName = "audit.lock";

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
  // blocks while another writer or a reader holds the folder's lock.
  tl::expected<entry::AuditEntry, WriterError> append(
      const kestrove_core::model::action::Action& action,
      const kestrove_core::model::decision::Decision& decision,
      std::optional<std::string_view> approver) const;

  const std::filesystem::path& dir() const { return dir_; }
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
};

// The rotated logs by index, then `audit.jsonl` when it exists; empty for a missing folder.
tl::expected<std::vector<std::filesystem::path>, file_io::IoError> ordered_log_files(
    const std::filesystem::path& folder);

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

// Opens a log file for reading and appending, creating it 0600.
tl::expected<file_io::Fd, file_io::IoError> secure_open(const std::filesystem::path& path);

// The lock file holding a shared lock (released when it is closed), or none when the folder is
// not an existing directory.
tl::expected<std::optional<file_io::Fd>, file_io::IoError> shared_lock(
    const std::filesystem::path& folder);

}  // namespace kestrove_audit::writer
