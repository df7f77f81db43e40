/*
 * Starts a program under macOS sandbox-exec with a freshly written profile, and refuses when that
 * cannot be done. exec_sandboxed checks the sandbox program first, then builds the profile, has
 * write_private_profile store it and hands its path to the exec. That function and
 * make_private_socket get their folder from open_private_folder and work through its open
 * descriptor, so they stay in the folder that was checked even if its name is changed meanwhile.
 * Failures come back as text for the caller to print, except a missing sandbox-exec, which is
 * reported here with status 1.
 */
#include "launcher/sandbox.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/desktop_words.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/sandbox/profile.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::sandbox {

namespace {

// Sole owner of a descriptor; copying is barred because two owners would close it twice. A
// negative value is held but not closed, so the result of a failed open can be wrapped first and
// tested after.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// To be called right after the failing call, before another one can change errno.
std::string os_error() { return std::strerror(errno); }

// The name the refusal shows: the program's file name, else "agent".
std::string refusal_for(const std::string& program) {
  auto name = kestrove_core::paths::file_name(program);
  const bool shown = name && kestrove_core::text::is_utf8(*name);
  return common::for_desktop(
      kestrove_core::sandbox::fail_closed_message(shown ? *name : std::string_view("agent")));
}

}  // namespace

std::string temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Goes by the file name alone, so "claude" and "/opt/bin/claude" are treated alike. An empty
// result makes the launcher start the command without a sandbox.
std::optional<std::string> named_cli(const std::vector<std::string>& command) {
  if (command.empty()) return std::nullopt;
  auto name = kestrove_core::paths::file_name(command.front());
  if (!name || !kestrove_core::text::is_utf8(*name) ||
      !kestrove_core::sandbox::is_sandboxed_cli(*name)) {
    return std::nullopt;
  }
  return std::string(*name);
}

std::string sandbox_exec_bin() {
  const char* bin = std::getenv("KESTROVE_SANDBOX_EXEC");
  return bin && *bin ? bin : "/usr/bin/sandbox-exec";
}

namespace {

// The descriptor is open and passes to the caller, who must close it; both callers wrap it in Fd
// at once.
struct PrivateFolder {
  std::string path;
  int fd;
};

// TMPDIR/kestrove-sandbox, made if missing, and open only if it is a real folder of this user
// that nobody else can enter.
tl::expected<PrivateFolder, std::string> open_private_folder(std::string_view tmp_dir) {
  const std::string folder = kestrove_core::paths::join(tmp_dir, "kestrove-sandbox");
  auto cannot_create = [&](const std::string& cause) {
    return tl::unexpected(fmt::format("cannot create {}: {}", folder, cause));
  };
  std::error_code ec;
  std::filesystem::create_directories(std::string(tmp_dir), ec);
  if (ec) return cannot_create(ec.message());
  // An existing name is accepted for now; the checks below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return cannot_create(os_error());
  // The temporary folder is shared: whoever made this name first may have planted a link or
  // a folder of their own, so it is opened without following links and checked before use.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return cannot_create(os_error());
  struct stat st {};
  std::optional<std::string> refused;
  // Examines the opened folder and not its name, which might lead elsewhere by now.
  if (::fstat(fd, &st) != 0) {
    refused = os_error();
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    // Mode 0700 & 077 is 0 and passes; 0755 & 077 is 055 and is refused.
    refused = "not a private folder of this user (mode 0700 expected)";
  }
  // No Fd holds the descriptor yet, so it is closed by hand. The cause is already stored as text,
  // so close cannot alter it.
  if (refused) {
    ::close(fd);
    return cannot_create(*refused);
  }
  return PrivateFolder{folder, fd};
}

}  // namespace

tl::expected<std::string, std::string> write_private_profile(std::string_view tmp_dir,
                                                             const std::string& name,
                                                             std::string_view text) {
  auto folder = open_private_folder(tmp_dir);
  if (!folder) return tl::unexpected(folder.error());
  Fd dir(folder->fd);
  const std::string file = kestrove_core::paths::join(folder->path, name);
  auto cannot_write = [&](const std::string& cause) {
    return tl::unexpected(fmt::format("cannot write {}: {}", file, cause));
  };
  // Created relative to the checked folder. O_EXCL makes a name that already exists an error, so
  // `name` must be new for each call and an existing file is not overwritten.
  Fd out(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
  if (out.get() < 0) return cannot_write(os_error());
  // write may take part of the text: if 4 of 10 bytes went out, the next round sends the 6 from
  // offset 4. An interrupted call is repeated.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_write(os_error());
    done += static_cast<std::size_t>(n);
  }
  // The umask can take bits away from the mode given at creation; this sets exactly 0600.
  if (::fchmod(out.get(), 0600) != 0) return tl::unexpected(os_error());
  return file;
}

// Leaves a bound socket name in the private folder and returns its path. The descriptor is closed
// on return and listen is not called, so the name stays but nobody answers on it.
tl::expected<std::string, std::string> make_private_socket(std::string_view tmp_dir,
                                                           const std::string& name) {
  auto folder = open_private_folder(tmp_dir);
  if (!folder) return tl::unexpected(folder.error());
  Fd dir(folder->fd);
  const std::string file = kestrove_core::paths::join(folder->path, name);
  // Named through the open folder: short enough for a socket address whatever TMPDIR is, and
  // never through a name someone could swap meanwhile.
  const std::string at = fmt::format("/proc/self/fd/{}/{}", dir.get(), name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal size is refused too, as the closing zero byte needs a place.
  if (at.size() >= sizeof addr.sun_path) {
    return tl::unexpected(fmt::format("cannot write {}: name too long", file));
  }
  std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0 || ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return tl::unexpected(fmt::format("cannot write {}: {}", file, os_error()));
  }
  return file;
}

tl::expected<int, std::string> exec_sandboxed(const std::string& home, const std::string& session,
                                              const std::string& program,
                                              const std::vector<std::string>& args,
                                              const shim::EnvOverrides& overrides) {
  if (!shim::is_executable_file(sandbox_exec_bin())) {
    std::fprintf(stderr, "error: %s\n", refusal_for(program).c_str());
    return 1;
  }
  auto profile = kestrove_core::sandbox::seatbelt_profile(home);
  if (profile.warning) std::fprintf(stderr, "warning: %s\n", profile.warning->c_str());
  // The session is part of the file name, which keeps launches from meeting the same name.
  auto file = write_private_profile(temp_dir(), session + ".sb", profile.text);
  if (!file) return tl::unexpected(file.error());

  const std::string bin = sandbox_exec_bin();
  // {"claude", "--help"} becomes sandbox-exec -f FILE -- /path/claude --help: the resolved program
  // replaces element 0, and "--" keeps its options from being read as those of sandbox-exec.
  std::vector<std::string> argv = {bin, "-f", *file, "--", program};
  if (!args.empty()) argv.insert(argv.end(), args.begin() + 1, args.end());
  shim::UnixShimPlatform platform;
  auto started = platform.exec(bin, argv, overrides);
  if (started) return *started;
  return tl::unexpected(fmt::format("sandbox-exec failed to apply the profile ({}). {}",
                                    started.error(), refusal_for(program)));
}

}  // namespace kestrove::sandbox
