#pragma once
// Fakes for the store's seams: a clock the test moves, a notifier that records, and an
// approval channel the test feeds by hand in place of the daemon.

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveBar::testing {

namespace P = KestroveProtocol;

class MovableClock final : public P::Clock {
 public:
  explicit MovableClock(P::TimePoint t) : t_(t) {}
  P::TimePoint now() const override { return t_; }
  void advance(std::chrono::milliseconds by) { t_ += by; }
  void set(P::TimePoint t) { t_ = t; }

 private:
  P::TimePoint t_;
};

class RecordingNotifier final : public Notifier {
 public:
  bool post(const Notice& notice) override {
    posted.push_back(notice);
    return answers;
  }
  std::vector<Notice> posted;
  bool answers = true;  // false: as if no notification service were running
};

class FakeChannel final : public ApprovalChannel {
 public:
  using Incoming = tl::expected<P::IpcMessage, P::CodecError>;

  tl::expected<void, P::SocketClientError> connect(double) override {
    if (refuse) return tl::unexpected(P::SocketClientError::connectFailed("refused"));
    return {};
  }
  tl::expected<void, P::SocketClientError> handshakeUI() override {
    if (handshakeError) return tl::unexpected(*handshakeError);
    return {};
  }
  Incoming receive() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return down_ || !inbox_.empty(); });
    if (inbox_.empty()) return tl::unexpected(P::CodecError(P::SocketClientError::closed()));
    auto next = std::move(inbox_.front());
    inbox_.pop_front();
    return next;
  }
  tl::expected<void, P::SocketClientError> send(const P::IpcMessage& message) override {
    std::lock_guard lock(mutex_);
    sent.push_back(message);
    return {};
  }
  tl::expected<void, P::SocketClientError> respond(const std::string& id,
                                                   P::ApprovalVerdict verdict,
                                                   const std::string& by) override {
    std::lock_guard lock(mutex_);
    if (failSends) return tl::unexpected(P::SocketClientError::sendFailed("Broken pipe"));
    responses.emplace_back(id, verdict, by);
    return {};
  }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    down_ = true;
    cv_.notify_all();
  }
  void push(Incoming message) {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(message));
    cv_.notify_all();
  }

  bool refuse = false;
  bool failSends = false;
  std::optional<P::SocketClientError> handshakeError;  // how the handshake fails, if it does
  std::vector<P::IpcMessage> sent;
  std::vector<std::tuple<std::string, P::ApprovalVerdict, std::string>> responses;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Incoming> inbox_;
  bool down_ = false;
};

// A desktop that records the addresses it is asked to open; the first opens unless told not to.
class UrlDesktop final : public Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string&) override {}
  void quit() override {}
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return opensFirst || opened.size() > 1;
  }
  void activate() override { ++activated; }
  std::vector<std::string> opened;
  bool opensFirst = true;
  int activated = 0;
};

// Runs the event loop until `done` holds or `ms` pass; answers whether it held.
template <typename Pred>
bool waitFor(Pred done, int ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::usleep(1000);
  }
  return true;
}

// Waits until the store's queued policy saves have been published.
inline bool policySaved(const KestroveStore& store) {
  return waitFor([&] { return store.policySavesInFlight() == 0; }, 20000);
}

inline std::string freshDir(const std::string& name) {
  const char* base = std::getenv("KESTROVE_TEST_TMP");
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") /
                              ("bar-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The event log's records, each as parsed JSON.
inline std::vector<P::Json> eventLog(const KestroveStore& store) {
  std::vector<P::Json> out;
  std::istringstream in(readFile(store.paths().eventLog()));
  for (std::string line; std::getline(in, line);) {
    if (auto j = P::ProtocolJSON::parse(line)) out.push_back(*j);
  }
  return out;
}

inline P::ApprovalRequest request(const std::string& id, const std::string& summary = "sudo ls") {
  P::ApprovalRequest r;
  r.id = id;
  r.actionSummary = summary;
  r.reasonUser = "Runs a command as the administrator.";
  r.severity = P::Severity::high;
  r.agent.agent = P::AgentKind::claude;
  r.agent.sessionId = "s1";
  return r;
}

}  // namespace KestroveBar::testing
