#include "kestrove_ipc/ui.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/visible.hpp"
#include "kestrove_ipc/transport.hpp"
#include "text/words.hpp"
#include "transport/socket_io.hpp"

namespace kestrove_ipc::ui {

namespace model = kestrove_core::model;
using protocol::IpcMessage;

namespace {

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

tl::expected<void, IpcError> locked_write(std::mutex& lock, int fd, const IpcMessage& message) {
  std::lock_guard guard(lock);
  return socket_io::write_message(fd, message);
}

IpcMessage response(std::string id, ApprovalVerdict verdict, std::string by) {
  return IpcMessage{protocol::ApprovalResponse{std::move(id), verdict, std::move(by)}};
}

}  // namespace

tl::expected<void, IpcError> ApprovalResponder::respond(std::string id, ApprovalVerdict verdict,
                                                        std::string by) {
  return locked_write(*write_lock_, fd_.get(), response(std::move(id), verdict, std::move(by)));
}

ApprovalUiSession::ApprovalUiSession(UniqueFd reader_fd, UniqueFd writer_fd)
    : reader_fd_(std::move(reader_fd)),
      reader_(reader_fd_.get()),
      writer_fd_(std::move(writer_fd)),
      write_lock_(std::make_shared<std::mutex>()) {}

tl::expected<ApprovalUiSession, IpcError> ApprovalUiSession::connect_at(
    const std::string& socket_path) {
  auto fd = transport::UnixIpcTransport().connect_std(socket_path);
  if (!fd) return tl::unexpected(fd.error());
  UniqueFd writer = duplicate(fd->get());
  if (!writer) return tl::unexpected(IpcError::io("clone", socket_path, errno));
  ApprovalUiSession session(std::move(*fd), std::move(writer));
  // The daemon ends the connection of an interface it does not accept before it takes the
  // subscription; whichever step notices (a write or the read) reports that.
  auto refused = [] { return IpcError::protocol(std::string(kRefusedText)); };
  auto hello =
      session.write(IpcMessage{protocol::Hello{protocol::IpcRole::Ui, protocol::kProtocolVersion}});
  if (!hello) return tl::unexpected(refused());
  if (auto ok = session.write(IpcMessage{protocol::Subscribe{}}); !ok) {
    return tl::unexpected(refused());
  }
  // The daemon handles one connection's lines in order: its answer to this ping means the
  // subscription is in place. Callers announce themselves as subscribed after this returns,
  // and a request sent in that gap would otherwise find nobody to answer it.
  if (auto ok = session.write(IpcMessage{protocol::Ping{}}); !ok) return tl::unexpected(refused());
  for (;;) {
    auto message = socket_io::read_message(session.reader_, "daemon closed the UI connection");
    if (!message) return tl::unexpected(refused());
    if (std::holds_alternative<protocol::Ping>(message->value)) break;
    if (auto request = message->as_request()) session.pending_.push_back(std::move(*request));
  }
  return session;
}

tl::expected<ApprovalUiSession, IpcError> ApprovalUiSession::connect() {
  auto path = transport::socket_path_from_env();
  if (!path) return tl::unexpected(path.error());
  return connect_at(*path);
}

tl::expected<ApprovalRequest, IpcError> ApprovalUiSession::next_request() {
  if (!pending_.empty()) {
    ApprovalRequest request = std::move(pending_.front());
    pending_.pop_front();
    return request;
  }
  for (;;) {
    auto message = socket_io::read_message(reader_, "daemon closed the UI connection");
    if (!message) return tl::unexpected(message.error());
    if (auto request = message->as_request()) return std::move(*request);
    if (std::holds_alternative<protocol::Ping>(message->value)) {
      (void)write(IpcMessage{protocol::Ping{}});  // a daemon that cannot take it will say so
    }
  }
}

tl::expected<void, IpcError> ApprovalUiSession::write(const IpcMessage& message) {
  return locked_write(*write_lock_, writer_fd_.get(), message);
}

tl::expected<void, IpcError> ApprovalUiSession::respond(std::string id, ApprovalVerdict verdict,
                                                        std::string by) {
  return write(response(std::move(id), verdict, std::move(by)));
}

tl::expected<ApprovalResponder, IpcError> ApprovalUiSession::responder() {
  UniqueFd fd = duplicate(writer_fd_.get());
  if (!fd) return tl::unexpected(IpcError::io("clone", "<socket>", errno));
  return ApprovalResponder(std::move(fd), write_lock_);
}

tl::expected<ApprovalVerdict, IpcError> parse_script_token(std::string_view token) {
  token = kestrove_core::text::trim(token);
  if (token == "a" || token == "allow_once" || token == "allow-once") {
    return ApprovalVerdict::AllowOnce;
  }
  if (token == "s" || token == "allow_session" || token == "allow-session") {
    return ApprovalVerdict::AllowSession;
  }
  if (token == "A" || token == "always_allow" || token == "always-allow") {
    return ApprovalVerdict::AlwaysAllow;
  }
  if (token == "d" || token == "deny") return ApprovalVerdict::Deny;
  return tl::unexpected(IpcError::protocol(
      fmt::format("unknown approval script token `{}` (use a, s, A, d)", token)));
}

tl::expected<std::vector<ApprovalVerdict>, IpcError> parse_script(std::string_view text) {
  std::vector<ApprovalVerdict> verdicts;
  for (auto piece : text::split_words(text, ",")) {
    auto verdict = parse_script_token(piece);
    if (!verdict) return tl::unexpected(verdict.error());
    verdicts.push_back(*verdict);
  }
  return verdicts;
}

std::string format_request(const ApprovalRequest& request) {
  // All of every outside text, with what would move the cursor or hide characters made
  // visible: the line the person reads is the command that runs.
  using kestrove_core::text::visible;
  return fmt::format("Agent: {}\nAction: {}\nRule: {}\n{}Severity: {}\n\n{}",
                     model::context::name(request.agent.agent), visible(request.action_summary),
                     visible(request.rule.value_or("(none)")), risk_line(request),
                     model::decision::name(request.severity), visible(request.reason_user));
}

std::string risk_line(const ApprovalRequest& request) {
  // A score of nothing means the risk scorer found nothing and a rule asked: "0.00" beside
  // "Severity: high" would tell the person the action is harmless, so no figure is shown.
  const std::string figure = request.risk.display();
  return figure == "0.00" ? std::string() : "Risk: " + figure + "\n";
}

}  // namespace kestrove_ipc::ui
