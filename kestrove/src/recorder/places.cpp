/*
 * Sorts paths into guarded and open places and probes whether a folder can be read. The
 * two-argument may_look passes the real access probe to the three-argument one, which makes the
 * decision. The readable probe stands apart: it does not ask whether the path is guarded, but
 * opens things and judges by the result.
 */
#include "recorder/places.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_platform/privacy.hpp"
#include "undo/path.hpp"

namespace kestrove::recorder {

namespace paths = kestrove_core::paths;

namespace {

constexpr const char* kGuarded[] = {"Desktop",
                                    "Documents",
                                    "Downloads",
                                    "Pictures",
                                    "Movies",
                                    "Music",
                                    "Library/Mobile Documents",
                                    "Library/CloudStorage"};

constexpr std::size_t kMaxProbeEntries = 500;

}  // namespace

bool full_disk_access(const std::string& home) {
  return kestrove_platform::full_disk_access(home +
                                             "/Library/Application Support/com.apple.TCC/TCC.db");
}

bool is_private(const std::string& home, const std::string& path) {
  if (undo::path::within(path, "/Volumes")) return true;
  for (const char* place : kGuarded) {
    if (undo::path::within(path, paths::join(home, place))) return true;
  }
  return false;
}

bool may_look(const std::string& home, const std::string& path) {
  return may_look(home, path, [&] { return full_disk_access(home); });
}

// The parameter hides the free function of the same name, so the call in the body runs the probe
// that was passed in.
bool may_look(const std::string& home, const std::string& path,
              const std::function<bool()>& full_disk_access) {
  return !is_private(home, path) || full_disk_access();
}

bool readable(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool result = true;
  std::size_t looked = 0;
  while (looked < kMaxProbeEntries) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Subfolders and links count too, so 500 of them ahead of the first file end the probe with
    // true and nothing opened.
    ++looked;
    std::string path = paths::join(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Non-blocking: a FIFO swapped in since the lstat must not stall the probe.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    } else {
      // A file that vanished since the lstat (ENOENT) or became a link (ELOOP) leaves the answer
      // true.
      result = !(errno == EACCES || errno == EPERM);
    }
    break;
  }
  ::closedir(dir);
  return result;
}

}  // namespace kestrove::recorder
