/*
 * Opens or creates folders that must belong to this user, and reads and replaces files inside
 * them. A folder is opened without following a final link and then examined through its
 * descriptor, so the checks apply to the very directory that later calls use. Callers keep that
 * descriptor and pass it on as the parent for subfolders and files, which avoids resolving the
 * path again. A missing folder or file is reported as an empty result, apart from real errors.
 */
#include "kestrove_platform/own_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrove_platform {

namespace {

// O_NOFOLLOW concerns only the last component of a path; links in earlier components are still
// followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Falls back to the bare number when the user has no entry or the entry does not fit the buffer.
std::string owner_name(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    return fmt::format("{} (uid {})", found->pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

// Why `fd` is not one of our folders, or nothing when it is.
std::optional<std::string> refusal(int fd, const std::string& shown, uid_t owner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fmt::format("cannot inspect {}: {}", shown, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder", shown);
  // Root may own it too: nothing is safe from root anyway, and system-made folders are root's.
  if (st.st_uid != owner && st.st_uid != 0) {
    return fmt::format("{} belongs to {}, not to this user; Kestrove will not use it", shown,
                       owner_name(st.st_uid));
  }
  // Either write bit is enough to refuse: 0775 has the group bit and fails, while 0755 passes,
  // since reading by others is allowed here.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("{} has mode {:04o}: others may write in it; Kestrove will not use it",
                       shown, st.st_mode & 07777);
  }
  return std::nullopt;
}

// Opens `name` in `parent` (or the path when `parent` is AT_FDCWD) as a folder, telling a link
// apart from other failures.
tl::expected<UniqueFd, FolderError> open_checked(int parent, const std::string& name,
                                                 const std::string& shown, uid_t owner,
                                                 bool& missing) {
  missing = false;
  UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  if (!fd) {
    // Saved at once, because the fstatat below may overwrite errno.
    const int error = errno;
    // Not a failure: the caller gets an empty descriptor with missing set, and decides whether to
    // create the folder.
    if (error == ENOENT) {
      missing = true;
      return UniqueFd();
    }
    struct stat st {};
    // The open has already failed, so this second look only selects the message. If the entry has
    // changed or gone since, the saved error is reported.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        return tl::unexpected(
            FolderError{fmt::format("{} is a symbolic link; Kestrove will not follow it", shown)});
      }
      if (!S_ISDIR(st.st_mode)) {
        return tl::unexpected(FolderError{fmt::format("{} is not a folder", shown), ENOTDIR});
      }
    }
    return tl::unexpected(
        FolderError{fmt::format("cannot open {}: {}", shown, std::strerror(error)), error});
  }
  if (auto why = refusal(fd.get(), shown, owner)) return tl::unexpected(FolderError{*why});
  return fd;
}

// Opens first and creates only when the folder is missing and the caller wants it. With
// IfMissing::kNone a missing folder comes back as a success holding an empty descriptor.
tl::expected<UniqueFd, FolderError> open_or_make(int parent, const std::string& name,
                                                 const std::string& shown, IfMissing if_missing,
                                                 uid_t owner = ::geteuid()) {
  bool missing = false;
  auto fd = open_checked(parent, name, shown, owner, missing);
  if (!fd || !missing || if_missing == IfMissing::kNone) return fd;
  // EEXIST means that someone else made the entry after the first open. That is accepted here
  // because the second open puts it through the same checks.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return tl::unexpected(
        FolderError{fmt::format("cannot create {}: {}", shown, std::strerror(error)), error});
  }
  fd = open_checked(parent, name, shown, owner, missing);
  // The folder vanished again after being made. Without this, a caller that asked for creation
  // would receive an empty descriptor.
  if (fd && missing) {
    return tl::unexpected(
        FolderError{fmt::format("cannot open {}: {}", shown, std::strerror(ENOENT)), ENOENT});
  }
  return fd;
}

}  // namespace

tl::expected<UniqueFd, FolderError> open_own_folder(const std::string& path, IfMissing if_missing) {
  if (path.empty()) return tl::unexpected(FolderError{"an own folder has an empty name", ENOENT});
  // A trailing slash would make the system follow a final link in spite of O_NOFOLLOW. "/a/b//"
  // becomes "/a/b", and "/" stays as it is.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (if_missing == IfMissing::kCreate) {
    const auto parent = std::filesystem::path(trimmed).parent_path();
    std::error_code ec;
    // Missing parents get the default mode, less the umask. Mode 0700 and the ownership checks
    // concern the last folder alone.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) {
      return tl::unexpected(FolderError{
          fmt::format("cannot create {}: {}", parent.string(), ec.message()), ec.value()});
    }
  }
  return open_or_make(AT_FDCWD, trimmed, path, if_missing);
}

tl::expected<UniqueFd, FolderError> open_own_subfolder(int parent, std::string_view name,
                                                       const std::string& shown,
                                                       IfMissing if_missing) {
  return open_own_subfolder(parent, name, shown, if_missing, ::geteuid());
}

tl::expected<UniqueFd, FolderError> open_own_subfolder(int parent, std::string_view name,
                                                       const std::string& shown,
                                                       IfMissing if_missing, uid_t owner) {
  // The name must be a single component, or it could lead out of the parent: "..", "a/b" and "/a"
  // are all refused.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return tl::unexpected(FolderError{fmt::format("{} is not a plain folder name", shown), EINVAL});
  }
  return open_or_make(parent, std::string(name), shown, if_missing, owner);
}

// The system's wording wins when there is a code; the longer message, which names the folder, is
// used only without one.
std::string FolderError::text() const { return code != 0 ? std::strerror(code) : message; }

tl::expected<void, FolderError> make_own_folder(const std::string& path) {
  auto fd = open_own_folder(path, IfMissing::kCreate);
  if (!fd) return tl::unexpected(std::move(fd.error()));
  return {};
}

// Gives three outcomes: the content, nothing when the folder is missing, or an error text. The
// folder passes its checks before the file is looked up.
tl::expected<std::optional<std::string>, std::string> read_own_file(const std::string& folder,
                                                                    std::string_view name,
                                                                    std::size_t max_bytes) {
  auto fd = open_own_folder(folder, IfMissing::kNone);
  if (!fd) return tl::unexpected(std::move(fd.error().message));
  if (!fd->valid()) return std::optional<std::string>();
  return read_file_at(fd->get(), name, max_bytes);
}

tl::expected<void, std::string> narrow_own_folder(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return tl::unexpected(fmt::format("cannot inspect {}: {}", shown, std::strerror(errno)));
  }
  // Any permission for group or others triggers the change: 0750 leaves 050 and becomes 0700,
  // while 0600 is left alone.
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(fd, 0700) != 0) {
    return tl::unexpected(
        fmt::format("cannot make {} private (mode 0700): {}", shown, std::strerror(errno)));
  }
  return {};
}

// Reads a whole regular file of at most max_bytes; exactly that size is accepted. A missing file
// gives an empty optional, whereas an empty file gives an empty string.
tl::expected<std::optional<std::string>, std::string> read_file_at(int dir, std::string_view name,
                                                                   std::size_t max_bytes) {
  const std::string file(name);
  // O_NONBLOCK keeps a FIFO from blocking the open; the type check below then turns it away.
  UniqueFd fd(::openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return tl::unexpected(fmt::format("{} is a symbolic link", file));
    return tl::unexpected(fmt::format("cannot open {}: {}", file, std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return tl::unexpected(fmt::format("{} is not a regular file", file));
  }
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return tl::unexpected(fmt::format("{} is larger than {} bytes", file, max_bytes));
  }
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(fmt::format("cannot read {}: {}", file, std::strerror(errno)));
    }
    if (got == 0) break;
    // The size was checked above, but the file may grow while it is read, so the limit is enforced
    // again on what actually arrives.
    if (out.size() + static_cast<std::size_t>(got) > max_bytes) {
      return tl::unexpected(fmt::format("{} is larger than {} bytes", file, max_bytes));
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(out));
}

// Writes the content to a temporary file in the same directory and renames it over the target, so
// a reader finds either the old file or the complete new one. Staying within one directory keeps
// the rename on one file system.
tl::expected<void, std::string> replace_file_at(int dir, std::string_view name,
                                                std::string_view content, unsigned mode) {
  // With the process id, the counter keeps names apart between threads and processes: "state" in
  // process 4242 gives ".state.tmp-4242-0", then "-1".
  static std::atomic<unsigned> counter{0};
  const std::string file(name);
  const std::string temp =
      fmt::format(".{}.tmp-{}-{}", file, static_cast<long>(::getpid()), counter.fetch_add(1));
  // O_EXCL refuses a name that is already taken instead of writing into it. The file starts at
  // 0600, so a wider mode applies only once the content is complete.
  UniqueFd fd(
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return tl::unexpected(fmt::format("cannot create {}: {}", temp, std::strerror(errno)));
  auto fail = [&](const char* what) {
    // Kept before unlinkat, which could replace the error that is to be reported.
    const int error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return tl::unexpected(fmt::format("cannot {} {}: {}", what, file, std::strerror(error)));
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd.get(), content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // write may accept only part of the data, so the loop continues from where it stopped. Empty
    // content skips the loop and leaves an empty file.
    done += static_cast<std::size_t>(wrote);
  }
  // fchmod is not subject to the umask, unlike the mode given to openat, so the file gets exactly
  // the requested bits.
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail("set the mode of");
  // The data must reach the disk before the rename, or a crash could leave the new name on a file
  // with missing content.
  if (::fsync(fd.get()) != 0) return fail("sync");
  fd.reset();
  if (::renameat(dir, temp.c_str(), dir, file.c_str()) != 0) return fail("replace");
  return {};
}

}  // namespace kestrove_platform
