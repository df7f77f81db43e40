#pragma once
// A failure of reading a line or a stored document: the socket layer's own error (an empty
// line, invalid UTF-8, an unknown fixture name) or the JSON reader's error.

#include <string>
#include <variant>

#include "KestroveProtocol/DecodingError.hpp"
#include "KestroveProtocol/SocketClientError.hpp"

namespace KestroveProtocol {

using CodecError = std::variant<SocketClientError, DecodingError>;

std::string describe(const CodecError& error);

}  // namespace KestroveProtocol
