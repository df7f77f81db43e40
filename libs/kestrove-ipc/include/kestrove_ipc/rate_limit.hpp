#pragma once
// Keeps one agent session from flooding the person with approval requests: at most five asks
// per minute, and the sixth pauses the session for a minute. Every ask runs in a new process,
// so the record lives in a small JSON file shared by all of them.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove_ipc::rate_limit {

inline constexpr std::uint64_t kWindowMs = 60'000;
inline constexpr std::size_t kMaxAsks = 5;
inline constexpr std::uint64_t kPauseMs = 60'000;
inline constexpr std::string_view kStateFileName = "ask-rate.json";

struct SessionRate {
  std::vector<std::uint64_t> asks;  // milliseconds since the epoch, oldest first
  std::optional<std::uint64_t> paused_until;
  bool operator==(const SessionRate&) const = default;
};

struct RateState {
  std::map<std::string, SessionRate> sessions;  // sorted by session id, as written
  bool operator==(const RateState&) const = default;
};

enum class RateCheck { Allowed, Limited };

// The decision rule; changes `state` in place.
RateCheck apply(RateState& state, const std::string& session, std::uint64_t now_ms);

// Drops sessions that can no longer affect a decision at `now_ms` (no ask inside the window
// and no running pause): such a session behaves exactly like one never seen, and without this
// the file would grow by one entry for every session ever run.
void prune_idle(RateState& state, std::uint64_t now_ms);

// Reads the file's content; nothing for anything that is not a valid record.
std::optional<RateState> parse_state(std::string_view text);
// Compact JSON: {"sessions":{"id":{"asks":[..],"paused_until":n}}}
std::string serialize_state(const RateState& state);

class AskRateLimiter {
 public:
  // A limiter on `<folder>/ask-rate.json`.
  static AskRateLimiter in_file(std::string state_path);
  // A limiter that lives only in this process (no state folder can be worked out).
  static AskRateLimiter in_memory();
  // The folder from KESTROVE_RATE_DIR when set and not empty, else the socket's folder (the
  // current folder when the socket path has no parent), else an in-memory limiter.
  static AskRateLimiter from_env(const std::optional<std::string>& socket_path);

  AskRateLimiter(AskRateLimiter&& other) noexcept;

  // Never fails: an unreadable or corrupt file counts as empty, a failed write is ignored.
  RateCheck check_and_record_at(const std::string& session,
                                std::chrono::system_clock::time_point now);

  const std::optional<std::string>& state_path() const { return path_; }

 private:
  AskRateLimiter() = default;
  std::optional<std::string> path_;
  std::mutex mutex_;
  RateState memory_;
};

}  // namespace kestrove_ipc::rate_limit
