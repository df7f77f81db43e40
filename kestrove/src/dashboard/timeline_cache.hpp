#pragma once
// The timeline text the dashboard serves, built once per change of the files it comes from and
// shared by every request that wants it: a build reads every log, and many requests at once
// must neither build it many times over nor each hold a copy of a text of megabytes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrove::dashboard {

using SharedText = std::shared_ptr<const std::string>;

// A built text is served at most this long, so what the fingerprint cannot see (a process that
// ended, a file changed inside a folder of folders) shows up within a minute.
inline constexpr std::chrono::seconds kTimelineMaxAge{60};

class TimelineCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Seams {
    std::function<std::string()> sources;  // a fingerprint of the files the text is built from
    std::function<std::optional<std::string>()> build;  // none when the build failed
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };
  explicit TimelineCache(Seams seams, std::chrono::seconds max_age = kTimelineMaxAge);

  // The last text built while its sources are unchanged and it is younger than the max age;
  // otherwise a new build, which callers arriving meanwhile wait for and share. Null when the
  // build failed (every caller that waited for that build gets null too).
  SharedText get();
  // Forgets the text, for changes the dashboard itself has just made.
  void clear();

 private:
  Seams seams_;
  std::chrono::seconds max_age_;
  std::mutex mutex_;
  std::condition_variable built_;
  SharedText text_;
  std::string text_sources_;
  Clock::time_point text_time_{};
  bool building_ = false;
  std::uint64_t generation_ = 0;  // bumped by clear: a build begun before it is not kept
  std::uint64_t failures_ = 0;
};

// The fingerprint of the files a timeline of `home` is built from: the name, size, change time
// and modification time of every entry of the audit log's folder, the state folder (recorder,
// tracker, guesses, undone ids, screenshots), the undo store and the configuration folders.
std::string timeline_sources(const std::string& home);

}  // namespace kestrove::dashboard
