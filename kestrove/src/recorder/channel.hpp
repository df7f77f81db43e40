#pragma once
// The change channel: watcher threads send changed paths, the recorder's main loop receives
// them. Unbounded, so sending never blocks; a send fails only once the receiving end is gone.
// A watcher that lost events says so for its folders, and the loop looks at them whole.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrove::recorder {

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> paths;
  std::vector<std::string> lost;  // folders whose events were lost since the last look
  std::vector<std::pair<std::string, std::string>> polled;  // folders polled, and why
  bool closed = false;                                      // the receiver is gone
};
}  // namespace detail

// A sending end; copies share the channel and may be used from any thread.
class ChangeSender {
 public:
  explicit ChangeSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  bool send(std::string path) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->paths.push_back(std::move(path));
    }
    state_->ready.notify_one();
    return true;
  }
  // Events of `folders` (with everything below them) were lost: any path there may have
  // changed.
  bool lost(const std::vector<std::string>& folders) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      state_->lost.insert(state_->lost.end(), folders.begin(), folders.end());
    }
    state_->ready.notify_one();
    return true;
  }
  // The watcher of `folders` polls them from now on, for `reason`.
  void polling(const std::vector<std::string>& folders, const std::string& reason) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    for (const std::string& folder : folders) state_->polled.emplace_back(folder, reason);
  }

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// The receiving end; closes the channel when it goes.
class ChangeReceiver {
 public:
  explicit ChangeReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  ChangeReceiver(ChangeReceiver&&) = default;
  ChangeReceiver& operator=(ChangeReceiver&&) = default;
  ~ChangeReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->paths.clear();
  }
  // The next path, waiting at most `timeout`; none when nothing came in time (or when only a
  // loss came, which `take_lost` tells).
  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout,
                                [&] { return !state_->paths.empty() || !state_->lost.empty(); }) ||
        state_->paths.empty()) {
      return std::nullopt;
    }
    std::string path = std::move(state_->paths.front());
    state_->paths.pop_front();
    return path;
  }
  // The folders whose events were lost since the last call.
  std::vector<std::string> take_lost() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->lost, {});
  }
  // The folders whose watcher fell back to polling since the last call, with the reason.
  std::vector<std::pair<std::string, std::string>> take_polled() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->polled, {});
  }

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

inline std::pair<ChangeSender, ChangeReceiver> change_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {ChangeSender(state), ChangeReceiver(state)};
}

}  // namespace kestrove::recorder
