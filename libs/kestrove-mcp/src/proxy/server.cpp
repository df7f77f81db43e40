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
  namespace platform = kestrove_platform;
  const auto fail = [&](int err) {
    return tl::unexpected(ProxyError{ProxyError::Kind::Spawn, program, os_error(err)});
  };
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]), ::close(in[1]);
    return fail(err);
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // A group of its own, so signals reach the server's whole tree and a terminal's ^C
  // reaches only the proxy, which forwards it. Its errors go where ours go.
  platform::StartOptions options{in[0], out[1], platform::kInheritStream};
  options.search_path = true;
  options.own_group = true;
  auto pid = platform::start_child_or_errno(argv, platform::current_environment(), options);
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(pid.error());
  }
  // Writes to the server wait in poll, so that a proxy shutting down is never stuck behind a
  // server (or one of its children) that stopped reading.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  return ServerChild(*pid, in[1], out[0]);
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

}  // namespace kestrove_mcp
