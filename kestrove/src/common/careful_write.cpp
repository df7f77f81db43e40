/*
 * Replaces a file in one step and keeps stamped copies beside it. atomic_write fills a private
 * temporary sibling and renames it over the target, so a reader meets the old bytes or the new
 * ones, not a mixture. write_backup stores the bytes its caller passes in, and latest_backup finds
 * such copies again by their name prefix. atomic_write makes no backup itself, so a caller that
 * wants one has to call write_backup separately.
 */
#include "common/careful_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove::install {
namespace {

using kestrove_core::paths::display;

struct Sibling {
  std::string folder;  // as given, possibly empty for a bare name
  std::string name;    // the file name in its text form
};

// The folder keeps its trailing slash so that a name can be appended directly: "/a/b.json" gives
// "/a/" and "b.json", while a bare "b.json" gives an empty folder.
tl::expected<Sibling, Error> sibling_of(const std::string& path) {
  auto name = kestrove_core::paths::file_name(path);
  if (!name) return tl::unexpected(Error::text("config path has no file name: " + display(path)));
  std::size_t slash = path.find_last_of('/');
  Sibling out;
  if (slash != std::string::npos) out.folder = path.substr(0, slash + 1);
  out.name = display(*name);
  return out;
}

// Both numbers are padded with zeros to a fixed width, so stamps sort as text in time order: 5
// seconds and 42 nanoseconds give "00000000000000000005-000000042".
tl::expected<std::string, Error> stamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return tl::unexpected(Error::text("system clock is before the Unix epoch"));
  return fmt::format("{:020}-{:09}", static_cast<long long>(now.tv_sec),
                     static_cast<long>(now.tv_nsec));
}

// A write may take fewer bytes than offered, so the loop drops what was written and goes on with
// the rest. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Private new file: never through a link, never over an existing file.
int create_private(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A file kept as a symbolic link (dotfile managers keep settings that way) is written through:
// the link's target gets the new bytes and the link stays.
std::string through_links(const std::string& path) {
  // A path that is missing, is no link or cannot be resolved comes back as given.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  auto target = std::filesystem::weakly_canonical(path, ec);
  return ec || target.empty() ? path : target.string();
}

}  // namespace

tl::expected<void, Error> atomic_write(const std::string& given, std::string_view bytes) {
  const std::string path = through_links(given);
  auto sibling = sibling_of(path);
  if (!sibling) return tl::unexpected(sibling.error());
  auto when = stamp();
  if (!when) return tl::unexpected(when.error());
  // The temporary file has to be in the target's own folder, because rename cannot cross file
  // systems. For "/a/b.json" and process 7 its name starts with "/a/.b.json.kestrove.tmp-7-".
  std::string tmp =
      fmt::format("{}.{}.kestrove.tmp-{}-{}", sibling->folder, sibling->name, ::getpid(), *when);

  // The replaced file's permission bits carry over; a new file stays private.
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  kestrove_platform::UniqueFd fd(create_private(tmp));
  if (!fd) return tl::unexpected(Error::system("cannot create " + display(tmp), errno));
  auto fail = [&](std::string message) {
    // Taken before the clean-up, since closing and unlinking can change errno.
    int err = errno;
    fd.reset();
    ::unlink(tmp.c_str());
    return tl::unexpected(Error::system(std::move(message), err));
  };
  if (!write_all(fd.get(), bytes)) return fail("cannot write " + display(tmp));
  // Set on the open file because the process umask would mask a mode passed to open.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail("cannot write " + display(tmp));
  // The bytes must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd.get()) != 0) return fail("cannot sync " + display(tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(fmt::format("cannot atomically replace {} with {}", display(path), display(tmp)));
  }
  return {};
}

// Without previous content this creates an empty file marked "absent", which records that there
// was nothing to copy. Links are not followed here, so the copy is beside the path as given, where
// latest_backup looks too.
tl::expected<std::string, Error> write_backup(const std::string& path,
                                              const std::optional<std::string>& previous) {
  auto sibling = sibling_of(path);
  if (!sibling) return tl::unexpected(sibling.error());
  auto when = stamp();
  if (!when) return tl::unexpected(when.error());
  std::string backup = fmt::format("{}{}.kestrove.{}.{}", sibling->folder, sibling->name,
                                   previous ? "backup" : "absent", *when);
  kestrove_platform::UniqueFd fd(create_private(backup));
  if (!fd) return tl::unexpected(Error::system("cannot write backup " + display(backup), errno));
  if (previous && !write_all(fd.get(), *previous)) {
    int err = errno;
    fd.reset();
    ::unlink(backup.c_str());  // a cut-off copy must never be restored later
    return tl::unexpected(Error::system("cannot write backup " + display(backup), err));
  }
  return backup;
}

// An empty result means that the folder was read and holds no copy for this path; a folder that
// cannot be opened is an error.
tl::expected<std::optional<Backup>, Error> latest_backup(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  bool root_only = !path.empty() && path.find_first_not_of('/') == std::string::npos;
  if (path.empty() || root_only) {
    return tl::unexpected(Error::text("config path has no parent: " + display(path)));
  }
  auto sibling = sibling_of(path);
  if (!sibling) return tl::unexpected(sibling.error());
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string backup_prefix = sibling->name + ".kestrove.backup.";
  std::string absent_prefix = sibling->name + ".kestrove.absent.";

  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    return tl::unexpected(Error::system("cannot inspect backups in " + display(folder), errno));
  }
  std::optional<Backup> best;
  std::string best_name;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) {
        return tl::unexpected(Error::text(std::error_code(err, std::system_category()).message()));
      }
      break;
    }
    std::string name = display(entry->d_name);
    bool absent;
    if (name.starts_with(backup_prefix)) {
      absent = false;
    } else if (name.starts_with(absent_prefix)) {
      absent = true;
    } else {
      continue;
    }
    if (!best || name >= best_name) {
      // The path is built from the raw entry name, not its text form, so that it names the file on
      // disk.
      best = Backup{folder + entry->d_name, absent};
      best_name = std::move(name);
    }
  }
  return best;
}

}  // namespace kestrove::install
