#pragma once
// The blocking client side of the approval socket: put one request and wait for its answer,
// or check that a daemon answers at all. Each call opens and closes its own connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kestrove_ipc/error.hpp"
#include "kestrove_ipc/line.hpp"
#include "kestrove_ipc/protocol.hpp"

namespace kestrove_ipc::client {

using error::IpcError;
using protocol::ApprovalRequest;
using protocol::ApprovalResponse;

// Sends `request` as role client and returns the daemon's answer with the same id, or
// Timeout when none arrives within `timeout`. Events, pings and answers to other ids are
// passed over.
tl::expected<ApprovalResponse, IpcError> request_approval_at(const std::string& socket_path,
                                                             ApprovalRequest request,
                                                             std::chrono::nanoseconds timeout);

// Success when the daemon answers a ping; each read waits at most `timeout`. The answer holds
// how many approval interfaces are subscribed, when the daemon says so.
tl::expected<std::optional<std::uint32_t>, IpcError> ping(const std::string& socket_path,
                                                          std::chrono::nanoseconds timeout);

// Hands a decision record to the daemon to chain into the audit log and returns its answer
// (an error text when it refused the record); each read and write waits at most `timeout`.
tl::expected<protocol::AuditAppended, IpcError> append_audit_at(const std::string& socket_path,
                                                                protocol::AuditAppend record,
                                                                std::chrono::nanoseconds timeout);

tl::expected<void, IpcError> write_message(int fd, const protocol::IpcMessage& message);
// One message; "daemon closed the connection" at end of stream.
tl::expected<protocol::IpcMessage, IpcError> read_message(line::LineReader& reader);

}  // namespace kestrove_ipc::client
