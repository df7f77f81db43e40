/*
 * Answers process queries on systems other than Linux with fixed results and no system call: the
 * table, folder and user queries give an error, the others an empty or false value. Only the two
 * lookups that take a file path do real work, both through stat.
 */
#if !defined(__linux__)

#include <sys/stat.h>

#include "kestrove_platform/process_table.hpp"

namespace kestrove_platform {

// No process file system here: callers run ps and lsof.
namespace {
const char* kNone = "no process table on this system";
}

tl::expected<std::vector<ProcessRow>, std::string> process_table() {
  return tl::unexpected(std::string(kNone));
}
std::optional<std::string> read_proc(const std::string&) { return std::nullopt; }
std::optional<ProcessRow> process_row(std::uint32_t) { return std::nullopt; }
tl::expected<std::optional<std::string>, std::string> process_cwd(std::uint32_t) {
  return tl::unexpected(std::string(kNone));
}
tl::expected<std::optional<uid_t>, std::string> process_uid(std::uint32_t) {
  return tl::unexpected(std::string(kNone));
}

// stat follows links, so a link and its target give the same device and inode pair.
std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
std::optional<FileIdentity> process_exe_identity(std::uint32_t) { return std::nullopt; }
bool process_stdin_is_terminal(std::uint32_t) { return false; }
std::optional<bool> process_has_env(std::uint32_t, std::string_view) { return std::nullopt; }
std::optional<std::string> process_env_value(std::uint32_t, std::string_view) {
  return std::nullopt;
}
// A definite false whatever the id, not the nullopt its neighbours give.
std::optional<bool> process_in_other_namespaces(std::uint32_t) { return false; }
std::vector<PtyMaster> pty_masters(uid_t, std::size_t) { return {}; }
std::optional<std::string> installed_file(const std::string& path) {
  struct stat st {};
  // Root's file with mode 0755 passes, 0775 fails on the group write bit. A link is judged by its
  // target, yet the path comes back as given.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return path;
}

}  // namespace kestrove_platform

#endif
