#pragma once
// The blocking approval-interface side of the socket for the command-line tool's interfaces
// (the terminal approver, the phone chat bridge): subscribe, take requests one by one,
// answer them, also from other threads through responders.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_ipc/error.hpp"
#include "kestrove_ipc/line.hpp"
#include "kestrove_ipc/protocol.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_ipc::ui {

using error::IpcError;
using kestrove_platform::UniqueFd;
using protocol::ApprovalRequest;
using protocol::ApprovalVerdict;

// Sends answers on its own descriptor of the session's connection. Every writer of one
// connection (the session and all its responders) shares one lock, so lines never mix.
class ApprovalResponder {
 public:
  tl::expected<void, IpcError> respond(std::string id, ApprovalVerdict verdict, std::string by);

 private:
  friend class ApprovalUiSession;
  ApprovalResponder(UniqueFd fd, std::shared_ptr<std::mutex> write_lock)
      : fd_(std::move(fd)), write_lock_(std::move(write_lock)) {}
  UniqueFd fd_;
  std::shared_ptr<std::mutex> write_lock_;
};

// Why the daemon ended the connection before it took the subscription.
inline constexpr std::string_view kRefusedText =
    "the approval daemon did not accept this approval interface: it takes answers only from the "
    "Tessiva Kestrove app and from `kestrove approve` run by you at a terminal, neither started "
    "from an AI app (the daemon's log says why)";

class ApprovalUiSession {
 public:
  // Connects as role ui and subscribes; returns once the daemon has taken the subscription
  // (a ping round trip behind it), so a request sent after this returns reaches this session.
  // Protocol `kRefusedText` when the daemon ends the connection before that.
  static tl::expected<ApprovalUiSession, IpcError> connect_at(const std::string& socket_path);
  // The same at the socket path of the environment.
  static tl::expected<ApprovalUiSession, IpcError> connect();

  // The next approval request; answers pings and passes over every other message.
  // "daemon closed the UI connection" when the daemon goes.
  tl::expected<ApprovalRequest, IpcError> next_request();
  tl::expected<void, IpcError> write(const protocol::IpcMessage& message);
  tl::expected<void, IpcError> respond(std::string id, ApprovalVerdict verdict, std::string by);
  tl::expected<ApprovalResponder, IpcError> responder();

 private:
  ApprovalUiSession(UniqueFd reader_fd, UniqueFd writer_fd);
  UniqueFd reader_fd_;
  line::LineReader reader_;
  UniqueFd writer_fd_;
  std::shared_ptr<std::mutex> write_lock_;
  std::deque<ApprovalRequest> pending_;  // requests that came while the subscription was confirmed
};

// Verdicts from a script such as "a,s,A,d" (commas and white space separate).
tl::expected<std::vector<ApprovalVerdict>, IpcError> parse_script(std::string_view text);
tl::expected<ApprovalVerdict, IpcError> parse_script_token(std::string_view token);

// The request as the terminal shows it: agent, action, rule, risk, severity, then the reason.
std::string format_request(const ApprovalRequest& request);
// "Risk: 0.70" and a line feed: the score the decision carried, or nothing when the scorer gave
// none (it found nothing and a rule asked), so a high-severity ask never reads "Risk: 0.00".
std::string risk_line(const ApprovalRequest& request);

}  // namespace kestrove_ipc::ui
