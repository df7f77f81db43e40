#pragma once
// Test helpers: a private temporary folder, raw socket peers that speak lines, and a daemon
// served on a thread of the test.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kestrove_ipc/daemon.hpp"
#include "kestrove_ipc/line.hpp"
#include "kestrove_ipc/protocol.hpp"
#include "kestrove_ipc/transport.hpp"

namespace kestrove_ipc::testing {

using kestrove_platform::UniqueFd;

// A 0700 folder under /tmp (short, so socket paths stay within the address limit).
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kipc-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One end of a connection read and written line by line, each read bounded in time.
class Peer {
 public:
  explicit Peer(UniqueFd fd) : fd_(std::move(fd)), reader_(fd_.get()) {}

  void send(const std::string& text) {
    ASSERT_EQ(::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  void send(const protocol::IpcMessage& message) { send(*protocol::encode_line(message)); }

  // The next line without its line end; none at end of stream or after `ms` of silence.
  std::optional<std::string> line(int ms = 3000) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto got = reader_.read_line();
    if (!got || got->empty()) return std::nullopt;
    return std::string(protocol::strip_line_end(*got));
  }
  std::optional<protocol::IpcMessage> message(int ms = 3000) {
    auto text = line(ms);
    if (!text) return std::nullopt;
    auto parsed = protocol::parse_message(*text);
    EXPECT_TRUE(parsed.has_value()) << *text;
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  // True when the other side closed without writing anything more.
  bool closed_silently(int ms = 3000) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // Closing with our bytes unread resets the connection instead of ending it cleanly.
    ssize_t n = ::recv(fd_.get(), &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  line::LineReader reader_;
};

inline Peer connect_peer(const std::string& path) {
  auto fd = transport::UnixIpcTransport().connect_std(path);
  EXPECT_TRUE(fd.has_value()) << (fd ? "" : fd.error().to_string());
  return Peer(fd ? std::move(*fd) : UniqueFd());
}

// A listening socket whose connections the test drives by hand.
class FakeServer {
 public:
  explicit FakeServer(const std::string& path) {
    auto fd = transport::UnixIpcTransport().bind(path);
    EXPECT_TRUE(fd.has_value());
    if (fd) listener_ = std::move(*fd);
  }
  Peer accept(int ms = 3000) {
    pollfd p{listener_.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, ms), 1);
    return Peer(UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  }

 private:
  UniqueFd listener_;
};

inline protocol::ApprovalRequest sample_request(std::string id, std::optional<std::string> rule,
                                                std::string summary = "rm -rf build",
                                                std::string session = "s1") {
  protocol::ApprovalRequest r;
  r.id = std::move(id);
  r.action_summary = std::move(summary);
  r.rule = std::move(rule);
  r.severity = kestrove_core::model::decision::Severity::High;
  r.risk = kestrove_core::model::decision::RiskScore::clamped(0.7);
  r.reason_user = "Deletes files";
  r.agent.agent = kestrove_core::model::context::AgentKind::Claude;
  r.agent.session_id = std::move(session);
  r.agent.cwd = "/work";
  return r;
}

// A daemon served by run_until on its own thread until the fixture goes.
class DaemonThread {
 public:
  DaemonThread(daemon::DaemonConfig config, daemon::RuleWriter writer = {},
               const transport::IpcTransport* transport = nullptr,
               decltype(daemon::ServeOptions::approver_check) approver_check = {},
               decltype(daemon::ServeOptions::log) log = {},
               daemon::AuditAppender audit_append = {},
               approver::TraceLookup trace_state = {})
      : config_(std::move(config)) {
    EXPECT_EQ(::pipe(stop_), 0);
    if (!transport) transport = &unix_;
    if (!writer) {
      writer = [](const std::string&, const std::string&, const protocol::ApprovalRequest&)
          -> tl::expected<void, error::IpcError> { return {}; };
    }
    auto bound = std::make_shared<std::promise<void>>();
    auto ready = bound->get_future();
    daemon::ServeOptions options;
    options.transport = transport;
    options.stop_fd = stop_[0];
    // Both run on the daemon's thread: the first of them releases the constructor.
    auto told = std::make_shared<bool>(false);
    options.on_listening = [bound, told] {
      *told = true;
      bound->set_value();
    };
    options.rule_writer = std::move(writer);
    options.approver_check = std::move(approver_check);
    options.log = std::move(log);
    options.audit_append = std::move(audit_append);
    options.trace_state = std::move(trace_state);
    thread_ = std::thread([this, options, bound, told]() mutable {
      result_ = daemon::run_until(config_, options);
      if (!*told) bound->set_value();
    });
    ready.wait();
  }
  ~DaemonThread() { stop(); }

  tl::expected<void, error::IpcError> stop() {
    if (thread_.joinable()) {
      char byte = 1;
      EXPECT_EQ(::write(stop_[1], &byte, 1), 1);
      thread_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
    return result_;
  }
  // Waits for the server to end by itself.
  tl::expected<void, error::IpcError> join() {
    if (thread_.joinable()) {
      thread_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
    return result_;
  }

 private:
  daemon::DaemonConfig config_;
  transport::UnixIpcTransport unix_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  tl::expected<void, error::IpcError> result_;
};

inline daemon::DaemonConfig test_config(const TempDir& dir, std::uint64_t ask_timeout = 5) {
  daemon::DaemonConfig c;
  c.socket_path = dir.file("run/k.sock");
  c.home = dir.path();
  c.user_policy = dir.file(".config/tessiva/kestrove/policy.yaml");
  c.ask_timeout_seconds = ask_timeout;
  c.uid = transport::current_uid();
  return c;
}

}  // namespace kestrove_ipc::testing
