#include "approve/approve.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "approve/keys.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_ipc/resolve.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_ipc/ui.hpp"

namespace kestrove::approve {

namespace {

using kestrove_ipc::error::IpcError;

// The error and its causes joined by ": ", as command errors are printed.
std::string chain(const IpcError& error) {
  std::string text = error.to_string();
  if (auto cause = error.source()) text += ": " + *cause;
  return text;
}

std::string chain(std::string_view context, const IpcError& error) {
  return fmt::format("{}: {}", context, chain(error));
}

int fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  return 1;
}

// Writes all of `text` on standard error; false when that fails.
bool say(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stderr) == text.size() &&
         std::fflush(stderr) == 0;
}

// The product name as a prompt: a question mark, the name in bold and a pointer, coloured
// only on a terminal.
std::string prompt_line() {
  if (::isatty(STDERR_FILENO))
    return "\x1b[33;1m?\x1b[0m \x1b[1mTessiva Kestrove\x1b[0m \x1b[90m\xE2\x80\xBA\x1b[0m\n";
  return "? Tessiva Kestrove \xE2\x80\xBA\n";
}

// The daemon's waiting time for one ask, as the daemon reads it.
std::uint64_t ask_timeout_seconds() {
  if (std::getenv("KESTROVE_ASK_TIMEOUT")) {
    return static_cast<std::uint64_t>(kestrove_ipc::resolve::timeout_from_env().count());
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return 30;
  return kestrove_ipc::daemon::policy_ask_timeout(home)();
}

}  // namespace

std::string_view answer_line(ApprovalVerdict verdict) {
  switch (verdict) {
    case ApprovalVerdict::AllowOnce:
      return "Allowed once";
    case ApprovalVerdict::AllowSession:
      return "Allowed for this session";
    case ApprovalVerdict::AlwaysAllow:
      return "Always allowed";
    case ApprovalVerdict::Deny:
      break;
  }
  return "Denied";
}

tl::expected<ApprovalVerdict, std::string> TerminalUi::decide(const ApprovalRequest& request) {
  std::string text = "\n" + prompt_line() + kestrove_ipc::ui::format_request(request) +
                     "\n\n[a] Allow once   [s] Allow for session   [A] Always allow   [d] Deny\n";
  if (!say(text)) return tl::unexpected(std::string(std::strerror(errno)));
  auto verdict = read_verdict_key();
  if (!verdict) return tl::unexpected("cannot read approval key: " + verdict.error());
  return *verdict;
}

tl::expected<ApprovalVerdict, std::string> ScriptedUi::decide(const ApprovalRequest& request) {
  std::string text = kestrove_ipc::ui::format_request(request) + "\n";
  ApprovalVerdict verdict = ApprovalVerdict::Deny;
  if (verdicts_.empty()) {
    text += "script exhausted; denying\n";
  } else {
    verdict = verdicts_.front();
    verdicts_.pop_front();
    text +=
        fmt::format("scripted verdict: {}\n", kestrove_core::model::approval::debug_name(verdict));
  }
  say(text);  // the verdict stands even when nobody reads standard error
  return verdict;
}

int run(const std::optional<std::string>& script, bool once) {
  std::unique_ptr<ApproveUi> ui;
  if (script) {
    auto verdicts = kestrove_ipc::ui::parse_script(*script);
    if (!verdicts) return fail(chain(verdicts.error()));
    ui = std::make_unique<ScriptedUi>(
        std::deque<ApprovalVerdict>(verdicts->begin(), verdicts->end()));
  } else {
    if (!::isatty(STDIN_FILENO) && !::isatty(STDERR_FILENO)) {
      return fail("no terminal: run `kestrove approve` yourself in a terminal window");
    }
    ui = std::make_unique<TerminalUi>();
  }

  auto session = kestrove_ipc::ui::ApprovalUiSession::connect();
  if (!session) {
    auto path = kestrove_ipc::transport::socket_path_from_env();
    // Nobody listens: the daemon is not running, and the person is told how to start it.
    if (path && !kestrove_ipc::transport::is_listening(*path)) return fail(std::string(kNoDaemonText));
    return fail(chain("cannot connect to the approval daemon", session.error()));
  }
  // The approver holds the person's keyboard: no other process of the user (the agent among
  // them) may attach to it and type the answer itself. Only now: the daemon had to read this
  // process's program and terminal to accept it, which a process of the same user cannot do
  // once it is untraceable.
  if (auto ok = kestrove_platform::forbid_tracing(); !ok) {
    return fail("cannot protect this approver from tracing: " + ok.error());
  }
  std::fputs(kWaitingText.data(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);

  const auto limit = std::chrono::seconds(ask_timeout_seconds());
  for (;;) {
    auto request = session->next_request();
    // However the connection ended, nobody answers at this terminal any more: say so, or the
    // person keeps waiting at a prompt while every ask is denied.
    if (!request) return fail(std::string(kDaemonStoppedText));
    const auto asked = std::chrono::steady_clock::now();
    auto verdict = ui->decide(*request);
    if (!verdict) return fail(verdict.error());
    // The daemon denied the ask when its time ran out; an answer after that changes nothing,
    // and the person must not believe it did.
    if (std::chrono::steady_clock::now() - asked >= limit) {
      std::fputs(fmt::format("Too late: already denied after {} s\n", limit.count()).c_str(),
                 stdout);
      std::fflush(stdout);
      if (once) return 0;
      continue;
    }
    auto sent = session->respond(request->id, *verdict, kAnsweredBy);
    if (!sent) return fail(std::string(kDaemonStoppedText));
    std::fputs(answer_line(*verdict).data(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (once) return 0;
  }
}

}  // namespace kestrove::approve
