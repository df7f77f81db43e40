/*
 * Turns a socket client error into one line of text: kinds with a detail put text_ after a fixed
 * prefix, while invalidUTF8, emptyLine, closed and timeout give a fixed sentence and leave text_
 * out.
 */
#include "KestroveProtocol/SocketClientError.hpp"

namespace KestroveProtocol {

std::string SocketClientError::description() const {
  switch (kind_) {
    case Kind::unknownFixture:
      return "unknown fixture prefix: " + text_;
    case Kind::connectFailed:
      return "connect failed: " + text_;
    case Kind::sendFailed:
      return "send failed: " + text_;
    case Kind::receiveFailed:
      return "receive failed: " + text_;
    case Kind::protocolError:
      return "protocol error: " + text_;
    case Kind::invalidUTF8:
      return "invalid UTF-8 in JSON line";
    case Kind::emptyLine:
      return "empty JSON line";
    case Kind::closed:
      return "socket closed";
    case Kind::traced:
      return "traced: " + text_;
    // Leaves the switch for the return below it, so every path ends in a return, even for a kind_
    // that matches no case.
    case Kind::timeout:
      break;
  }
  return "socket timed out";
}

}  // namespace KestroveProtocol
