/*
 * Finds the real program behind a shim name by walking PATH from left to right and taking the
 * first executable file that is not excluded. The dispatcher excludes the shim folder and the
 * running binary, so the search does not lead back to the shim.
 */
#include <sys/stat.h>

#include <algorithm>

#include "hooks/shim.hpp"
#include "kestrove_core/paths/components.hpp"

namespace kestrove::shim {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// Links are followed, so a link has the identity of its target; a path that cannot be examined has
// none.
std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::vector<FileId> ids_of(const std::vector<std::string>& paths) {
  std::vector<FileId> ids;
  for (const std::string& p : paths) {
    if (auto id = file_id(p)) ids.push_back(*id);
  }
  return ids;
}

// A missing identity matches nothing, not even another missing one.
bool contains(const std::vector<FileId>& ids, const std::optional<FileId>& id) {
  return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
}

}  // namespace

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> find_in_path(std::string_view name, std::string_view path,
                                        const std::vector<std::string>& skip_dirs,
                                        const std::vector<std::string>& skip_files) {
  // Files are told apart by device and inode rather than by name: a second link (symbolic
  // or hard) to this program in another folder is still this program.
  const std::vector<FileId> dir_ids = ids_of(skip_dirs);
  const std::vector<FileId> file_ids = ids_of(skip_files);
  std::size_t start = 0;
  // The last entry ends at the size, which moves `start` one past it and stops the loop: "/a:/b"
  // has size 5, and `start` goes 0, 3, 6.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string entry(path.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;  // an empty entry is not the current folder here
    // Comparing paths also covers a skipped folder that has no identity because it could not be
    // examined.
    const bool listed = std::any_of(skip_dirs.begin(), skip_dirs.end(), [&](const std::string& d) {
      return kestrove_core::paths::same_path(entry, d);
    });
    if (listed || contains(dir_ids, file_id(entry))) continue;

    const std::string candidate = kestrove_core::paths::join(entry, name);
    if (!is_executable_file(candidate) || contains(file_ids, file_id(candidate))) continue;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace kestrove::shim
