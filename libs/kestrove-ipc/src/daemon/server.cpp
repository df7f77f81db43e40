#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "daemon/channels.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/text/visible.hpp"
#include "kestrove_ipc/always_allow.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_ipc/line.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "transport/socket_io.hpp"

namespace kestrove_ipc::daemon {

namespace {

using Clock = std::chrono::steady_clock;
using protocol::ApprovalResponse;
using protocol::ApprovalVerdict;
using protocol::DecisionEvent;
using protocol::IpcMessage;
using protocol::IpcRole;
using kestrove_platform::UniqueFd;

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    std::hash<std::string> h;
    return h(k.session) ^ (h(k.rule) * 31) ^ (h(k.action) * 1009);
  }
};

// Longest request id quoted in the daemon's log.
constexpr std::size_t kShownIdChars = 120;
// Longest refusal of an audit record quoted in the daemon's log.
constexpr std::size_t kShownErrorChars = 400;
// How long a stopping daemon waits for its connections to finish.
constexpr std::chrono::seconds kDrainTime{2};
// Back-off after accept failures that pass (out of descriptors or buffers).
constexpr int kFirstBackoffMs = 50;
constexpr int kLongestBackoffMs = 1000;

// The daemon's shared state, behind one mutex. Every use is a short step; the lock is
// never held while a request waits or while the always-allow writer runs.
struct Inner {
  DaemonConfig config;
  RuleWriter rule_writer;
  std::function<tl::expected<void, std::string>(std::uint32_t)> approver_check;
  AuditAppender audit_append;
  std::function<void(const std::string&)> log;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Outbox>> sinks;
  // Waiting requests by id. An id belongs to the connection that asked: a second ask with an
  // id that is waiting is refused, so an answer never reaches another asker.
  std::unordered_map<std::string, std::shared_ptr<OneShot>> pending;
  std::unordered_set<CacheKey, CacheKeyHash> cache;
  std::uint64_t next_sink = 1;
  bool stopping = false;

  // Caller holds `mutex`.
  void broadcast(const IpcMessage& message) {
    for (auto& [_, sink] : sinks) sink->push(message);
  }
};

// The open connections, so that a stopping daemon can end them and wait for them.
class Connections {
 public:
  std::uint64_t add(int fd) {
    std::lock_guard lock(mutex_);
    fds_[next_] = fd;
    return next_++;
  }
  // Called before the connection's descriptor is closed, so shutdown_all never touches a
  // reused descriptor number.
  void remove(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      fds_.erase(id);
    }
    empty_.notify_all();
  }
  void shutdown_all() {
    std::lock_guard lock(mutex_);
    for (auto& [_, fd] : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  void wait_empty(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    empty_.wait_for(lock, limit, [&] { return fds_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  std::map<std::uint64_t, int> fds_;
  std::uint64_t next_ = 1;
};

// The next line without its line end, as the daemon accepts it.
tl::expected<std::string, IpcError> read_line(line::LineReader& reader) {
  auto line = reader.read_line(protocol::kMaxLineBytes);
  if (!line) {
    if (line.error().kind == line::LineFailure::Kind::TooLong) {
      return tl::unexpected(IpcError::protocol("IPC line too long"));
    }
    return tl::unexpected(IpcError::io("ipc", "<socket>", line.error().code));
  }
  if (line->empty()) return tl::unexpected(IpcError::protocol("eof"));
  if (!kestrove_core::text::is_utf8(*line)) {
    return tl::unexpected(IpcError::io_text("ipc", "<socket>", std::string(error::kNotUtf8)));
  }
  std::string text(protocol::strip_line_end(*line));
  if (text.empty()) return tl::unexpected(IpcError::protocol("empty IPC line"));
  return text;
}

tl::expected<IpcMessage, IpcError> read_message(line::LineReader& reader) {
  auto line = read_line(reader);
  if (!line) return tl::unexpected(line.error());
  auto message = protocol::parse_message(*line);
  if (!message) return tl::unexpected(IpcError::protocol(message.error()));
  return std::move(*message);
}


std::optional<Clock::time_point> deadline_after(std::uint64_t seconds) {
  auto now = Clock::now();
  auto longest = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (seconds >= static_cast<std::uint64_t>(longest.count())) return std::nullopt;
  return now + std::chrono::seconds(seconds);
}

// The broadcast of a finished request carries its id, so every interface can drop the request
// it still shows, whoever answered.
IpcMessage finished_event(const ApprovalRequest& request, ApprovalVerdict verdict) {
  return IpcMessage{protocol::Event{DecisionEvent::from_approval(request, verdict), request.id}};
}

void apply_verdict(Inner& inner, const ApprovalRequest& request, ApprovalResponse& answer) {
  if (answer.verdict == ApprovalVerdict::AllowSession) {
    std::lock_guard lock(inner.mutex);
    inner.cache.insert(CacheKey::from_request(request));
  } else if (answer.verdict == ApprovalVerdict::AlwaysAllow) {
    std::string home, user_policy;
    {
      std::lock_guard lock(inner.mutex);
      home = inner.config.home;
      user_policy = inner.config.user_policy;
    }
    auto written = inner.rule_writer(home, user_policy, request);
    if (!written) {
      answer.verdict = ApprovalVerdict::Deny;
      answer.by = "always_allow_failed: " + written.error().to_string();
    }
  }
}

void log_line(Inner& inner, const std::string& text) {
  if (inner.log) {
    inner.log(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

// The answer to the request, or none when the request is refused (its id is already waiting).
std::optional<ApprovalResponse> process_request(Inner& inner, const ApprovalRequest& request) {
  const CacheKey key = CacheKey::from_request(request);
  auto chan = std::make_shared<OneShot>();
  // Read outside the lock: it may look at the policy files.
  std::uint64_t timeout =
      inner.config.ask_timeout ? inner.config.ask_timeout() : inner.config.ask_timeout_seconds;
  {
    std::lock_guard lock(inner.mutex);
    auto settled = [&](ApprovalVerdict verdict, const char* by) {
      inner.broadcast(finished_event(request, verdict));
      return ApprovalResponse{request.id, verdict, by};
    };
    if (inner.cache.contains(key)) return settled(ApprovalVerdict::AllowSession, "session_cache");
    if (inner.sinks.empty()) return settled(ApprovalVerdict::Deny, "no_ui");
    if (inner.stopping) return settled(ApprovalVerdict::Deny, "timeout");
    // Insert and broadcast under one lock: no answer can arrive before its entry exists.
    if (!inner.pending.try_emplace(request.id, chan).second) return std::nullopt;
    inner.broadcast(IpcMessage{request});
  }

  ApprovalResponse answer{request.id, ApprovalVerdict::Deny, "timeout"};
  switch (chan->wait(deadline_after(timeout))) {
    case OneShot::End::Answered:
      answer = *chan->take();
      break;
    case OneShot::End::TimedOut: {
      std::lock_guard lock(inner.mutex);
      auto it = inner.pending.find(request.id);
      if (it != inner.pending.end() && it->second == chan) inner.pending.erase(it);
      // An answer that came in just at the deadline still counts: the interface saw it
      // accepted, and an always-allow rule must not be dropped silently.
      if (auto late = chan->take()) answer = *late;
      break;
    }
    case OneShot::End::Closed:
      break;
  }
  apply_verdict(inner, request, answer);
  {
    std::lock_guard lock(inner.mutex);
    inner.broadcast(finished_event(request, answer.verdict));
  }
  return answer;
}

void complete_request(Inner& inner, const ApprovalResponse& response) {
  std::lock_guard lock(inner.mutex);
  auto it = inner.pending.find(response.id);
  if (it == inner.pending.end()) return;
  auto chan = std::move(it->second);
  inner.pending.erase(it);
  chan->send(response);
}

void write_loop(int fd, std::shared_ptr<Outbox> outbox) {
  kestrove_platform::set_thread_name("kestrove-ipc-wr");
  while (auto line = outbox->pop()) {
    if (socket_io::write_all(fd, *line) != 0) {
      outbox->writer_gone();
      return;
    }
  }
}

// Serves one accepted connection until it ends; errors end only this connection and
// nothing is written back for them.
void drive_connection(Inner& inner, int fd, std::uint32_t peer_pid) {
  line::LineReader reader(fd);
  auto first = read_message(reader);
  if (!first) return;
  const auto* hello = std::get_if<protocol::Hello>(&first->value);
  if (!hello || hello->version != protocol::kProtocolVersion) return;
  const IpcRole role = hello->role;
  if (role == IpcRole::Ui && inner.approver_check) {
    if (auto allowed = inner.approver_check(peer_pid); !allowed) {
      // Closed without a word, as for every refused peer; the interface says what that means.
      log_line(inner, "kestrove daemon: refused as an approver: " + allowed.error());
      return;
    }
  }

  auto outbox = std::make_shared<Outbox>(fd);
  std::thread writer;
  try {
    writer = std::thread(write_loop, fd, outbox);
  } catch (const std::system_error&) {
    return;
  }
  std::optional<std::uint64_t> sink;

  for (;;) {
    auto message = read_message(reader);
    if (!message) break;  // end of stream, or a read or protocol error
    if (auto* request = std::get_if<protocol::ApprovalRequest>(&message->value)) {
      if (role != IpcRole::Client) break;
      auto answer = process_request(inner, *request);
      if (!answer) {
        log_line(inner, "kestrove daemon: refused an ask whose id is already waiting: " +
                            kestrove_core::text::visible(request->id, kShownIdChars));
        break;
      }
      outbox->push(IpcMessage{*answer});
    } else if (auto* record = std::get_if<protocol::AuditAppend>(&message->value)) {
      if (role != IpcRole::Client) break;
      protocol::AuditAppended answer;
      if (!inner.audit_append) {
        answer.error = "this daemon keeps no audit log";
      } else if (auto appended = inner.audit_append(*record); !appended) {
        answer.error = appended.error();
      } else {
        answer.hash = std::move(*appended);
      }
      if (answer.error) {
        log_line(inner, "kestrove daemon: refused an audit record: " +
                            kestrove_core::text::visible(*answer.error, kShownErrorChars));
      }
      outbox->push(IpcMessage{std::move(answer)});
    } else if (auto* response = std::get_if<protocol::ApprovalResponse>(&message->value)) {
      if (role != IpcRole::Ui) break;
      complete_request(inner, *response);
    } else if (std::holds_alternative<protocol::Subscribe>(message->value)) {
      if (role != IpcRole::Ui) break;
      std::lock_guard lock(inner.mutex);
      if (!sink) {
        sink = inner.next_sink++;
        inner.sinks.emplace(*sink, outbox);
      }
    } else if (std::holds_alternative<protocol::Event>(message->value)) {
      std::lock_guard lock(inner.mutex);
      inner.broadcast(*message);
    } else if (std::holds_alternative<protocol::Ping>(message->value)) {
      // A client learns whether an ask would find anybody; interfaces get the plain answer.
      protocol::Ping pong;
      if (role == IpcRole::Client) {
        std::lock_guard lock(inner.mutex);
        pong.approvers = static_cast<std::uint32_t>(
            std::min<std::size_t>(inner.sinks.size(), std::numeric_limits<std::uint32_t>::max()));
      }
      outbox->push(IpcMessage{pong});
    } else {
      break;  // a second hello
    }
  }

  if (sink) {
    std::lock_guard lock(inner.mutex);
    inner.sinks.erase(*sink);
  }
  // Replies already queued are written before the socket closes.
  outbox->close();
  writer.join();
}

void handle_connection(std::shared_ptr<Inner> inner, std::shared_ptr<Connections> connections,
                       std::uint64_t id, UniqueFd fd, std::uint32_t peer_pid) {
  kestrove_platform::set_thread_name("kestrove-ipc");
  drive_connection(*inner, fd.get(), peer_pid);
  connections->remove(id);
}

bool is_passing_accept_error(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Waits up to `ms` for the stop descriptor; true when it fired.
bool stop_requested(int stop_fd, int ms) {
  pollfd p{stop_fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

CacheKey CacheKey::from_request(const ApprovalRequest& request) {
  return CacheKey{request.agent.session_id, request.rule.value_or(""),
                  always_allow::normalised_action(request.action_summary)};
}

tl::expected<void, IpcError> run_until(const DaemonConfig& config, const ServeOptions& options) {
  const transport::IpcTransport& transport = *options.transport;
  auto listener = transport.bind(config.socket_path);
  if (!listener) return tl::unexpected(listener.error());
  if (options.on_listening) options.on_listening();

  auto inner = std::make_shared<Inner>();
  inner->config = config;
  inner->rule_writer = options.rule_writer;
  inner->approver_check = options.approver_check;
  inner->audit_append = options.audit_append;
  inner->log = options.log;
  auto connections = std::make_shared<Connections>();

  tl::expected<void, IpcError> result;
  int backoff_ms = 0;
  for (;;) {
    if (backoff_ms > 0) {
      if (stop_requested(options.stop_fd, backoff_ms)) break;
    } else {
      pollfd fds[2] = {{listener->get(), POLLIN, 0}, {options.stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        result = tl::unexpected(IpcError::io("accept", config.socket_path, errno));
        break;
      }
      if (fds[1].revents) break;
    }
    int raw = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (raw < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) continue;
      if (is_passing_accept_error(err)) {
        backoff_ms = backoff_ms == 0 ? kFirstBackoffMs : std::min(backoff_ms * 2, kLongestBackoffMs);
        continue;
      }
      // Anything else will not pass by waiting: end with the error rather than "success",
      // so the launch agent restarts a daemon that works.
      result = tl::unexpected(IpcError::io("accept", config.socket_path, err));
      break;
    }
    backoff_ms = 0;
    UniqueFd conn(raw);
    auto peer = transport.peer_credentials(conn.get());
    if (!peer || peer->uid != config.uid) continue;  // closed without a word
    std::uint64_t id = connections->add(conn.get());
    try {
      std::thread(handle_connection, inner, connections, id, std::move(conn), peer->pid).detach();
    } catch (const std::system_error&) {
      connections->remove(id);  // the thread never started; `conn` closes the connection
    }
  }

  // Stopping: end every wait and every connection, and give them a moment to finish.
  {
    std::lock_guard lock(inner->mutex);
    inner->stopping = true;
    for (auto& [_, chan] : inner->pending) chan->close();
    inner->pending.clear();
  }
  connections->shutdown_all();
  connections->wait_empty(kDrainTime);
  return result;
}

}  // namespace kestrove_ipc::daemon
