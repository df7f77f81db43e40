#pragma once
// Whole-line writes and line reads on a connected socket, shared by every party.

#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_ipc/error.hpp"
#include "kestrove_ipc/line.hpp"
#include "kestrove_ipc/protocol.hpp"

namespace kestrove_ipc::socket_io {

// Writes every byte; 0, or the errno of the failure. A peer that is gone gives EPIPE, never
// the signal. A write that takes no bytes counts as a failure (EPIPE).
int write_all(int fd, std::string_view data);

// Encodes and writes one message: Protocol with the writer's text when it cannot be encoded
// (nothing is written then), Io "write" with "<socket>" when the write fails.
tl::expected<void, error::IpcError> write_message(int fd, const protocol::IpcMessage& message);

// Reads and parses one line without a length limit: Io "read" "<socket>" for a read failure
// or bytes that are not UTF-8, Protocol `closed_text` at end of stream, Protocol with the
// reader's text for a line that does not parse.
tl::expected<protocol::IpcMessage, error::IpcError> read_message(line::LineReader& reader,
                                                                std::string_view closed_text);

}  // namespace kestrove_ipc::socket_io
