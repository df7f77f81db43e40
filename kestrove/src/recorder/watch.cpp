#include "recorder/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "common/numbers.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/folder_watch.hpp"
#include "undo/path.hpp"

namespace kestrove::recorder {

namespace paths = kestrove_core::paths;

namespace {

constexpr std::chrono::milliseconds kDefaultInterval{3000};
// How often a stoppable wait looks at its stop token.
constexpr std::chrono::milliseconds kStopCheck{100};

// Sleeps `pause`, returning early (false) when `stop` is requested.
bool left_out(const std::vector<std::string>& leave_out, const std::string& path) {
  return std::any_of(leave_out.begin(), leave_out.end(),
                     [&](const std::string& folder) { return undo::path::within(path, folder); });
}

bool pause_for(std::chrono::milliseconds pause, const std::stop_token& stop) {
  auto end = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (stop.stop_requested()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, kStopCheck));
  }
}

}  // namespace

bool excluded(std::string_view relative) {
  for (std::string_view part : paths::split(relative).parts) {
    for (std::string_view name : kExcludedNames) {
      if (part == name) return true;
    }
  }
  return false;
}

void watch(const std::vector<std::string>& folders, const ChangeSender& sender) {
  watch_until(folders, sender, std::stop_token());
}

void watch_until(const std::vector<std::string>& folders, const ChangeSender& sender,
                 std::stop_token stop, const std::vector<std::string>& leave_out) {
  auto events = fsevents::run(folders, sender, stop, leave_out);
  if (events) return;
  // Whatever kept the events from coming, a walk still sees the changes; it costs a walk of
  // every folder at every pass, so the loop is told (and `doctor` says it).
  if (!folders.empty()) sender.polling(folders, events.error());
  poll::run(folders, sender, stop, leave_out);
}

namespace testing {
std::function<void()> pause_before_events;
}  // namespace testing

namespace fsevents {

tl::expected<void, std::string> run(const std::vector<std::string>& folders,
                                    const ChangeSender& sender, std::stop_token stop,
                                    const std::vector<std::string>& leave_out) {
  if (folders.empty()) return tl::unexpected(std::string("no folders"));
  for (const std::string& folder : folders) {
    if (folder.find('\0') != std::string::npos) {
      return tl::unexpected("folder path contains a NUL byte: " + paths::display(folder));
    }
  }
  auto open = [&] {
    return kestrove_platform::FolderWatch::open_tree(
        folders, [&leave_out](const std::string& relative, const std::string& path) {
          return excluded(relative) || left_out(leave_out, path);
        });
  };
  auto events = open();
  if (!events) return tl::unexpected(events.error());
  while (!stop.stop_requested()) {
    if (testing::pause_before_events) testing::pause_before_events();
    auto batch = events->next(stop.stop_possible() ? std::optional(kStopCheck) : std::nullopt);
    if (!batch) return tl::unexpected(batch.error());
    // Names are bytes: one that is not UTF-8 still names its file.
    for (const std::string& path : batch->paths) sender.send(path);
    if (batch->overflowed) {
      // The kernel's queue was full: folders made meanwhile have no watch yet, so the trees
      // are watched afresh first, and only then is the loss told, so the loop's look at the
      // folders misses nothing that comes after it.
      events = open();
      if (!events) return tl::unexpected(events.error());
      sender.lost(folders);
    }
  }
  return {};
}

}  // namespace fsevents

namespace poll {

bool PathOrder::operator()(const std::string& a, const std::string& b) const {
  // Where the two texts first differ decides, as long as the components there are ordinary
  // names: everything before is the same in both. That spares splitting both paths at every
  // comparison of a large snapshot; the unusual cases take the full comparison.
  std::size_t n = std::min(a.size(), b.size());
  std::size_t i =
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first -
      a.begin();
  if (i == n && a.size() == b.size()) return false;  // the same text
  std::size_t slash = i == 0 ? std::string::npos : a.rfind('/', i - 1);
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  auto component = [start](std::string_view p) {
    return p.substr(start, std::min(p.find('/', start), p.size()) - start);
  };
  std::string_view ca = component(a);
  std::string_view cb = component(b);
  auto ordinary = [](std::string_view part) {
    return !part.empty() && part != "." && part != "..";
  };
  if (ordinary(ca) && ordinary(cb) && ca != cb) return ca < cb;
  return paths::compare_paths(a, b) < 0;
}

namespace {

bool excluded_name(std::string_view name) {
  return std::find(kExcludedNames.begin(), kExcludedNames.end(), name) != kExcludedNames.end();
}

// The entries below `dir`, whose own path is not excluded. Each folder's entries are taken in
// name order, which is the snapshot's order too, so every entry is added at the snapshot's end
// without a search. The listing is closed before going deeper, so a deep tree does not hold
// one descriptor per level.
void walk_below(const std::string& dir, Snapshot& snapshot,
                const std::vector<std::string>& leave_out) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  std::vector<std::pair<std::string, struct stat>> entries;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || excluded_name(name)) continue;
    struct stat st {};
    // Looked at where it is: a link is not followed and a FIFO is never opened.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(std::string(name), st);
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, st] : entries) {
    std::string path = paths::join(dir, name);
    if (S_ISDIR(st.st_mode)) {
      if (!left_out(leave_out, path)) walk_below(path, snapshot, leave_out);
      continue;
    }
    Stamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      stamp.mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    }
    snapshot.insert_or_assign(snapshot.end(), std::move(path), stamp);
  }
}

}  // namespace

void walk(const std::string& dir, const std::string& root, Snapshot& snapshot) {
  // Below an excluded component every entry is excluded as well.
  if (dir.size() > root.size() && excluded(std::string_view(dir).substr(root.size()))) return;
  walk_below(dir, snapshot, {});
}

Snapshot snapshot(const std::vector<std::string>& folders,
                  const std::vector<std::string>& leave_out) {
  Snapshot out;
  for (const std::string& folder : folders) {
    if (!left_out(leave_out, folder)) walk_below(folder, out, leave_out);
  }
  return out;
}

std::vector<std::string> changes(const Snapshot& before, const Snapshot& after) {
  // Both are in path order: one pass over the two side by side.
  std::vector<std::string> out, gone;
  const PathOrder less;
  auto old = before.begin();
  for (auto now = after.begin(); now != after.end();) {
    if (old == before.end() || less(now->first, old->first)) {
      out.push_back((now++)->first);
    } else if (less(old->first, now->first)) {
      gone.push_back((old++)->first);
    } else {
      if (!(old->second == now->second)) out.push_back(now->first);
      ++old;
      ++now;
    }
  }
  for (; old != before.end(); ++old) gone.push_back(old->first);
  out.insert(out.end(), std::make_move_iterator(gone.begin()), std::make_move_iterator(gone.end()));
  return out;
}

std::chrono::milliseconds interval(const char* value) {
  if (!value || !kestrove_core::text::is_utf8(value)) return kDefaultInterval;
  auto parsed = parse_u64(value);
  if (!parsed) return kDefaultInterval;
  std::uint64_t ms = *parsed;
  // Beyond what a duration holds is a pause that never ends anyway.
  constexpr std::uint64_t kLongest = std::uint64_t(1) << 52;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongest)));
}

std::chrono::milliseconds backed_off(std::chrono::milliseconds interval,
                                     std::chrono::nanoseconds walk_cpu) {
  auto spaced = std::chrono::ceil<std::chrono::milliseconds>(walk_cpu * kPollRest);
  return std::max(interval, spaced);
}

namespace {

// The processor time this thread has used so far.
std::chrono::nanoseconds thread_cpu() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void run(const std::vector<std::string>& folders, const ChangeSender& sender, std::stop_token stop,
         const std::vector<std::string>& leave_out) {
  auto start = thread_cpu();
  Snapshot before = snapshot(folders, leave_out);
  auto walk_cpu = thread_cpu() - start;
  for (;;) {
    // A walk of many folders costs much: the pause grows with it, so polling never keeps a
    // core busy whatever the folders hold.
    auto pause = backed_off(interval(std::getenv("KESTROVE_RECORDER_POLL_MS")), walk_cpu);
    if (!pause_for(pause, stop)) return;
    start = thread_cpu();
    Snapshot after = snapshot(folders, leave_out);
    walk_cpu = thread_cpu() - start;
    for (std::string& path : changes(before, after)) sender.send(std::move(path));
    before = std::move(after);
  }
}

}  // namespace poll

}  // namespace kestrove::recorder
