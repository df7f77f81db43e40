#include "kestrove_mcp/proxy/run.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "kestrove_mcp/proxy/audit_throttle.hpp"
#include "kestrove_mcp/proxy/guard.hpp"
#include "kestrove_mcp/proxy/os_error.hpp"
#include "kestrove_mcp/proxy/relay.hpp"
#include "kestrove_mcp/proxy/server.hpp"
#include "kestrove_mcp/proxy/stop.hpp"
#include "kestrove_platform/thread_name.hpp"

namespace kestrove_mcp {

namespace {

using RelayResult = tl::expected<void, ProxyError>;
using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One relay on a thread of its own; its result is kept and the wait loop woken through
// `done_fd` when it ends.
class RelayThread {
 public:
  RelayThread(std::mutex& lock, int done_fd) : lock_(lock), done_fd_(done_fd) {}
  ~RelayThread() { join(); }

  // Throws std::system_error when the thread cannot be made.
  void start(const char* name, std::function<tl::expected<void, std::string>()> body) {
    thread_ = std::thread([this, name, body = std::move(body)] {
      kestrove_platform::set_thread_name(name);
      RelayResult result;
      try {
        auto done = body();
        if (!done) result = tl::unexpected(ProxyError{ProxyError::Kind::Relay, {}, done.error()});
      } catch (const std::exception& e) {
        result = tl::unexpected(ProxyError{ProxyError::Kind::RelayTask, {}, e.what()});
      }
      {
        const std::lock_guard guard(lock_);
        result_ = std::move(result);
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(done_fd_, &one, sizeof one);
    });
  }

  std::optional<RelayResult> result() const {
    const std::lock_guard guard(lock_);
    return result_;
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex& lock_;
  int done_fd_;
  std::optional<RelayResult> result_;
  std::thread thread_;
};

ProxyError runtime_error(int err) {
  return ProxyError{ProxyError::Kind::Runtime, {}, os_error(err)};
}

// Restores the signal mask the caller had, whatever way the run ends.
struct MaskGuard {
  sigset_t old;
  ~MaskGuard() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// Waits for the server, the relays and the forwarded signals. Owns the order of the drain.
class Supervisor {
 public:
  Supervisor(ServerChild& child, int signal_fd, int done_fd)
      : child_(child), signal_fd_(signal_fd), done_fd_(done_fd) {}

  // Blocks until something happens or `timeout_ms` passes (-1: no limit); forwards signals
  // while the server runs and notes its end.
  tl::expected<void, ProxyError> wait_once(int timeout_ms) {
    if (!status_) {
      if (auto reaped = child_.try_reap(); !reaped) {
        return tl::unexpected(ProxyError{ProxyError::Kind::Wait, {}, reaped.error()});
      } else if (*reaped) {
        status_ = **reaped;
        return {};
      }
    }
    pollfd fds[2] = {{status_ ? -1 : signal_fd_, POLLIN, 0}, {done_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      return tl::unexpected(ProxyError{ProxyError::Kind::Wait, {}, os_error(errno)});
    }
    if (fds[0].revents != 0) forward_signals();
    if (fds[1].revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(done_fd_, &count, sizeof count);
    }
    return {};
  }

  const std::optional<int>& status() const { return status_; }

  void forward_signals() {
    signalfd_siginfo info;
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int sig = static_cast<int>(info.ssi_signo);
      // A failed forward (the group is gone) changes nothing; the wait goes on.
      if (sig == SIGINT || sig == SIGTERM) ::kill(-child_.pid(), sig);
    }
  }

 private:
  ServerChild& child_;
  int signal_fd_;
  int done_fd_;
  std::optional<int> status_;
};

}  // namespace

tl::expected<int, ProxyError> run(const Config& config) {
  // Until the server runs, SIGINT and SIGTERM end the proxy at once.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);

  auto guard = Guard::from_process(config.name);
  if (!guard) return tl::unexpected(guard.error());
  PendingCalls pending;
  const ResultScanner scanner{guard->audit_writer, guard->context, guard->server_name};
  if (config.command.empty())
    return tl::unexpected(ProxyError{ProxyError::Kind::MissingCommand, {}, {}});

  // The signals the wait takes over are blocked before the server or a relay thread exists:
  // none is lost, and every thread started later inherits the mask, so only the wait sees them.
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&taken, sig);
  MaskGuard mask;
  ::pthread_sigmask(SIG_BLOCK, &taken, &mask.old);
  const Fd signal_fd(::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signal_fd.fd < 0)
    return tl::unexpected(ProxyError{ProxyError::Kind::Wait, {}, os_error(errno)});
  const Fd done_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (done_fd.fd < 0) return tl::unexpected(runtime_error(errno));
  StopSignal stop_to_server, stop_to_client;
  if (!stop_to_server.ok() || !stop_to_client.ok()) return tl::unexpected(runtime_error(errno));

  const std::vector<std::string> arguments(config.command.begin() + 1, config.command.end());
  auto child = spawn_server(config.command.front(), arguments);
  if (!child) return tl::unexpected(child.error());
  const int server_in = child->take_input();
  const int server_out = child->take_output();
  if (server_in < 0) return tl::unexpected(ProxyError{ProxyError::Kind::StdinUnavailable, {}, {}});
  if (server_out < 0)
    return tl::unexpected(ProxyError{ProxyError::Kind::StdoutUnavailable, {}, {}});

  ClientOutput client_out;
  client_out.fd = 1;
  const bool redact = config.redact_results;
  const Guard& judge = *guard;
  const Screen screen = [&judge, &stop_to_server](const ToolCall& call) {
    return judge.screen(call, &stop_to_server);
  };
  // Used by the server relay's thread alone, and drained once it has ended.
  AuditThrottle throttle(kAuditWindow);
  const auto audit_counts = [&scanner](const std::vector<AuditThrottle::Entry>& entries) {
    for (const AuditThrottle::Entry& entry : entries) {
      AuditedMessage counted = entry.message;
      counted.repeats = entry.count;
      (void)scanner.audit_redaction(counted, entry.action);
    }
  };
  const AuditRedaction audit = [&](const AuditedMessage& message, ResultAction action) {
    std::vector<AuditThrottle::Entry> due;
    const bool now = throttle.admit(message, action, AuditThrottle::Clock::now(), due);
    audit_counts(due);
    if (!now) return tl::expected<void, std::string>{};
    return scanner.audit_redaction(message, action);
  };

  std::mutex results_lock;
  // Declared after everything they use, so that leaving early joins them first.
  RelayThread to_server(results_lock, done_fd.fd);
  RelayThread to_client(results_lock, done_fd.fd);
  // On every way out: stop whatever still runs and join it; the server (when not yet reaped)
  // is killed first, so its output ends and a pending write to it fails.
  struct Teardown {
    std::optional<ServerChild>& child;
    StopSignal& a;
    StopSignal& b;
    RelayThread& x;
    RelayThread& y;
    ~Teardown() {
      child.reset();
      a.stop();
      b.stop();
      x.join();
      y.join();
    }
  };
  std::optional<ServerChild> owned(std::move(*child));
  const Teardown teardown{owned, stop_to_server, stop_to_client, to_server, to_client};

  try {
    to_server.start("mcp-to-server", [&] {
      auto done = relay_client_to_server(0, server_in, client_out, screen, pending, redact,
                                         &stop_to_server);
      // The server reads end of input once the client's has ended.
      ::close(server_in);
      return done;
    });
  } catch (const std::system_error& e) {
    ::close(server_in);
    ::close(server_out);
    return tl::unexpected(ProxyError{ProxyError::Kind::Runtime, {}, e.what()});
  }
  try {
    to_client.start("mcp-to-client", [&] {
      auto done =
          relay_server_to_client(server_out, client_out, pending, redact, audit, &stop_to_client);
      ::close(server_out);
      return done;
    });
  } catch (const std::system_error& e) {
    ::close(server_out);
    return tl::unexpected(ProxyError{ProxyError::Kind::Runtime, {}, e.what()});
  }

  Supervisor supervisor(*owned, signal_fd.fd, done_fd.fd);
  // Whichever of the three ends first decides the order of the rest.
  for (;;) {
    if (supervisor.status()) break;
    if (auto r = to_server.result()) {
      if (!*r) return tl::unexpected(r->error());
      break;
    }
    if (auto r = to_client.result()) {
      if (!*r) return tl::unexpected(r->error());
      break;
    }
    if (auto waited = supervisor.wait_once(-1); !waited) return tl::unexpected(waited.error());
  }
  while (!supervisor.status()) {
    if (auto waited = supervisor.wait_once(-1); !waited) return tl::unexpected(waited.error());
  }
  // The server has ended: from here on SIGINT and SIGTERM end the proxy again, so nothing
  // left behind can keep it alive against the user's wish. Signals taken before this point
  // still go to the server's group (what is left of it).
  supervisor.forward_signals();
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);

  // Every line the server wrote reaches the client, but a process the server left behind
  // holding its output open is given only a short grace.
  const auto deadline = Clock::now() + kDrainGrace;
  while (!to_client.result()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      stop_to_client.stop();
      break;
    }
    if (auto waited = supervisor.wait_once(static_cast<int>(left)); !waited) {
      return tl::unexpected(waited.error());
    }
  }
  to_client.join();
  audit_counts(throttle.drain());
  if (auto r = to_client.result(); r && !*r) return tl::unexpected(r->error());
  // How the client-to-server relay ends now does not matter; a question still open is waited
  // for, and its call is dropped.
  stop_to_server.stop();
  to_server.join();
  return exit_status(*supervisor.status());
}

}  // namespace kestrove_mcp
