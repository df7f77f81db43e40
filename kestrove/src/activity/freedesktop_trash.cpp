#include "activity/freedesktop_trash.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kestrove_core/paths/components.hpp"

namespace kestrove::activity {

namespace {

namespace paths = kestrove_core::paths;

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes `path` as a folder (0700) when missing; true when a folder (not a link) stands there.
bool folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool trash_folders(const std::string& trash) {
  return folder(trash) && folder(trash + "/files") && folder(trash + "/info");
}

// The mount point of the volume `dir` (an absolute folder) is on: the highest ancestor on the
// same device.
std::string top_folder(const std::string& dir, dev_t device) {
  std::string top = dir;
  while (top != "/") {
    std::string up = parent_of(top);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

// The Trash of the volume whose top folder is `top`: the shared `.Trash/$uid` when `.Trash` is
// a sticky folder (not a link), else `.Trash-$uid`.
std::optional<std::string> volume_trash(const std::string& top) {
  const std::string uid = std::to_string(::getuid());
  const std::string base = top == "/" ? "" : top;
  struct stat st {};
  if (::lstat((base + "/.Trash").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & S_ISVTX)) {
    std::string shared = base + "/.Trash/" + uid;
    if (trash_folders(shared)) return shared;
  }
  std::string own = base + "/.Trash-" + uid;
  if (trash_folders(own) && ::lstat(own.c_str(), &st) == 0 && st.st_uid == ::getuid()) return own;
  return std::nullopt;
}

}  // namespace

std::string home_trash(const std::string& home) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return paths::join(data, "Trash");
  return paths::join(home, ".local/share/Trash");
}

std::string trash_escape(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return out;
}

std::string trash_info(std::string_view path, std::time_t when) {
  std::tm local {};
  ::localtime_r(&when, &local);
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={:04}-{:02}-{:02}T{:02}:{:02}:{:02}\n",
                     trash_escape(path), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

tl::expected<std::string, ErrorChain> move_to_freedesktop_trash(const std::string& home,
                                                                const std::string& path) {
  auto name = paths::file_name(path);
  if (!name) return tl::unexpected(ErrorChain::text(fmt::format("{} has no name", paths::display(path))));
  const std::string failed = fmt::format("could not move {} to the Trash", paths::display(path));
  char* resolved_parent = ::realpath(parent_of(path).c_str(), nullptr);
  if (!resolved_parent) return tl::unexpected(ErrorChain::system(failed, errno));
  const std::string parent(resolved_parent);
  std::free(resolved_parent);
  const std::string absolute = paths::join(parent, *name);

  struct stat item_dir {}, trash_dir {};
  if (::stat(parent.c_str(), &item_dir) != 0) return tl::unexpected(ErrorChain::system(failed, errno));
  std::string trash = home_trash(home);
  if (!std::getenv("XDG_DATA_HOME")) {
    // A fresh home may lack the home Trash's parents.
    (void)::mkdir(paths::join(home, ".local").c_str(), 0700);
    (void)::mkdir(paths::join(home, ".local/share").c_str(), 0700);
  }
  std::string recorded = absolute;
  if (!trash_folders(trash) || ::stat(trash.c_str(), &trash_dir) != 0 ||
      trash_dir.st_dev != item_dir.st_dev) {
    const std::string top = top_folder(parent, item_dir.st_dev);
    auto other = volume_trash(top);
    if (!other) {
      return tl::unexpected(ErrorChain::text(failed + ": its volume has no Trash we may use"));
    }
    trash = *other;
    // On another volume the place is written relative to that volume's top folder.
    recorded = top == "/" ? absolute.substr(1) : absolute.substr(top.size() + 1);
  }

  const std::string info_text = trash_info(recorded, std::time(nullptr));
  for (std::uint64_t n = 1;; ++n) {
    std::string entry = n == 1 ? std::string(*name) : fmt::format("{} {}", *name, n);
    std::string info = trash + "/info/" + entry + ".trashinfo";
    std::string target = trash + "/files/" + entry;
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return tl::unexpected(ErrorChain::system(failed, errno));
    }
    bool written = ::write(fd, info_text.data(), info_text.size()) ==
                   static_cast<ssize_t>(info_text.size());
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    struct stat st {};
    if (written && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
      if (std::rename(path.c_str(), target.c_str()) == 0) return target;
      int e = errno;
      ::unlink(info.c_str());
      return tl::unexpected(ErrorChain::system(failed, e));
    }
    ::unlink(info.c_str());
    if (!written) return tl::unexpected(ErrorChain::text(failed + ": cannot write its info file"));
  }
}

}  // namespace kestrove::activity
