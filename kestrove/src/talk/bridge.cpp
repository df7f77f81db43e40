#include "talk/bridge.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/text/visible.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_ipc/ui.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "talk/alerts.hpp"
#include "talk/talk.hpp"
#include "undo/files.hpp"

namespace kestrove::talk {

namespace fs = std::filesystem;

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string in_dir(const std::string& home, const char* name) {
  return (fs::path(dir(home)) / name).string();
}

// The bridge's small files say what the phone asked and answered: the person's alone, and
// never written through a link planted at their names.
void write_plain(const std::string& home, const char* name, const std::string& content) {
  auto folder = open_dir(home, kestrove_platform::IfMissing::kNone);
  if (!folder || !folder->valid()) return;
  (void)kestrove_platform::replace_file_at(folder->get(), name, content);
}

ErrorChain ipc_error(const kestrove_ipc::error::IpcError& error) {
  return ErrorChain::text(error.to_string());
}

// A thread of the bridge that the system cannot start is left out: that request gets no
// phone answer, a bridge without its alert thread goes on serving.
template <typename F>
void start_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
  }
}

using Responder = kestrove_ipc::ui::ApprovalResponder;

struct SharedResponder {
  std::mutex lock;
  Responder responder;
};

void answer_request(const std::string& home, const ApprovalRequest& request,
                    const std::shared_ptr<SharedResponder>& shared) {
  auto verdict = ask_phone(home, request);
  if (!verdict) return;  // the daemon's own time-out or another interface decides
  std::lock_guard guard(shared->lock);
  (void)shared->responder.respond(request.id, *verdict, "talk");
}

// Serves approval requests until the listener stops, the pairing goes or the connection ends.
tl::expected<void, ErrorChain> approvals_loop(const std::string& home, KillOnDrop& listener,
                                              kestrove_ipc::ui::ApprovalUiSession& session,
                                              const std::shared_ptr<SharedResponder>& shared) {
  while (true) {
    if (listener.exited()) return tl::unexpected(ErrorChain::text("talk-agent listen stopped"));
    if (!paired(home)) return {};
    auto request = session.next_request();
    if (!request) return tl::unexpected(ipc_error(request.error()));
    start_detached(
        [home, request = std::move(*request), shared] { answer_request(home, request, shared); });
  }
}

}  // namespace

KillOnDrop::~KillOnDrop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool KillOnDrop::exited() {
  if (pid_ <= 0) return true;
  if (kestrove_platform::child_running(pid_)) return false;
  pid_ = -1;
  return true;
}

void spawn() {
  const char* env = std::getenv("HOME");
  if (!env || !*env) return;
  start_detached([home = std::string(env)] {
    kestrove_platform::set_thread_name("kestrove-talk");
    while (true) {
      if (paired(home) && node(home)) {
        if (auto ok = run_bridge(home); !ok) {
          std::fprintf(stderr, "talk bridge: %s\n", ok.error().full().c_str());
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
  });
}

tl::expected<void, ErrorChain> run_bridge(const std::string& home) {
  if (!paired(home)) return tl::unexpected(ErrorChain::text("not paired"));
  auto exe = kestrove_platform::current_exe();
  if (!exe) return tl::unexpected(ErrorChain::system(exe.error()).context("own path"));
  // The log lives there; `agent` would make it anyway.
  auto folder = open_dir(home, kestrove_platform::IfMissing::kCreate);
  if (!folder) return tl::unexpected(folder.error());
  const std::string log_path = in_dir(home, "bridge.log");
  const int log_fd =
      ::openat(folder->get(), "bridge.log",
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (log_fd < 0) return tl::unexpected(ErrorChain::system(errno));
  struct LogCloser {
    int fd;
    ~LogCloser() { ::close(fd); }
  } log_closer{log_fd};
  struct stat log_stat {};
  if (::fstat(log_fd, &log_stat) != 0 || !S_ISREG(log_stat.st_mode) ||
      ::fchmod(log_fd, 0600) != 0) {
    return tl::unexpected(ErrorChain::text(log_path + " is not a regular file of yours"));
  }

  auto command = agent(home, {"listen", "--exec", message_command(*exe), "--exec-timeout", "60",
                              "--log", in_dir(home, "inbox.jsonl")});
  if (!command) return tl::unexpected(command.error());
  // The relay client must not outlive the daemon, however the daemon ends.
  auto pid = kestrove_platform::start_child(argv(*command), command->environment,
                                            {kestrove_platform::kNullStream, log_fd, log_fd, true});
  if (!pid) return tl::unexpected(ErrorChain::text(pid.error()).context("talk-agent listen"));
  KillOnDrop listener(*pid);

  auto alerts = std::make_shared<AlertSwitch>();
  start_detached([home, alerts] { alert_loop(home, alerts); });

  auto serve = [&]() -> tl::expected<void, ErrorChain> {
    auto socket_path = kestrove_ipc::transport::socket_path_from_env();
    if (!socket_path) return tl::unexpected(ipc_error(socket_path.error()));
    while (true) {
      if (listener.exited()) return tl::unexpected(ErrorChain::text("talk-agent listen stopped"));
      auto session = kestrove_ipc::ui::ApprovalUiSession::connect_at(*socket_path);
      if (!session) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        continue;
      }
      // The bridge carries the person's answers from the phone: no other process of the user
      // may attach to it and answer in its name. Only now, as for `kestrove approve`: the
      // daemon had to examine this process to accept it (inside the daemon this changes
      // nothing, the daemon forbade tracing at its start).
      if (auto ok = kestrove_platform::forbid_tracing(); !ok) {
        return tl::unexpected(
            ErrorChain::text("cannot protect the phone bridge from tracing: " + ok.error()));
      }
      write_plain(home, "bridge.ready", std::to_string(unix_now()) + "\n");
      auto responder = session->responder();
      if (!responder) return tl::unexpected(ipc_error(responder.error()));
      auto shared =
          std::shared_ptr<SharedResponder>(new SharedResponder{{}, std::move(*responder)});
      return approvals_loop(home, listener, *session, shared);
    }
  };
  auto result = serve();
  ::unlinkat(folder->get(), "bridge.ready", 0);
  {
    std::lock_guard guard(alerts->lock);
    alerts->on = false;
  }
  return result;  // the listener is killed and the log closed on the way out
}

std::uint64_t ask_timeout_seconds(const std::string& home) {
  // The daemon's own reading, so the phone gives up just before the daemon does.
  if (auto config = kestrove_ipc::daemon::DaemonConfig::from_env()) {
    return config->ask_timeout_seconds;
  }
  namespace loader = kestrove_core::policy::loader;
  if (auto policy = loader::load(loader::Paths::make(home, std::nullopt))) {
    return policy->defaults.ask_timeout_seconds;
  }
  return 30;
}

std::uint64_t phone_wait(std::uint64_t timeout_seconds) {
  const std::uint64_t w = timeout_seconds > 0 ? timeout_seconds - 1 : 0;
  return w < 5 ? 5 : w;
}

const char* agent_label(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude:
      return "Claude Code";
    case AgentKind::Cursor:
      return "Cursor";
    case AgentKind::Codex:
      return "Codex";
    case AgentKind::Mcp:
      return "An MCP tool";
    case AgentKind::Shim:
      break;
  }
  return "An AI app";
}

std::string question_text(const ApprovalRequest& request) {
  // A long command keeps its start, its end and the part the deciding rule matched: a
  // dangerous command between long harmless ones would otherwise never reach the phone.
  return std::string(agent_label(request.agent.agent)) + " wants to: " +
         kestrove_core::text::visible(request.action_summary, kQuestionActionChars,
                                      request.matched_part) +
         "\n" + kestrove_core::text::visible(request.reason_user, kQuestionReasonChars);
}

std::string message_command(const std::string& program) {
  std::string quoted;
  for (char c : program) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return "'" + quoted + "' talk handle";
}

std::optional<ApprovalVerdict> ask_phone(const std::string& home, const ApprovalRequest& request) {
  const std::string wait = std::to_string(phone_wait(ask_timeout_seconds(home)));
  auto command = agent(home, {"ask", "--timeout", wait, "--ttl", wait, question_text(request)});
  if (!command) return std::nullopt;
  auto pid = kestrove_platform::start_child(argv(*command), command->environment,
                                            {.end_with_parent = true});
  if (!pid) return std::nullopt;
  auto code = kestrove_platform::wait_child(*pid);
  if (code == 0) return ApprovalVerdict::AllowOnce;
  if (code == 2) return ApprovalVerdict::Deny;
  return std::nullopt;
}

Answer ask_owner(const std::string& home, const std::string& question, std::uint64_t seconds) {
  if (!paired(home)) return Answer::NoAnswer;
  const std::string wait = std::to_string(seconds < 10 ? 10 : seconds);
  auto command = agent(home, {"ask", "--timeout", wait, "--ttl", wait, question});
  if (!command) return Answer::NoAnswer;
  auto result = run(*command);
  if (!result) return Answer::NoAnswer;
  const std::string code =
      result->signaled ? "None" : "Some(" + std::to_string(result->exit_status) + ")";
  write_plain(home, "last-ask.log",
              std::to_string(unix_now()) + " ask exit=" + code + "\nstdout: " +
                  lossy_trimmed(result->out) + "\nstderr: " + lossy_trimmed(result->err) + "\n");
  // A child ended by a signal has a status above 128: neither answer.
  if (result->exit_status == 0) return Answer::Yes;
  if (result->exit_status == 2) return Answer::No;
  return Answer::NoAnswer;
}

}  // namespace kestrove::talk
