#pragma once
// The running processes as the system reports them. Linux reads /proc; elsewhere these calls
// report that they cannot answer, and callers ask the system's tools (ps, lsof) instead.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_platform {

struct ProcessRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  char state = '?';               // the kernel's letter: 'Z' for a zombie, 'X' for dead
  std::uint32_t session = 0;      // the session's id: its leader's process id
  std::uint32_t terminal = 0;     // the controlling terminal's device number; 0 when none
  std::string exe;                // the program file; empty when it cannot be read
  std::vector<std::string> argv;  // the command line as started; empty for kernel threads
};

// Every process that can be seen, by ascending process id. Processes that end while the table
// is read are left out. Fails only when the system offers no such table here.
// The whole of a small /proc file (or table), read without knowing its size; nothing when it
// cannot be opened or read.
std::optional<std::string> read_proc(const std::string& path);

tl::expected<std::vector<ProcessRow>, std::string> process_table();

// One process: none when it has ended or cannot be examined.
std::optional<ProcessRow> process_row(std::uint32_t pid);

// The working folder of a process; none when it has ended or is not ours to look at.
// Fails only when the system offers no such lookup here.
tl::expected<std::optional<std::string>, std::string> process_cwd(std::uint32_t pid);

// The real user id a process runs as; none when it has ended. Fails only when the system
// offers no such lookup here.
tl::expected<std::optional<uid_t>, std::string> process_uid(std::uint32_t pid);

// A file's identity (device and inode number): a copy of a program, or another program of the
// same name, never has the identity of the original.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); none when it cannot be examined.
std::optional<FileIdentity> file_identity(const std::string& path);

// The identity of the program file a process runs; none when it has ended or is not ours.
std::optional<FileIdentity> process_exe_identity(std::uint32_t pid);

// True when the process's standard input is a terminal (a console or a pseudo-terminal).
bool process_stdin_is_terminal(std::uint32_t pid);

// True when the process was started with variable `name` in its environment; none when its
// environment cannot be read.
std::optional<bool> process_has_env(std::uint32_t pid, std::string_view name);

// The value of variable `name` in a process's environment; none when it is not set there or
// the environment cannot be read.
std::optional<std::string> process_env_value(std::uint32_t pid, std::string_view name);

// True when the process lives in another process-ID or mount namespace than the caller (a
// sandbox made it, whatever it says of itself); none when that cannot be read. Systems without
// such namespaces answer false.
std::optional<bool> process_in_other_namespaces(std::uint32_t pid);

// One pseudo-terminal master a process holds open: it drives the terminal /dev/pts/<index>.
struct PtyMaster {
  std::uint32_t pid = 0;
  std::uint32_t index = 0;
  bool operator==(const PtyMaster&) const = default;
};

// The pseudo-terminal masters that processes of user `uid` hold, from their open descriptors.
// A process whose descriptors cannot be read (one that made itself non-dumpable, or of another
// user) is left out; the scan stops after `most_descriptors` descriptors. Empty where the
// system offers no such lookup.
std::vector<PtyMaster> pty_masters(uid_t uid, std::size_t most_descriptors);

// The real path of `path` when it is an installed program file: a regular file owned by root
// that neither its group nor others may write, so a user (and an agent of theirs) can neither
// write it nor make one; none otherwise.
std::optional<std::string> installed_file(const std::string& path);

}  // namespace kestrove_platform
