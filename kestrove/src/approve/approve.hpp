#pragma once
// `kestrove approve`: a terminal approval interface. It subscribes to the daemon, shows each
// request and answers it from the keyboard, or from a fixed script so tests need no terminal.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_ipc/protocol.hpp"

namespace kestrove::approve {

using kestrove_ipc::protocol::ApprovalRequest;
using kestrove_ipc::protocol::ApprovalVerdict;

// What the command says when its connection to the daemon ends.
inline constexpr std::string_view kDaemonStoppedText =
    "the approval daemon stopped; asks are now denied until it is back";

// What the command says once it waits for asks, and when no daemon listens.
inline constexpr std::string_view kWaitingText =
    "Waiting for questions from your AI apps (Ctrl-C stops)";
inline constexpr std::string_view kNoDaemonText =
    "the approval daemon is not running. Start it with `kestrove setup` (as a service) or "
    "`kestrove daemon`, then run `kestrove approve` again.";

// The line printed after each answer the daemon took.
std::string_view answer_line(ApprovalVerdict verdict);

// The label sent with every answer.
inline constexpr const char* kAnsweredBy = "cli";

class ApproveUi {
 public:
  virtual ~ApproveUi() = default;
  // The verdict for one request, or the error text (with its causes) that ends the command.
  virtual tl::expected<ApprovalVerdict, std::string> decide(const ApprovalRequest& request) = 0;
};

// Asks the person at the terminal: a, s, A, d or Escape.
class TerminalUi : public ApproveUi {
 public:
  tl::expected<ApprovalVerdict, std::string> decide(const ApprovalRequest& request) override;
};

// Answers from the front of a fixed list, then denies.
class ScriptedUi : public ApproveUi {
 public:
  explicit ScriptedUi(std::deque<ApprovalVerdict> verdicts) : verdicts_(std::move(verdicts)) {}
  tl::expected<ApprovalVerdict, std::string> decide(const ApprovalRequest& request) override;

 private:
  std::deque<ApprovalVerdict> verdicts_;
};

// The command: 0 after one answer with `once`; 1 after printing an error, also when the
// daemon stops ("error: " and `kDaemonStoppedText`).
int run(const std::optional<std::string>& script, bool once);

}  // namespace kestrove::approve
