/*
 * Moves a damaged audit log out of the way so that a new chain can start, and decides which writer
 * errors call for that. is_damage splits errors into damage and other failures, and stop_message
 * adds the repair advice to the first sort only. set_aside does the move while holding the
 * exclusive lock: it lists the files, makes a fresh folder beside them, renames them into it,
 * syncs, and then empties the lock file.
 */
#include "kestrove_audit/repair.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrove_audit/file_io.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove_audit::repair {

namespace fs = std::filesystem;
using writer::WriterError;

namespace {

WriterError io(const std::string& message) { return WriterError::io(file_io::io_error(message)); }

// The code is a parameter because some callers choose one themselves, such as ENOENT for a folder
// that is not there.
WriterError io_at(const fs::path& path, int code) {
  file_io::IoError e;
  e.code = code;
  e.message = fmt::format("{}: {}", file_io::display(path), std::strerror(code));
  return WriterError::io(e);
}

// The first free "damaged-<stamp>" name in the folder, made 0700.
tl::expected<std::string, WriterError> make_keep_folder(int dir, const fs::path& folder,
                                                        const std::string& stamp) {
  // mkdirat tests for the name and claims it in one step. For stamp S the tries run damaged-S,
  // damaged-S-1 and on to damaged-S-999; an error other than EEXIST ends them at once.
  for (int n = 0; n < 1000; ++n) {
    std::string name = n == 0 ? "damaged-" + stamp : fmt::format("damaged-{}-{}", stamp, n);
    if (::mkdirat(dir, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return tl::unexpected(io_at(folder / name, errno));
  }
  return tl::unexpected(
      io("no free name for the damaged audit log in " + file_io::display(folder)));
}

}  // namespace

// A new kind must be placed here on purpose: counting it as damage makes stop_message tell the
// user to set the log aside.
bool is_damage(const WriterError& error) {
  switch (error.kind) {
    case WriterError::Kind::InvalidTail:
    case WriterError::Kind::InvalidHead:
    case WriterError::Kind::MissingHead:
    case WriterError::Kind::HeadMismatch:
      return true;
    case WriterError::Kind::Path:
    case WriterError::Kind::Io:
    case WriterError::Kind::Entry:
      return false;
  }
  return false;
}

std::string stop_message(const fs::path& folder, const WriterError& error) {
  if (!is_damage(error)) return error.message();
  return fmt::format(
      "the audit log {} is damaged ({}). Every action is stopped until it is repaired: run `{}` "
      "to keep the damaged log aside and start a new chain",
      file_io::display(folder / writer::kLogName), error.message(), kRepairCommand);
}

// Returns the new folder and the names moved, in the order of the moves. If there is nothing to
// move, the folder is still made and the list is empty.
tl::expected<SetAside, WriterError> set_aside(const fs::path& folder, const std::string& stamp) {
  auto own =
      kestrove_platform::open_own_folder(folder.string(), kestrove_platform::IfMissing::kNone);
  if (!own) return tl::unexpected(io(own.error().message));
  if (!own->valid()) return tl::unexpected(io_at(folder, ENOENT));
  // The calls below work relative to this descriptor, so they stay in the same folder even if its
  // path is renamed meanwhile.
  const int dir = own->get();

  // O_NOFOLLOW refuses a symbolic link, and the S_ISREG test below refuses other kinds such as a
  // FIFO. The lock file is not among the files moved, so that everyone goes on locking the same
  // one.
  const int lock_fd = ::openat(dir, writer::kLockName,
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock_fd < 0) return tl::unexpected(io_at(folder / writer::kLockName, errno));
  file_io::Fd lock(lock_fd);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return tl::unexpected(io_at(folder / writer::kLockName, EINVAL));
  }
  // Taken before the listing, so that writers using this lock cannot add or rotate files between
  // the listing and the moves.
  if (auto held = file_io::lock(lock.get(), /*exclusive=*/true); !held) {
    return tl::unexpected(WriterError::io(held.error()));
  }

  auto logs = writer::ordered_log_files_at(dir, folder);
  if (!logs) return tl::unexpected(WriterError::io(logs.error()));
  std::vector<std::string> names;
  for (const auto& log : *logs) names.push_back(log.filename().string());
  for (const char* extra : {writer::kHeadName, writer::kCorrectionsName}) {
    // Either file may be absent; a missing head is itself one of the kinds of damage.
    if (::fstatat(dir, extra, &st, AT_SYMLINK_NOFOLLOW) == 0) names.emplace_back(extra);
  }

  auto keep = make_keep_folder(dir, folder, stamp);
  if (!keep) return tl::unexpected(keep.error());
  const int kept_fd = ::openat(dir, keep->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (kept_fd < 0) return tl::unexpected(io_at(folder / *keep, errno));
  file_io::Fd kept(kept_fd);

  SetAside out{folder / *keep, {}};
  // The head goes last: a reader that sees logs sees the head that vouches for them.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return n != writer::kHeadName; });
  // The order is now the logs as listed, then the corrections, then the head. Renaming leaves the
  // contents as they were.
  for (const auto& name : names) {
    if (::renameat(dir, name.c_str(), kept.get(), name.c_str()) != 0) {
      return tl::unexpected(io_at(folder / name, errno));
    }
    out.files.push_back(name);
  }
  // A rename changes both folders, so both are synced, and before the lock file's record is
  // dropped.
  if (::fsync(kept.get()) != 0 || ::fsync(dir) != 0) {
    return tl::unexpected(io_at(folder, errno));
  }
  // The lock file's record of lines in flight belongs to the chain just moved.
  if (::ftruncate(lock.get(), 0) != 0) {
    return tl::unexpected(io_at(folder / writer::kLockName, errno));
  }
  return out;
}

}  // namespace kestrove_audit::repair
