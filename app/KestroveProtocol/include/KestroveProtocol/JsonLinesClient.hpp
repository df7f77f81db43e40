#pragma once
// The app's connection to the approval daemon's socket: connect with a time-out, make sure the
// socket is the person's own daemon, then one message per line in each direction.
//
// The app's store keeps one client as an approval interface (connect, handshakeUI, then
// receive in a loop on one thread while another thread answers with respond and send); the
// service manager uses short-lived ones as a probe (connect, ping, close). Share a client
// through std::shared_ptr: the socket closes when the last holder lets go, and `shutdown()`
// wakes a reader that waits without a time-out, so its thread can finish first.

#include <atomic>
#include <cstddef>
#include <string>
#include <tl/expected.hpp>

#include "KestroveProtocol/ApprovalVerdict.hpp"
#include "KestroveProtocol/CodecError.hpp"
#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/IpcMessage.hpp"
#include "KestroveProtocol/SocketClientError.hpp"

namespace KestroveProtocol {

// A line longer than this (without its line end) is refused, as the daemon does.
inline constexpr std::size_t kMaxIpcLineBytes = 1'048'576;
// After the handshake, a write to a daemon that stopped reading gives up after this long.
inline constexpr double kInterfaceSendTimeoutSeconds = 2.0;

class JsonLinesClient {
 public:
  explicit JsonLinesClient(std::string path);
  ~JsonLinesClient();
  JsonLinesClient(const JsonLinesClient&) = delete;
  JsonLinesClient& operator=(const JsonLinesClient&) = delete;

  // KESTROVE_SOCK when set and not empty; else HOME (also when empty) or the account's home
  // folder, followed by "/Library/Application Support/Tessiva/kestrove.sock".
  static std::string defaultSocketPath(const Env& env);

  const std::string& path() const { return path_; }
  bool isConnected() const { return fd_.load() >= 0; }

  // Closes any earlier socket, then connects with both time-outs set to `timeoutSeconds`
  // (0 or less: none). The socket must have mode 0600 and the peer our own user id;
  // otherwise, like every other failure here, connectFailed and the client stays closed.
  tl::expected<void, SocketClientError> connect(double timeoutSeconds);
  // hello as "ui", subscribe; then no receive time-out and a 2 s send time-out.
  tl::expected<void, SocketClientError> handshakeUI();
  // The same for the app itself. The daemon knows the app by its program file, which it can
  // read only while this process lets its user's processes trace it: the process is traceable
  // from the hello until the daemon has answered a ping behind the subscription (it cuts off an
  // app it refuses), then untraceable again, and says so ("sealed"); the daemon sends it asks
  // only after it has seen that. `traced` when a process attached in that moment (it would
  // stay attached): the connection must then not be used. The process is untraceable whenever
  // this returns, whatever the outcome.
  tl::expected<void, SocketClientError> handshakeApp();
  // hello as "client", ping, and a ping back; anything else is "unexpected ping reply".
  tl::expected<void, CodecError> ping();
  tl::expected<void, SocketClientError> send(const IpcMessage& message);
  // One line, decoded. A line over the limit fails with protocolError "IPC line too long" and
  // ends the connection, since the rest of that line can no longer be told from the next.
  tl::expected<IpcMessage, CodecError> receive();
  tl::expected<void, SocketClientError> respond(const std::string& id, ApprovalVerdict verdict,
                                                const std::string& by);
  // Receive time-out `seconds` (0 or less: none); the send time-out the same when positive,
  // else the 2 s bound, so no write can hang for ever. Nothing without a socket.
  void setReceiveTimeout(double seconds);
  // Ends the connection in both directions without closing the descriptor: a blocked reader
  // wakes with `closed`. Safe while other threads read and write the client.
  void shutdown();
  // Closes the socket; again or without one, nothing. Not while another thread uses it.
  void close();

 private:
  tl::expected<void, SocketClientError> writeLine(const IpcMessage& message);
  tl::expected<std::string, SocketClientError> readLine();

  std::string path_;
  std::atomic<int> fd_{-1};
  // Set when a line was refused: the rest of the stream is never read.
  std::atomic<bool> ended_{false};
};

}  // namespace KestroveProtocol
