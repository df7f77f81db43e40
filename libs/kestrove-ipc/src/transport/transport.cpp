/*
 * Finds, creates and connects to the Unix socket of the approval daemon, and checks who is at the
 * other end. The serving side calls bind, which prepares the folder, clears a dead socket and
 * leaves the new one at mode 0600. A client calls connect_std, which insists on that same mode
 * before it connects. require_real_daemon is a separate step on a descriptor that is already
 * connected; connect_std does not call it. Failed system calls mostly come back as an IpcError
 * naming the step, the path and the errno.
 */
#include "kestrove_ipc/transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process_table.hpp"
#include "kestrove_platform/test_build.hpp"

namespace kestrove_ipc::transport {

namespace {

constexpr int kListenBacklog = 128;
// How long the probe of an existing socket may wait for a busy daemon.
constexpr std::chrono::seconds kProbeTimeout{1};

// "/run/k.sock" gives "/run". A bare "k.sock" gives an empty string, which makes bind skip the
// folder step.
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Fills a socket address; false when the path does not fit (or holds a NUL byte).
bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The `>=` keeps one byte for the closing NUL, which the memset has already put there: with
  // Linux's 108-byte field the longest path is 107 bytes. A NUL inside the path would end it early
  // and name another file.
  if (path.empty() || path.size() >= sizeof addr.sun_path ||
      path.find('\0') != std::string::npos) {
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

UniqueFd new_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Connects `fd` to `path`; errno on failure.
int connect_to(int fd, const std::string& path) {
  sockaddr_un addr;
  // The same code also covers an empty path and one with a NUL byte.
  if (!make_address(path, addr)) return ENAMETOOLONG;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

tl::expected<std::string, IpcError> socket_path_from_env() {
  const char* sock = std::getenv("KESTROVE_SOCK");
  // An empty KESTROVE_SOCK counts as unset, while a relative path in it is returned as it stands.
  if (sock && *sock) return std::string(sock);
  const char* home = std::getenv("HOME");
  if (!home) return tl::unexpected(IpcError(error::MissingHome{}));
  std::string path(home);
  // "/home/u" and "/home/u/" lead to the same path.
  if (!path.empty() && path.back() != '/') path += '/';
  path += kDefaultSocketPath;
  return path;
}

std::uint32_t current_uid() { return static_cast<std::uint32_t>(::getuid()); }

// Sets SO_RCVTIMEO or SO_SNDTIMEO and returns 0 or an errno. 1.5 s becomes 1 second and 500000
// microseconds; 400 ns would round down to zero and is raised to 1 microsecond.
int set_socket_timeout(int fd, int option, std::chrono::nanoseconds timeout) {
  using namespace std::chrono;
  if (timeout <= nanoseconds::zero()) return EINVAL;
  // Whole years are as good as for ever here, and keep the seconds within time_t.
  constexpr seconds kLongest = hours(24 * 365 * 100);
  // A hundred years is about 3.2e18 nanoseconds, which still fits a signed 64-bit count, so
  // neither the comparison nor this assignment overflows.
  if (timeout > kLongest) timeout = kLongest;
  auto secs = duration_cast<seconds>(timeout);
  auto usecs = duration_cast<microseconds>(timeout - secs);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(secs.count());
  tv.tv_usec = static_cast<suseconds_t>(usecs.count());
  // Below one microsecond the kernel would see zero, which means no time-out at all.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return errno;
  return 0;
}

// Connects directly, without the mode check of connect_std, so a listener is noticed even if its
// socket has another mode.
bool is_listening(const std::string& path) {
  UniqueFd fd = new_socket();
  if (!fd) return false;
  // On Linux a connect waits while the listener's backlog is full, and the send time-out is what
  // bounds that wait.
  set_socket_timeout(fd.get(), SO_SNDTIMEO, kProbeTimeout);
  return connect_to(fd.get(), path) == 0;
}

// Needs a connected `fd`; `path` only serves the error texts. The user is compared first, then the
// program file, then its location, and the process's own name only when its program file cannot be
// identified.
tl::expected<void, IpcError> require_real_daemon(int fd, const std::string& path) {
  auto peer = kestrove_platform::peer_credentials(fd);
  if (!peer) return tl::unexpected(IpcError::io("check the listener at", path, peer.error().value()));
  auto refuse = [&](std::string why) {
    return tl::unexpected(IpcError::io_text(
        "trust the listener at", path,
        why + "; it is not Tessiva Kestrove's daemon, so nothing is sent to it"));
  };
  if (peer->uid != current_uid()) {
    return refuse(fmt::format("it runs as user {}", peer->uid));
  }
  // Pid 0 leaves no process to look up, so the matching user decides alone.
  if (peer->pid == 0) return {};
  auto own = kestrove_platform::current_exe();
  // A test program that talks to a daemon it started names that daemon's program.
  if (const char* named = std::getenv("KESTROVE_DAEMON_PROGRAM");
      named && *named && kestrove_platform::test_build()) {
    own = std::string(named);
  }
  // If our own program is unknown, this stays empty and the same-file test below cannot succeed.
  const auto own_id = own ? kestrove_platform::file_identity(*own) : std::nullopt;
  if (auto theirs = kestrove_platform::process_exe_identity(peer->pid)) {
    if (own_id && *theirs == *own_id) return {};
    // An update replaces the program file while the daemon still runs the old one: the same
    // place counts.
    auto row = kestrove_platform::process_row(peer->pid);
    if (own && row && !row->exe.empty()) {
      std::string exe = row->exe;
      constexpr std::string_view kDeleted = " (deleted)";
      // Linux adds this suffix to the path of a running program whose file was removed, so
      // "/opt/kestrove (deleted)" is compared as "/opt/kestrove".
      if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
      if (exe == *own) return {};
    }
    return refuse(fmt::format("process {} runs {}", peer->pid,
                              row && !row->exe.empty() ? row->exe : std::string("another program")));
  }
  auto row = kestrove_platform::process_row(peer->pid);
  if (!row) return refuse(fmt::format("process {} cannot be examined", peer->pid));
  const std::string name = row->argv.empty() ? std::string() : row->argv.front();
  const std::string own_name = own ? std::filesystem::path(*own).filename().string() : "kestrove";
  // Compares file names only: a first argument of "/usr/bin/kestrove" or plain "kestrove" matches
  // the name "kestrove".
  if (std::filesystem::path(name).filename() == own_name) return {};
  return refuse(fmt::format("process {} hides its program and calls itself {}", peer->pid,
                            name.empty() ? std::string("nothing") : name));
}

tl::expected<void, IpcError> IpcTransport::require_owner_only(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(IpcError::io("stat", path, errno));
  auto mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  // The mode must be exactly 0600: 0644 is refused, and so is the stricter 0400. The mask above
  // leaves out the file type and the special bits.
  if (mode != 0600) return tl::unexpected(IpcError(error::BadPermissions{path, mode}));
  return {};
}

tl::expected<UniqueFd, IpcError> UnixIpcTransport::connect_std(
    const std::string& path, std::optional<std::chrono::nanoseconds> timeout) const {
  // Comes before any socket is made, so a missing path is reported as a failed "stat", not
  // "connect".
  if (auto ok = require_owner_only(path); !ok) return tl::unexpected(ok.error());
  UniqueFd fd = new_socket();
  if (!fd) return tl::unexpected(IpcError::io("connect", path, errno));
  if (timeout) {
    // Set before connecting and left on the descriptor, so the limits also hold for the caller's
    // later reads and writes. Without a `timeout` these calls may block indefinitely.
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      if (int err = set_socket_timeout(fd.get(), option, *timeout)) {
        return tl::unexpected(IpcError::io("timeout", path, err));
      }
    }
  }
  if (int err = connect_to(fd.get(), path)) return tl::unexpected(IpcError::io("connect", path, err));
  return fd;
}

tl::expected<UniqueFd, IpcError> UnixIpcTransport::bind(const std::string& path) const {
  std::string parent = parent_of(path);
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return tl::unexpected(IpcError::io("create", parent, ec.value()));
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) return tl::unexpected(IpcError::io("stat", parent, errno));
    // Not ours to change when another user owns it; the socket's own mode still protects it.
    ::chmod(parent.c_str(), 0700);
  }

  struct stat existing {};
  // lstat looks at a symbolic link itself: a dangling one still counts as existing, and a link
  // nobody answers behind is refused below as not a socket.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (is_listening(path)) return tl::unexpected(IpcError(error::AlreadyRunning{path}));
    // Only a socket nobody answers on is ours to replace: a wrongly set KESTROVE_SOCK must
    // not cost the user a file.
    if (!S_ISSOCK(existing.st_mode)) {
      return tl::unexpected(IpcError::io_text("remove", path, "not a socket; left in place"));
    }
    // The old name has to go first, since bind fails with EADDRINUSE on a path that exists.
    if (::unlink(path.c_str()) != 0) return tl::unexpected(IpcError::io("remove", path, errno));
  }

  UniqueFd fd = new_socket();
  if (!fd) return tl::unexpected(IpcError::io("bind", path, errno));
  sockaddr_un addr;
  if (!make_address(path, addr)) return tl::unexpected(IpcError::io("bind", path, ENAMETOOLONG));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), kListenBacklog) != 0) {
    return tl::unexpected(IpcError::io("bind", path, errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(IpcError::io("stat", path, errno));
  // bind creates the socket file with a mode that depends on the process's umask; this sets it,
  // and the next line reads it back with the same check that clients apply.
  if (::chmod(path.c_str(), 0600) != 0) return tl::unexpected(IpcError::io("chmod", path, errno));
  if (auto ok = require_owner_only(path); !ok) return tl::unexpected(ok.error());
  // With a non-blocking listener, accept returns at once if the waiting client has already gone,
  // instead of holding up the caller.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return tl::unexpected(IpcError::io("bind", path, errno));
  }
  // Closing the descriptor does not remove the socket file; the next bind on the path clears it.
  return fd;
}

tl::expected<PeerCredentials, IpcError> UnixIpcTransport::peer_credentials(int fd) const {
  auto creds = kestrove_platform::peer_credentials(fd);
  if (!creds) return tl::unexpected(IpcError::io("getpeereid", "<peer>", creds.error().value()));
  return *creds;
}

}  // namespace kestrove_ipc::transport
