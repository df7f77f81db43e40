#include "KestroveBar/ProtocolSeams.hpp"

#include <memory>

#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/KestroveCli.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

namespace {

class SocketChannel final : public ApprovalChannel {
 public:
  explicit SocketChannel(std::string path) : client_(std::move(path)) {}
  tl::expected<void, P::SocketClientError> connect(double timeoutSeconds) override {
    return client_.connect(timeoutSeconds);
  }
  // The app's own handshake: it seals itself again once the daemon has examined it.
  tl::expected<void, P::SocketClientError> handshakeUI() override {
    return client_.handshakeApp();
  }
  tl::expected<P::IpcMessage, P::CodecError> receive() override { return client_.receive(); }
  tl::expected<void, P::SocketClientError> send(const P::IpcMessage& message) override {
    return client_.send(message);
  }
  tl::expected<void, P::SocketClientError> respond(const std::string& id,
                                                   P::ApprovalVerdict verdict,
                                                   const std::string& by) override {
    return client_.respond(id, verdict, by);
  }
  void shutdown() override { client_.shutdown(); }

 private:
  P::JsonLinesClient client_;
};

}  // namespace

ChannelFactory socketChannels(std::string path) {
  return [path] { return std::make_shared<SocketChannel>(path); };
}

CliRunner cliRunner(P::Host host, std::chrono::milliseconds limitAfter) {
  return [host, limitAfter](const std::vector<std::string>& arguments) {
    std::optional<std::chrono::milliseconds> limit;
    if (cliTimeLimit(arguments)) limit = limitAfter;
    bool timedOut = false;
    P::Host limited = host;
    limited.runner = [inner = host.runner, limit, &timedOut](
                         const std::vector<std::string>& argv,
                         const kestrove_platform::RunOptions& options) {
      auto bounded = options;
      if (limit) bounded.timeout = *limit;
      auto ran = inner(argv, bounded);
      if (ran && ran->timed_out) timedOut = true;
      return ran;
    };
    auto run = P::KestroveCli::run(limited, arguments);
    CliOutcome outcome;
    if (timedOut) {
      outcome.error = P::CliError::spawnFailed(kCliTimeLimitReason).description();
    } else if (!run) {
      outcome.error = run.error().description();
    } else {
      outcome.finished = CliOutcome::Finished{run->exitCode, run->stdoutText, run->stderrText};
    }
    return outcome;
  };
}

}  // namespace KestroveBar
