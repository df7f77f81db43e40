#pragma once
// The one error type of the app's socket layer: the line codec, the fixture check and the
// socket client.

#include <string>

namespace KestroveProtocol {

class SocketClientError {
 public:
  enum class Kind {
    unknownFixture,
    connectFailed,
    sendFailed,
    receiveFailed,
    protocolError,
    invalidUTF8,
    emptyLine,
    closed,
    timeout,
    traced
  };

  static SocketClientError unknownFixture(std::string text) {
    return {Kind::unknownFixture, std::move(text)};
  }
  static SocketClientError connectFailed(std::string text) {
    return {Kind::connectFailed, std::move(text)};
  }
  static SocketClientError sendFailed(std::string text) {
    return {Kind::sendFailed, std::move(text)};
  }
  static SocketClientError receiveFailed(std::string text) {
    return {Kind::receiveFailed, std::move(text)};
  }
  static SocketClientError protocolError(std::string text) {
    return {Kind::protocolError, std::move(text)};
  }
  static SocketClientError invalidUTF8() { return {Kind::invalidUTF8, {}}; }
  static SocketClientError emptyLine() { return {Kind::emptyLine, {}}; }
  static SocketClientError closed() { return {Kind::closed, {}}; }
  static SocketClientError timeout() { return {Kind::timeout, {}}; }
  // Another process traces the app (`text` says which): it must not answer for the person.
  static SocketClientError traced(std::string text) { return {Kind::traced, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The case's text; empty for the four cases without one.
  const std::string& text() const { return text_; }
  // "unknown fixture prefix: x", "socket closed", ...
  std::string description() const;
  bool operator==(const SocketClientError&) const = default;

 private:
  SocketClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace KestroveProtocol
