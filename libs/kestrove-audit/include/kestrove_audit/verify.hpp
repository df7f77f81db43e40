#pragma once
// Proves that the log files of a folder form one unbroken hash chain that agrees with the head
// record, and names the file and line of the first break.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"

namespace kestrove_audit::verify {

struct VerifyError {
  enum class Kind {
    Path,
    Io,
    InvalidJson,
    Hashing,
    BrokenChain,
    HashMismatch,
    EntryDeleted,
    MissingHead,
    HeadMismatch,
    Head,
  };
  Kind kind = Kind::Io;
  std::filesystem::path file;
  std::uint64_t line = 0;
  std::string source;    // Path, Io, InvalidJson, Hashing, Head: the held error's text
  std::string expected;  // BrokenChain, HashMismatch: hashes; EntryDeleted: counts
  std::string actual;

  std::string message() const;
};

struct VerifySummary {
  std::uint64_t entries = 0;  // entries in the chain
  std::uint64_t files = 0;    // log files listed, empty ones included
  std::string last_hash;      // the last entry's hash, or the zero hash
  bool operator==(const VerifySummary&) const = default;
};

tl::expected<VerifySummary, VerifyError> verify_directory(const std::filesystem::path& folder);

// Verifies the folder and returns its entries in chain order, in one pass under one hold of the
// shared lock: what a caller shows is exactly what was verified, and the log is read once.
tl::expected<std::vector<entry::AuditEntry>, VerifyError> verified_entries(
    const std::filesystem::path& folder);

// What a reader of a damaged log may still show: the entries that check out, in chain order, up
// to the first break, and that break (none for a sound log). Read like `verified_entries`.
struct EntriesUpToBreak {
  std::vector<entry::AuditEntry> entries;
  std::optional<VerifyError> broken;
};
EntriesUpToBreak entries_up_to_break(const std::filesystem::path& folder);

}  // namespace kestrove_audit::verify
