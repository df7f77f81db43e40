#pragma once
// What the store needs from the world beside files: the approval socket, the windows, and the
// child-process runner. The program plugs in the real ones; tests use fakes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

class QObject;

#include "KestroveProtocol/ApprovalVerdict.hpp"
#include "KestroveProtocol/CodecError.hpp"
#include "KestroveProtocol/IpcMessage.hpp"
#include "KestroveProtocol/SocketClientError.hpp"

namespace KestroveBar {

// The store's side of the approval socket, in the socket client's own terms. One thread
// receives while the main thread sends; `shutdown` wakes the receiver from any thread.
class ApprovalChannel {
 public:
  virtual ~ApprovalChannel() = default;
  virtual tl::expected<void, KestroveProtocol::SocketClientError> connect(
      double timeoutSeconds) = 0;
  // hello as "ui", subscribe; later sends give up after the client's send time-out.
  virtual tl::expected<void, KestroveProtocol::SocketClientError> handshakeUI() = 0;
  virtual tl::expected<KestroveProtocol::IpcMessage, KestroveProtocol::CodecError> receive() = 0;
  virtual tl::expected<void, KestroveProtocol::SocketClientError> send(
      const KestroveProtocol::IpcMessage& message) = 0;
  virtual tl::expected<void, KestroveProtocol::SocketClientError> respond(
      const std::string& id, KestroveProtocol::ApprovalVerdict verdict, const std::string& by) = 0;
  virtual void shutdown() = 0;
};

// A new, unconnected channel to the daemon's socket.
using ChannelFactory = std::function<std::shared_ptr<ApprovalChannel>()>;

enum class AppWindow { dashboard, approval, log };

// The app's three windows: each is made on first opening and kept; opening brings it to the
// front and activates the app.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void open(AppWindow window) = 0;
  // Shows the window raised but without taking the focus from what the person is typing in;
  // where a host cannot tell the two apart, the same as `open`.
  virtual void present(AppWindow window) { open(window); }
  // The window made for `window` (a widget in the app), for captures; none before its first
  // opening or where the host keeps no such window.
  virtual QObject* windowObject(AppWindow /*window*/) const { return nullptr; }
};

// Modal questions put to the person.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The move offer; true when the person chose to move.
  virtual bool offerMove() = 0;
  // A share-link viewer's ask to watch the screen, put without a nested event loop; `answer`
  // runs once on the main thread, true for allow. Without a way to ask, the answer is no.
  virtual void askLiveViewing(std::function<void(bool allow)> answer) { answer(false); }
  // A folder the person picks, the accept button titled `prompt`; none when cancelled or when
  // there is no way to ask.
  virtual std::optional<std::string> pickFolder(const std::string& /*prompt*/) {
    return std::nullopt;
  }
  // A file to write, offering JSON and plain text, `suggestedName` proposed; none when
  // cancelled or when there is no way to ask.
  virtual std::optional<std::string> saveFile(const std::string& /*suggestedName*/) {
    return std::nullopt;
  }
};

// The desktop's services: open an application, show a file in the file manager, quit.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual void openApplication(const std::string& path) = 0;
  virtual void reveal(const std::string& path) = 0;
  virtual void quit() = 0;
  // Opens an address (a settings page, a web page); false when nothing could open it.
  virtual bool openUrl(const std::string& /*url*/) { return false; }
  // Brings the app to the front.
  virtual void activate() {}
};

// The outcome of one command-line run: a finished run's status and output, or why it never
// ran (missing program, could not start, or killed at the time limit).
struct CliOutcome {
  struct Finished {
    int exitCode = 0;
    std::string stdoutText;
    std::string stderrText;
  };
  std::optional<Finished> finished;
  std::string error;  // the person's sentence when not finished

  // Trimmed standard output and error, joined by a line break when both hold text.
  std::string combined() const;
};

// Runs the command-line program with the arguments (without the program path). Blocks; the
// store calls it on a worker thread.
using CliRunner = std::function<CliOutcome(const std::vector<std::string>& arguments)>;

}  // namespace KestroveBar
