#include "kestrove_mcp/proxy/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kestrove_mcp/proxy/os_error.hpp"
#include "kestrove_platform/process.hpp"

namespace kestrove_mcp {

ServerChild::ServerChild(ServerChild&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), reaped_(other.reaped_) {
  other.pid_ = -1;
  other.in_ = other.out_ = -1;
}

ServerChild::~ServerChild() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

int ServerChild::take_input() { return std::exchange(in_, -1); }
int ServerChild::take_output() { return std::exchange(out_, -1); }

tl::expected<std::optional<int>, std::string> ServerChild::try_reap() {
  if (reaped_) return tl::unexpected(std::string("the server was already reaped"));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return tl::unexpected(os_error(errno));
  if (r == 0) return std::nullopt;
  reaped_ = true;
  return status;
}

tl::expected<ServerChild, ProxyError> spawn_server(const std::string& program,
                                                   const std::vector<std::string>& arguments) {
  const auto fail = [&](int err) {
    return tl::unexpected(ProxyError{ProxyError::Kind::Spawn, program, os_error(err)});
  };
  int in[2], out[2], status[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]), ::close(in[1]);
    return fail(err);
  }
  if (::pipe2(status, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return fail(err);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, so signals reach the server's whole tree and a terminal's ^C
    // reaches only the proxy, which forwards it.
    ::setpgid(0, 0);
    kestrove_platform::reset_signals_for_exec();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execvp(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] const ssize_t n = ::write(status[1], &err, sizeof err);
    ::_exit(127);
  }
  const int fork_errno = errno;
  for (int fd : {in[0], out[1], status[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], status[0]}) ::close(fd);
    return fail(fork_errno);
  }
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    ::close(in[1]);
    ::close(out[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(exec_errno);
  }
  // Writes to the server wait in poll, so that a proxy shutting down is never stuck behind a
  // server (or one of its children) that stopped reading.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  return ServerChild(pid, in[1], out[0]);
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

}  // namespace kestrove_mcp
