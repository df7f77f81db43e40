#include "recorder/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "cli/numbers.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/folder_watch.hpp"

namespace kestrove::recorder {

namespace paths = kestrove_core::paths;

namespace {

constexpr std::chrono::milliseconds kDefaultInterval{3000};
// How often a stoppable wait looks at its stop token.
constexpr std::chrono::milliseconds kStopCheck{100};

// Sleeps `pause`, returning early (false) when `stop` is requested.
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
                 std::stop_token stop) {
  if (fsevents::run(folders, sender, stop)) return;
  // Whatever kept the events from coming, a walk still sees the changes.
  poll::run(folders, sender, stop);
}

namespace fsevents {

tl::expected<void, std::string> run(const std::vector<std::string>& folders,
                                    const ChangeSender& sender, std::stop_token stop) {
  if (folders.empty()) return tl::unexpected(std::string("no folders"));
  for (const std::string& folder : folders) {
    if (folder.find('\0') != std::string::npos) {
      return tl::unexpected("folder path contains a NUL byte: " + paths::display(folder));
    }
  }
  auto events = kestrove_platform::FolderWatch::open_tree(
      folders, [](const std::string& relative) { return excluded(relative); });
  if (!events) return tl::unexpected(events.error());
  while (!stop.stop_requested()) {
    auto batch = events->next(stop.stop_possible() ? std::optional(kStopCheck) : std::nullopt);
    if (!batch) return tl::unexpected(batch.error());
    for (const std::string& path : batch->paths) sender.send(paths::display(path));
    if (batch->overflowed) return tl::unexpected(std::string("file events were lost"));
  }
  return {};
}

}  // namespace fsevents

namespace poll {

bool PathOrder::operator()(const std::string& a, const std::string& b) const {
  return paths::compare_paths(a, b) < 0;
}

void walk(const std::string& dir, const std::string& root, Snapshot& snapshot) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = paths::join(dir, name);
    std::string_view relative = std::string_view(path).substr(std::min(root.size(), path.size()));
    if (excluded(relative)) continue;
    struct stat st {};
    // Looked at where it is: a link is not followed and a FIFO is never opened.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(path, root, snapshot);
      continue;
    }
    Stamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      stamp.mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    }
    snapshot[std::move(path)] = stamp;
  }
  ::closedir(listing);
}

Snapshot snapshot(const std::vector<std::string>& folders) {
  Snapshot out;
  for (const std::string& folder : folders) walk(folder, folder, out);
  return out;
}

std::vector<std::string> changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [path, stamp] : after) {
    auto old = before.find(path);
    if (old == before.end() || !(old->second == stamp)) out.push_back(path);
  }
  for (const auto& [path, stamp] : before) {
    if (!after.count(path)) out.push_back(path);
  }
  return out;
}

std::chrono::milliseconds interval(const char* value) {
  if (!value || !kestrove_core::text::is_utf8(value)) return kDefaultInterval;
  auto parsed = cli::parse_u64(value);
  if (!parsed) return kDefaultInterval;
  std::uint64_t ms = *parsed;
  // Beyond what a duration holds is a pause that never ends anyway.
  constexpr std::uint64_t kLongest = std::uint64_t(1) << 52;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongest)));
}

void run(const std::vector<std::string>& folders, const ChangeSender& sender,
         std::stop_token stop) {
  Snapshot before = snapshot(folders);
  for (;;) {
    if (!pause_for(interval(std::getenv("KESTROVE_RECORDER_POLL_MS")), stop)) return;
    Snapshot after = snapshot(folders);
    for (std::string& path : changes(before, after)) sender.send(std::move(path));
    before = std::move(after);
  }
}

}  // namespace poll

}  // namespace kestrove::recorder
