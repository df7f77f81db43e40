#pragma once
// The undo journal: what a restore still has to do, kept in the restored entry's folder while
// it runs. A restore first writes every saved copy beside its target under a staging name
// ("staging"), then moves them into place one by one ("putting"). A journal found later means
// that restore was cut short: one still staging is rolled back (nothing had changed), one
// putting is finished.

#include <cstddef>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "undo/error.hpp"

namespace kestrove::undo {

inline constexpr const char* kUndoJournalName = "undo-journal";

struct JournalStep {
  std::size_t item = 0;
  std::string path;        // absolute, normalised; bytes
  bool remove = false;     // take away what is there (the path did not exist when saved)
  bool in_place = false;   // write the contents into the file that is there (it has other names)
  bool link_file = false;  // the file a saved link leads to
  // The folders above the path as the restore found (or made) them; none: as the save recorded.
  std::optional<std::string> ids{};
  bool operator==(const JournalStep&) const = default;
};

struct Journal {
  std::string redo_id;
  bool putting = false;
  std::vector<JournalStep> steps;
  bool operator==(const Journal&) const = default;
};

// Where step `n` is written beside its target before it is moved into place, and where what
// stood there is moved aside until the step is done.
std::string stage_name(const std::string& redo_id, std::size_t n);
std::string aside_name(const std::string& redo_id, std::size_t n);

std::string journal_text(const Journal& journal);
tl::expected<Journal, Error> parse_journal(std::string_view text);

// Writes the journal durably (synced, then renamed into place) into `entry_folder`.
tl::expected<void, Error> write_journal(const std::string& entry_folder, const Journal& journal);
// The journal of `entry_folder`: none when there is none; an error when it cannot be read.
tl::expected<std::optional<Journal>, Error> read_journal(const std::string& entry_folder);
void remove_journal(const std::string& entry_folder);

// Held while a restore of the entry in `entry_folder` runs (a lock on its `undo-lock` file, which
// the system lets go when the process ends, killed or not). Closed with the object.
class RestoreLock {
 public:
  RestoreLock() = default;
  explicit RestoreLock(int fd) : fd_(fd) {}
  RestoreLock(RestoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RestoreLock& operator=(RestoreLock&&) = delete;
  RestoreLock(const RestoreLock&) = delete;
  ~RestoreLock();

 private:
  int fd_ = -1;
};
// The lock, or none while another process holds it (or it cannot be made).
std::optional<RestoreLock> lock_restore(const std::string& entry_folder);

// The ids of the entries whose restore was cut short: a journal is left in their folder and no
// running restore holds it.
std::vector<std::string> cut_short(const std::string& store);

}  // namespace kestrove::undo
