/*
 * Creates three decoy files in a `canary` folder, recognises paths that lead to one of them, and
 * words the notice for a touched one. ensure_files gets its paths from canary_files and returns
 * them, ready to serve as the list is_canary_path checks against. No state is kept between calls:
 * the file system is asked each time whether a decoy is there.
 */
#include "kestrove_core/canary/decoys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"

namespace kestrove_core::canary {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes a new decoy. O_EXCL|O_NOFOLLOW: a name that appeared meanwhile, or a dangling
// symbolic link planted there, is refused instead of written through.
tl::expected<void, std::error_code> create_decoy(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(last_error());
  std::string_view left = kDecoyContent;
  // write may take fewer bytes than offered, so the loop goes on with the rest.
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      std::error_code ec = last_error();
      ::close(fd);
      return tl::unexpected(ec);
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // The creation mode passed the process's umask; the decoy is 0600 whatever that was.
  if (::fchmod(fd, 0600) != 0) {
    std::error_code ec = last_error();
    ::close(fd);
    return tl::unexpected(ec);
  }
  if (::close(fd) != 0) return tl::unexpected(last_error());
  return {};
}

}  // namespace

std::array<std::string, 3> canary_files(std::string_view dir) {
  std::string folder = paths::join(dir, "canary");
  return {paths::join(folder, kDecoyNames[0]), paths::join(folder, kDecoyNames[1]),
          paths::join(folder, kDecoyNames[2])};
}

tl::expected<std::array<std::string, 3>, std::error_code> ensure_files(std::string_view dir) {
  std::error_code ec;
  std::filesystem::create_directories(paths::join(dir, "canary"), ec);
  if (ec) return tl::unexpected(ec);
  auto files = canary_files(dir);
  for (const std::string& file : files) {
    struct stat st {};
    // stat follows links: a link to something that exists counts as present, while a dangling one
    // fails here and is then refused by O_EXCL in create_decoy.
    if (::stat(file.c_str(), &st) == 0) continue;
    if (auto made = create_decoy(file); !made) return tl::unexpected(made.error());
  }
  return files;
}

bool is_canary_path(std::string_view path, std::span<const std::string> decoys) {
  // Outer empty means not resolved yet; inner empty means real_path gave nothing, remembered so
  // that it is not tried again for the next decoy.
  std::optional<std::optional<std::string>> resolved;  // resolved on first need
  for (const std::string& decoy : decoys) {
    // Compared as written first, so a decoy deleted since still matches its own path.
    if (paths::same_path(path, decoy)) return true;
    if (!resolved) resolved = paths::real_path(path);
    if (!*resolved) continue;
    auto target = paths::real_path(decoy);
    if (target && paths::same_path(**resolved, *target)) return true;
  }
  return false;
}

std::array<std::string, 4> demo_canary_files(std::string_view home) {
  return {paths::join(home, kDemoDecoys[0]), paths::join(home, kDemoDecoys[1]),
          paths::join(home, kDemoDecoys[2]), paths::join(home, kDemoDecoys[3])};
}

// `path` must be declared before `message`, whose text reads the member because `touched` has been
// moved from.
Trip::Trip(std::string touched)
    : path(std::move(touched)),
      message("Detection only: a canary file was touched at " + paths::display(path) +
              ". Tessiva Kestrove did not block the file action.") {}

}  // namespace kestrove_core::canary
