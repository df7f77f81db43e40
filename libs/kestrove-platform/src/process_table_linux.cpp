#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "kestrove_platform/process_table.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {

// /proc files are small and never block; their size is not known in advance.
std::optional<std::string> read_proc(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

namespace {

std::string proc_path(std::uint32_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}


std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "pid (name) state ppid pgrp session tty_nr ...": the name may hold spaces and parentheses,
// so the fields are counted from the last ")".
bool parse_stat(std::string_view stat, ProcessRow& row) {
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view rest = stat.substr(close + 1);
  // state, parent id, process group id, session id, controlling terminal
  std::string_view fields[5];
  for (std::string_view& field : fields) {
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    std::size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  auto ppid = number(fields[1]);
  auto pgid = number(fields[2]);
  auto session = number(fields[3]);
  auto terminal = number(fields[4]);
  if (!ppid || !pgid || !session || fields[0].size() != 1) return false;
  row.state = fields[0][0];
  row.ppid = *ppid;
  row.pgid = *pgid;
  row.session = *session;
  // The kernel prints the device number as a signed integer; none is 0.
  row.terminal = terminal.value_or(0);
  return true;
}

}  // namespace

std::optional<ProcessRow> process_row(std::uint32_t pid) {
  ProcessRow row;
  row.pid = pid;
  auto stat = read_proc(proc_path(pid, "stat"));
  if (!stat || !parse_stat(*stat, row)) return std::nullopt;
  row.exe = read_link(proc_path(pid, "exe")).value_or("");
  if (auto cmdline = read_proc(proc_path(pid, "cmdline"))) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      std::size_t end = rest.find('\0');
      row.argv.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  return row;
}

tl::expected<std::vector<ProcessRow>, std::string> process_table() {
  std::vector<ProcessRow> rows;
  DIR* dir = ::opendir("/proc");
  if (!dir) return tl::unexpected(std::string("cannot list /proc"));
  std::vector<std::uint32_t> pids;
  while (dirent* entry = ::readdir(dir)) {
    if (auto pid = number(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (std::uint32_t pid : pids) {
    if (auto row = process_row(pid)) rows.push_back(std::move(*row));
  }
  return rows;
}

tl::expected<std::optional<std::string>, std::string> process_cwd(std::uint32_t pid) {
  return read_link(proc_path(pid, "cwd"));
}

tl::expected<std::optional<uid_t>, std::string> process_uid(std::uint32_t pid) {
  auto status = read_proc(proc_path(pid, "status"));
  if (!status) return std::optional<uid_t>();
  std::size_t at = status->find("\nUid:");
  if (at == std::string::npos) return std::optional<uid_t>();
  std::string_view rest = std::string_view(*status).substr(at + 5);
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::optional<uid_t>();
  rest.remove_prefix(start);
  auto uid = number(rest.substr(0, rest.find_first_of(" \t\n")));
  if (!uid) return std::optional<uid_t>();
  return std::optional<uid_t>(static_cast<uid_t>(*uid));
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> process_exe_identity(std::uint32_t pid) {
  // The link leads to the file the process was started from, even when it has been renamed.
  return file_identity(proc_path(pid, "exe"));
}

bool process_stdin_is_terminal(std::uint32_t pid) {
  // Looked at, never opened: opening a terminal could make it the daemon's controlling one.
  struct stat st {};
  if (::stat(proc_path(pid, "fd/0").c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int major_number = major(st.st_rdev);
  // Virtual consoles and serial lines (4), /dev/tty and the console (5), pseudo-terminals
  // (136 to 143).
  return major_number == 4 || (major_number == 5 && minor(st.st_rdev) <= 1) ||
         (major_number >= 136 && major_number <= 143);
}

namespace {

// The value of `name` in a process's environment block; none when it is not there.
std::optional<std::string_view> env_entry(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    auto end = block.find('\0');
    std::string_view entry = block.substr(0, end);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> process_has_env(std::uint32_t pid, std::string_view name) {
  auto environ = read_proc(proc_path(pid, "environ"));
  if (!environ) return std::nullopt;
  return env_entry(*environ, name).has_value();
}

std::optional<std::string> process_env_value(std::uint32_t pid, std::string_view name) {
  auto environ = read_proc(proc_path(pid, "environ"));
  if (!environ) return std::nullopt;
  auto value = env_entry(*environ, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<bool> process_in_other_namespaces(std::uint32_t pid) {
  // A namespace is known by the identity of its /proc/<pid>/ns link's target.
  for (const char* kind : {"ns/pid", "ns/mnt"}) {
    struct stat own {}, theirs {};
    if (::stat((std::string("/proc/self/") + kind).c_str(), &own) != 0 ||
        ::stat(proc_path(pid, kind).c_str(), &theirs) != 0) {
      return std::nullopt;
    }
    if (own.st_dev != theirs.st_dev || own.st_ino != theirs.st_ino) return true;
  }
  return false;
}

namespace {

// The terminal number in a pseudo-terminal master's fdinfo ("tty-index:\t7").
std::optional<std::uint32_t> tty_index(const std::string& fdinfo) {
  auto at = fdinfo.find("\ntty-index:");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(fdinfo).substr(at + 11);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  return number(rest.substr(0, std::min(rest.find('\n'), rest.size())));
}

}  // namespace

std::vector<PtyMaster> pty_masters(uid_t uid, std::size_t most_descriptors) {
  std::vector<PtyMaster> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  std::size_t looked = 0;
  while (dirent* entry = ::readdir(proc)) {
    auto pid = number(entry->d_name);
    if (!pid) continue;
    const std::string base = "/proc/" + std::string(entry->d_name);
    struct stat st {};
    // A process's /proc folder belongs to its user (to root once it is non-dumpable).
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    while (dirent* fd = ::readdir(fds)) {
      if (!number(fd->d_name)) continue;
      if (++looked > most_descriptors) break;
      auto target = read_link(base + "/fd/" + fd->d_name);
      if (!target || (*target != "/dev/ptmx" && *target != "/dev/pts/ptmx")) continue;
      auto info = read_proc(base + "/fdinfo/" + fd->d_name);
      if (auto index = info ? tty_index(*info) : std::nullopt) out.push_back({*pid, *index});
    }
    ::closedir(fds);
    if (looked > most_descriptors) break;
  }
  ::closedir(proc);
  return out;
}

std::optional<std::string> installed_file(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string resolved(real);
  ::free(real);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return resolved;
}

}  // namespace kestrove_platform

#endif
