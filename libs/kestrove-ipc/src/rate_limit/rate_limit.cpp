/*
 * Limits how often one session may ask, by counting its recent asks in a sliding window and
 * pausing the session once the window is full. The rule itself is the pure function apply, which
 * works on a RateState and a time given in milliseconds. AskRateLimiter wraps it with storage:
 * either a state in memory, or a JSON file that is read, updated and replaced on each call under a
 * file lock. A file that can't be read or parsed counts as an empty state, so storage trouble
 * makes the limit looser and never blocks an ask by itself.
 */
#include "kestrove_ipc/rate_limit.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "kestrove_core/json/read.hpp"

namespace kestrove_ipc::rate_limit {

namespace fs = std::filesystem;
using kestrove_core::json::Json;

// Decides one ask and records it only when it is allowed. Refused asks leave no trace in the list,
// so repeated tries during a pause do not lengthen it. An unknown session gets a fresh entry on
// first use.
RateCheck apply(RateState& state, const std::string& session, std::uint64_t now_ms) {
  // The subtraction is unsigned, so a time smaller than the window would wrap to a huge value and
  // drop every ask; it is held at 0 instead.
  std::uint64_t window_start = now_ms >= kWindowMs ? now_ms - kWindowMs : 0;
  SessionRate& rate = state.sessions[session];
  std::erase_if(rate.asks, [&](std::uint64_t t) { return t <= window_start; });
  if (rate.paused_until) {
    // The end of the pause is exclusive: with paused_until at 500, an ask at 499 is limited and
    // one at 500 goes on to the normal count.
    if (now_ms < *rate.paused_until) return RateCheck::Limited;
    rate.paused_until.reset();
  }
  if (rate.asks.size() < kMaxAsks) {
    rate.asks.push_back(now_ms);
    return RateCheck::Allowed;
  }
  // The ask that finds the window full starts the pause and is itself refused. The addition
  // saturates, since a wrapped end time would lie in the past and cancel the pause.
  rate.paused_until = now_ms > std::numeric_limits<std::uint64_t>::max() - kPauseMs
                          ? std::numeric_limits<std::uint64_t>::max()
                          : now_ms + kPauseMs;
  return RateCheck::Limited;
}

// Drops sessions that are neither paused nor have an ask inside the window, which keeps the file
// from growing with each new session id. Asks are appended in call order, so looking at the last
// one is enough.
void prune_idle(RateState& state, std::uint64_t now_ms) {
  std::uint64_t window_start = now_ms >= kWindowMs ? now_ms - kWindowMs : 0;
  std::erase_if(state.sessions, [&](const auto& entry) {
    const SessionRate& r = entry.second;
    bool paused = r.paused_until && now_ms < *r.paused_until;
    bool recent = !r.asks.empty() && r.asks.back() > window_start;
    return !paused && !recent;
  });
}

// Unknown keys are ignored, but one malformed session rejects the whole text, so a caller never
// gets a partly read state.
std::optional<RateState> parse_state(std::string_view text) {
  auto doc = kestrove_core::json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto sessions = doc->find("sessions");
  if (sessions == doc->end() || !sessions->is_object()) return std::nullopt;
  RateState state;
  for (const auto& [id, value] : sessions->items()) {
    if (!value.is_object()) return std::nullopt;
    auto asks = value.find("asks");
    if (asks == value.end() || !asks->is_array()) return std::nullopt;
    SessionRate rate;
    for (const auto& t : *asks) {
      // Negative numbers, fractions and strings all fail this test.
      if (!t.is_number_unsigned()) return std::nullopt;
      rate.asks.push_back(t.get<std::uint64_t>());
    }
    auto paused = value.find("paused_until");
    if (paused != value.end() && !paused->is_null()) {
      if (!paused->is_number_unsigned()) return std::nullopt;
      rate.paused_until = paused->get<std::uint64_t>();
    }
    state.sessions.emplace(id, std::move(rate));
  }
  return state;
}

std::string serialize_state(const RateState& state) {
  Json sessions = Json::object();
  for (const auto& [id, rate] : state.sessions) {
    Json entry = Json::object();
    entry["asks"] = rate.asks;
    if (rate.paused_until) entry["paused_until"] = *rate.paused_until;
    sessions[id] = std::move(entry);
  }
  Json doc = Json::object();
  doc["sessions"] = std::move(sessions);
  // Session ids from the environment may not be UTF-8; the record must still be written.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

AskRateLimiter AskRateLimiter::in_file(std::string state_path) {
  AskRateLimiter l;
  l.path_ = std::move(state_path);
  return l;
}

AskRateLimiter AskRateLimiter::in_memory() { return AskRateLimiter(); }

AskRateLimiter AskRateLimiter::from_env(const std::optional<std::string>& socket_path) {
  if (const char* dir = std::getenv("KESTROVE_RATE_DIR"); dir && *dir) {
    return in_file((fs::path(dir) / kStateFileName).string());
  }
  if (socket_path) {
    fs::path parent = fs::path(*socket_path).parent_path();
    return in_file((parent / kStateFileName).string());
  }
  return in_memory();
}

// A mutex can't be moved, so the new object starts with its own. The source is read without
// locking, so a limiter must not be moved while another thread uses it.
AskRateLimiter::AskRateLimiter(AskRateLimiter&& other) noexcept
    : path_(std::move(other.path_)), memory_(std::move(other.memory_)) {}

namespace {

std::optional<std::string> read_small_file(const fs::path& path) {
  // O_NONBLOCK and the regular-file check keep a planted FIFO from hanging the hook.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  // Anything that is not a regular file, or has 16 MiB or more, yields an empty text, which
  // parse_state then refuses.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 24)) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Writes beside the target and renames over it, so a reader sees either the old or the new record,
// not half of one. Failures are silent and leave the old file in place. The temporary name is
// fixed, which is why callers write while holding the lock.
void write_state(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

RateCheck AskRateLimiter::check_and_record_at(const std::string& session,
                                              std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  std::uint64_t now_ms =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::lock_guard guard(mutex_);
  if (!path_) return apply(memory_, session, now_ms);

  fs::path path(*path_);
  std::error_code ec;
  fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  // Serialise read, update and rename across processes, so simultaneous asks of one session
  // are all counted. A lock that cannot be taken only makes the limit more lenient.
  fs::path lock_path = path;
  lock_path += ".lock";
  // The lock lives in its own file because the rename replaces the state file: a lock on the old
  // one would not stop a process that opens the new one.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd >= 0) {
    while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  RateState state;
  if (auto text = read_small_file(path)) {
    if (auto parsed = parse_state(*text)) state = std::move(*parsed);
  }
  RateCheck result = apply(state, session, now_ms);
  // Pruning follows apply so that the entry just updated is judged by its new ask or pause.
  prune_idle(state, now_ms);
  write_state(path, serialize_state(state));
  // Closing the descriptor releases the lock, so it must come after the write; otherwise the next
  // process could read the old record and lose this ask.
  if (lock_fd >= 0) ::close(lock_fd);
  return result;
}

}  // namespace kestrove_ipc::rate_limit
