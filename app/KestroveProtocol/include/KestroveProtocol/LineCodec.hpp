#pragma once
// One socket message as one line of text, and back.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "KestroveProtocol/CodecError.hpp"
#include "KestroveProtocol/IpcMessage.hpp"
#include "KestroveProtocol/SocketClientError.hpp"

namespace KestroveProtocol {

// The message in the module's JSON form followed by one line feed. Fails with invalidUTF8 for
// a text that is not UTF-8, and with protocolError when the writer refuses a value (a risk
// score set to a non-finite number afterwards).
tl::expected<std::string, SocketClientError> encodeLine(const IpcMessage& message);

// Carriage returns and line feeds are removed from both ends (other white space stays);
// nothing left fails with emptyLine.
tl::expected<IpcMessage, CodecError> decodeLine(std::string_view line);

}  // namespace KestroveProtocol
