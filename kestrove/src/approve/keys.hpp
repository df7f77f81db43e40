#pragma once
// Single-key reading for the terminal approver: the approver's keys, with Escape told apart
// from the escape sequences that arrow and function keys send.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kestrove_ipc/protocol.hpp"

namespace kestrove::approve {

// What a whole key press (its bytes) means: a verdict, or nothing for any other key.
std::optional<kestrove_ipc::protocol::ApprovalVerdict> verdict_for_key(const std::string& key);

// Reads key presses from `fd` (put in raw mode while reading when it is a terminal) until one
// names a verdict. The error is the system's text.
tl::expected<kestrove_ipc::protocol::ApprovalVerdict, std::string> read_verdict_key_from(int fd);

// The same on the controlling terminal.
tl::expected<kestrove_ipc::protocol::ApprovalVerdict, std::string> read_verdict_key();

}  // namespace kestrove::approve
