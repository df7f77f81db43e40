/*
 * Polls the timeline and sends new noteworthy events to the phone in batches. Each pass of the
 * loop checks the shared switch, reads the events, compares their keys with those of the last good
 * read and keeps the noteworthy new ones until the spacing allows a message. The user's on/off
 * setting is separate from that switch: it is a marker file in the talk folder, and while it
 * exists the loop goes on reading but drops what it finds. The timeline source is shared by the
 * whole process under a mutex.
 */
#include "talk/alerts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "kestrove_core/text/visible.hpp"
#include "talk/talk.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::talk {

namespace fs = std::filesystem;

namespace {

std::mutex source_lock;
TimelineSource source;

// Copies the source under the lock and calls it after releasing it, so a slow read does not block
// set_timeline_source. A source that has just been replaced may therefore still be running.
tl::expected<std::vector<AlertPair>, ErrorChain> read_timeline(const std::string& home) {
  TimelineSource current;
  {
    std::lock_guard guard(source_lock);
    current = source;
  }
  if (current) return current(home);
  auto built = dashboard::timeline(500);
  if (!built) return tl::unexpected(ErrorChain::text(built.error()));
  std::vector<AlertPair> pairs;
  for (auto& session : built->sessions) {
    for (auto& e : session.events) pairs.push_back({session.agent, alert_event(std::move(e))});
  }
  return pairs;
}

constexpr const char* kOffFile = "alerts-off";

bool is_stopped(const AlertEvent& e) { return e.kind == "action" && e.decision == "deny"; }

// The last line is also the fallback for unknown kinds, and an action whose decision is neither
// "ask" nor "deny" gets the plain tick.
std::string icon(const AlertEvent& e) {
  if (e.kind == "action") {
    if (e.decision == "ask") return "✋ asked";
    if (e.decision == "deny") return "⛔ stopped";
    return "✓";
  }
  if (e.kind == "ran") return "▶ ran";
  return "✎ changed";
}

}  // namespace

AlertEvent alert_event(dashboard::Event e) {
  AlertEvent event;
  event.unix = e.unix;
  event.kind = std::move(e.kind);
  // An empty decision stays nullopt, and event_key writes nullopt as empty text.
  if (!e.decision.empty()) event.decision = std::move(e.decision);
  event.summary = std::move(e.summary);
  event.approver = std::move(e.approver);
  event.rule = std::move(e.rule);
  event.suspicious = std::move(e.suspicious);
  event.watched = e.watched;
  event.undo_id = std::move(e.undo_id);
  event.undone = e.undone;
  return event;
}

void set_timeline_source(TimelineSource next) {
  std::lock_guard guard(source_lock);
  source = std::move(next);
}

// Only the marker's presence counts, not its content. Any failure to open the folder or find the
// file means on, so a broken setting does not silence alerts.
bool alerts_on(const std::string& home) {
  auto folder = open_dir(home, kestrove_platform::IfMissing::kNone);
  if (!folder) return true;
  if (!folder->valid()) return true;
  struct stat st {};
  return ::fstatat(folder->get(), kOffFile, &st, AT_SYMLINK_NOFOLLOW) != 0;
}

// Switching on removes the marker and never creates the folder; a missing folder or marker already
// means on and is a success. Only switching off creates the folder.
tl::expected<void, ErrorChain> set_alerts(const std::string& home, bool on) {
  auto folder = open_dir(
      home, on ? kestrove_platform::IfMissing::kNone : kestrove_platform::IfMissing::kCreate);
  if (!folder) return tl::unexpected(folder.error());
  if (on) {
    if (!folder->valid()) return {};
    if (::unlinkat(folder->get(), kOffFile, 0) != 0 && errno != ENOENT) {
      return tl::unexpected(ErrorChain::system(errno));
    }
    return {};
  }
  const int fd = ::openat(folder->get(), kOffFile,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(ErrorChain::system(errno));
  const bool written = ::write(fd, "off\n", 4) == 4;
  // Saved before close can change errno. A short write may leave it at zero, in which case EIO is
  // reported.
  const int write_errno = errno;
  ::close(fd);
  if (!written) return tl::unexpected(ErrorChain::system(write_errno ? write_errno : EIO));
  return {};
}

std::chrono::milliseconds poll_interval(const char* value) {
  std::string_view text = value ? value : "";
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::chrono::milliseconds(5000);
  std::uint64_t ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::chrono::milliseconds(5000);
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 still passes, while a final 6 in
    // place of the 5 falls back to 5000 ms.
    if (ms > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::chrono::milliseconds(5000);
    }
    ms = ms * 10 + digit;
  }
  // Longer than a duration holds: a pause no one will see end.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000000;
  // The cap is 9223372036854 ms, the most that still fits a signed 64-bit count after conversion
  // to nanoseconds.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax)));
}

// A refusal given through "talk" is left out of the first rule only; a canary trip or a watched
// event still alerts.
bool alert_worthy(const AlertEvent& e) {
  if (e.kind == "action" && e.decision == "deny" && e.approver != "talk") return true;
  if (e.rule == "canary.trip") return true;
  if (e.kind == "changed" && e.suspicious) return true;
  return e.watched;
}

// Decides what counts as new. A changed decision gives a new key, but a later change to undone or
// suspicious does not, and events equal in all five parts count as one.
std::string event_key(const AlertPair& pair) {
  const auto& e = pair.event;
  return std::to_string(e.unix) + "|" + pair.agent + "|" + e.kind + "|" + e.decision.value_or("") +
         "|" + e.summary;
}

std::string event_line(const std::string& agent, const AlertEvent& e) {
  std::string line = "• " + icon(e) + " " + agent + ": " +
                     kestrove_core::text::visible(e.summary, 90) + " (" + ago(e.unix) + ")";
  if (e.suspicious) line += "\n  ⚠ " + *e.suspicious;
  if (e.undo_id && !e.undone) line += "\n  undo " + *e.undo_id;
  return line;
}

// Sorted oldest first, so beyond five events it is the newest that are only counted. Of seven
// events with two stopped, the headline says 2 stopped and 5 more, five lines follow, and the last
// line says 2 more.
std::string alert_text(std::vector<AlertPair> pending) {
  std::stable_sort(pending.begin(), pending.end(), [](const AlertPair& a, const AlertPair& b) {
    return a.event.unix < b.event.unix;
  });
  const std::size_t n = pending.size();
  const auto stopped = static_cast<std::size_t>(std::count_if(
      pending.begin(), pending.end(), [](const AlertPair& p) { return is_stopped(p.event); }));
  std::string text;
  if (stopped == 0) {
    text = n == 1 ? std::string("Tessiva Kestrove: something to look at")
                  : "Tessiva Kestrove: " + std::to_string(n) + " things to look at";
  } else if (stopped == n) {
    text = "Tessiva Kestrove stopped " + std::to_string(n) + " step(s)";
  } else {
    text = "Tessiva Kestrove stopped " + std::to_string(stopped) + " step(s), " +
           std::to_string(n - stopped) + " more to look at";
  }
  text += ":";
  for (std::size_t i = 0; i < n && i < 5; ++i) {
    text += "\n" + event_line(pending[i].agent, pending[i].event);
  }
  if (n > 5) text += "\n…and " + std::to_string(n - 5) + " more. Send 'activity'.";
  return text;
}

void alert_loop(const std::string& home, const std::shared_ptr<AlertSwitch>& shared) {
  AlertLoopSettings settings;
  settings.interval = poll_interval(std::getenv("KESTROVE_TALK_POLL_MS"));
  settings.send = [](const std::string& h, const std::string& text) { return send(h, text); };
  alert_loop_with(home, shared, settings);
}

void alert_loop_with(const std::string& home, const std::shared_ptr<AlertSwitch>& shared,
                     const AlertLoopSettings& settings) {
  using Clock = std::chrono::steady_clock;
  // Stays empty until a read succeeds, so events that existed before then are remembered without
  // an alert.
  std::optional<std::set<std::string>> seen;
  std::vector<AlertPair> pending;
  std::optional<Clock::time_point> last_sent;
  while (true) {
    {
      std::lock_guard guard(shared->lock);
      if (!shared->on) return;
    }
    // A failed read leaves seen unchanged, so events that arrive meanwhile are still found by the
    // next good read.
    if (auto events = read_timeline(home)) {
      std::set<std::string> keys;
      for (const auto& pair : *events) {
        std::string key = event_key(pair);
        if (seen && !seen->contains(key) && alert_worthy(pair.event)) pending.push_back(pair);
        keys.insert(std::move(key));
      }
      // Replaced and not merged, so the set never outgrows one read.
      seen = std::move(keys);
    }
    if (!pending.empty() && (!last_sent || Clock::now() - *last_sent >= settings.spacing)) {
      if (alerts_on(home) && settings.send) {
        // Only a successful send starts the spacing. The batch is cleared in either case, so a
        // failed one is not sent again.
        if (settings.send(home, alert_text(pending))) last_sent = Clock::now();
      }
      pending.clear();
    }
    // The switch is looked at only between passes, so stopping can take a whole interval.
    std::this_thread::sleep_for(settings.interval);
  }
}

}  // namespace kestrove::talk
