#include "recorder/main_loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "recorder/access.hpp"
#include "recorder/log.hpp"
#include "recorder/shadow.hpp"
#include "undo/path.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {

using undo::path::within;

namespace {

// The part of `path` below `folder` ("" for the folder itself); `path` lies within it.
std::string below(const std::string& path, const std::string& folder) {
  std::size_t start = folder.size();
  while (start < path.size() && path[start] == '/') ++start;
  return path.substr(start);
}

enum class Kind { Missing, Dir, Symlink, Other };

Kind examine(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISDIR(st.st_mode)) return Kind::Dir;
  if (S_ISLNK(st.st_mode)) return Kind::Symlink;
  return Kind::Other;
}

// Whether two present paths differ, following links, reading only regular files of equal size
// up to the compare limit (never blocking on a FIFO that appears in between).
bool differs(const std::string& live, const std::string& shadow) {
  struct stat ls {};
  struct stat ss {};
  if (::stat(live.c_str(), &ls) != 0 || ::stat(shadow.c_str(), &ss) != 0) return true;
  if (static_cast<std::uint64_t>(ss.st_size) > kCompareLimit) return true;
  if (ls.st_size != ss.st_size) return true;
  if (!S_ISREG(ls.st_mode) || !S_ISREG(ss.st_mode)) return true;
  auto a = kestrove_core::paths::read_regular_file(live);
  if (!a) return true;
  auto b = kestrove_core::paths::read_regular_file(shadow);
  if (!b) return true;
  return *a != *b;
}

// A live regular file the recorder may not read is left alone entirely. The open never blocks
// and never follows a link that replaced the file in between.
bool read_denied(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM;
  ::close(fd);
  return false;
}

undo::State state_of(Kind kind) {
  switch (kind) {
    case Kind::Dir:
      return undo::State::Dir;
    case Kind::Symlink:
      return undo::State::Symlink;
    default:
      return undo::State::File;
  }
}

}  // namespace

std::optional<std::string> folder_of(const std::string& path,
                                     const std::vector<std::string>& watched) {
  std::optional<std::string> best;
  std::size_t best_depth = 0;
  for (const std::string& folder : watched) {
    if (!within(path, folder)) continue;
    std::size_t depth = kestrove_core::paths::split(folder).parts.size();
    if (!best || depth >= best_depth) {
      best = folder;
      best_depth = depth;
    }
  }
  return best;
}

std::string change_summary(const std::vector<undo::Item>& items) {
  std::size_t counts[3] = {0, 0, 0};
  for (const undo::Item& item : items) {
    if (item.change) ++counts[static_cast<int>(*item.change)];
  }
  std::string text;
  for (int i = 0; i < 3; ++i) {
    if (counts[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(undo::kChangeNames[static_cast<std::size_t>(i)]) + " " +
            std::to_string(counts[i]);
  }
  text += ": ";
  bool first = true;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
    auto name = kestrove_core::paths::file_name(items[i].path);
    if (!name) continue;
    if (!first) text += ", ";
    text += kestrove_core::paths::display(*name);
    first = false;
  }
  if (items.size() >= 4) text += ", \u2026";
  return text;
}

Owner owner_of(SharedTable& table, const std::string& folder, Clock::time_point now,
               std::chrono::nanoseconds window) {
  std::set<std::string> names;
  bool usable = table.with([&](const Shared& shared) {
    for (const auto& [pid, seen] : shared.seen) {
      if (!seen.cwd) continue;
      if (seen.last_seen < now && now - seen.last_seen > window) continue;
      if (within(folder, *seen.cwd) || within(*seen.cwd, folder)) names.insert(seen.app);
    }
  });
  if (!usable || names.empty()) return {"Unknown app", false};
  Owner owner;
  for (const std::string& name : names) {  // std::set<std::string>: ascending byte order
    if (!owner.text.empty()) owner.text += " or ";
    owner.text += name;
  }
  owner.uncertain = names.size() > 1;
  return owner;
}

Handled handle_batch(const std::string& home, const std::string& store, const std::string& folder,
                     const std::set<std::string, poll::PathOrder>& paths, const Owner& owner) {
  Handled handled;
  auto shadow = ensure_shadow(home, folder);
  if (!shadow) return handled;
  std::string id = undo::new_id();
  std::string entry_folder;
  std::vector<undo::Item> items;

  for (const std::string& path : paths) {
    if (!within(path, folder) || path == folder) continue;
    std::string relative = below(path, folder);
    if (relative.empty() || excluded(relative)) continue;
    // Neither entry.json nor the record can hold a name that is not UTF-8: such a path is
    // left alone before anything of it moves.
    if (!kestrove_core::text::is_utf8(path)) continue;
    std::string saved_at = *shadow + "/" + relative;
    struct stat ps {};
    struct stat ss {};
    Kind live = examine(path, ps);
    Kind previous = examine(saved_at, ss);
    if (live == Kind::Other && S_ISREG(ps.st_mode) && read_denied(path)) continue;

    undo::Change change;
    if (live == Kind::Missing && previous == Kind::Missing) continue;
    if (live == Kind::Missing) {
      change = undo::Change::Deleted;
    } else if (previous == Kind::Missing) {
      change = undo::Change::Added;
    } else if (live == Kind::Dir && previous == Kind::Dir) {
      continue;
    } else if (differs(path, saved_at)) {
      change = undo::Change::Modified;
    } else {
      continue;
    }

    if (items.empty()) {
      auto made = undo::create_entry_folder(store, id);
      if (!made) break;  // nothing saved yet: the batch is simply dropped
      id = *made;
      entry_folder = store + "/" + id;
      ::chmod(store.c_str(), 0700);  // previous versions of the user's files: theirs alone
    }
    undo::Item item{path, undo::State::Absent, change, ""};
    if (change != undo::Change::Added) {
      std::string copy = entry_folder + "/" + std::to_string(items.size());
      if (::rename(saved_at.c_str(), copy.c_str()) != 0) {
        if (!undo::save(saved_at, copy)) {
          handled.cut_short = true;
          break;
        }
        (void)undo::remove_any(saved_at);
      }
      item.state = state_of(previous);
    }
    if (live != Kind::Missing) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(saved_at).parent_path(), ec);
      if (ec) {
        // The previous state is already in the entry: keep the item so it can be put back.
        if (change != undo::Change::Added) items.push_back(std::move(item));
        handled.cut_short = true;
        break;
      }
      (void)undo::save(path, saved_at);
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) {
    // The first item failed before anything was saved: no empty entry folder stays behind.
    if (!entry_folder.empty()) ::rmdir(entry_folder.c_str());
    return handled;
  }

  undo::Entry entry;
  entry.id = id;
  entry.unix = undo::unix_now();
  entry.agent = owner.text;
  entry.session = "recorder:" + owner.text;
  entry.cwd = folder;
  entry.summary = change_summary(items);
  entry.items = items;
  if (!undo::write_entry(entry_folder, entry)) return handled;

  Observed record;
  record.unix = entry.unix;
  record.app = owner.text;
  record.kind = "changed";
  record.summary = entry.summary;
  record.folder = folder;
  record.undo_id = id;
  for (const undo::Item& item : items) {
    if (item.change == undo::Change::Added) ++record.added;
    if (item.change == undo::Change::Modified) ++record.modified;
    if (item.change == undo::Change::Deleted) ++record.deleted;
    if (record.items.size() < kRecordItems) {
      record.items.push_back({item.path, std::string(undo::name(*item.change))});
    }
  }
  record.uncertain = owner.uncertain;
  (void)append_log(home, record);
  undo::prune(store);
  handled.entry = std::move(entry);
  return handled;
}

namespace {

void warn_shadow(const std::string& home, const std::string& folder) {
  if (auto made = ensure_shadow(home, folder); !made) {
    std::fprintf(stderr, "warning: cannot shadow %s: %s\n", folder.c_str(),
                 made.error().full().c_str());
  }
}

struct Batch {
  std::set<std::string, poll::PathOrder> paths;
  Clock::time_point created;
};

// The sampler and watcher threads of one run. In use they are detached and outlive the loop;
// when the caller can stop the loop (tests), they stop with it and are joined before it
// returns, so nothing of theirs runs on into the caller's teardown.
class Helpers {
 public:
  explicit Helpers(std::stop_token outer)
      : joined_(outer.stop_possible()),
        forward_(std::move(outer), [this] { inner_.request_stop(); }) {}
  ~Helpers() {
    inner_.request_stop();
    for (std::thread& thread : threads_) thread.join();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  std::stop_token token() const { return joined_ ? inner_.get_token() : std::stop_token{}; }
  void start(std::thread thread) {
    if (joined_) {
      threads_.push_back(std::move(thread));
    } else {
      thread.detach();
    }
  }

 private:
  bool joined_;
  std::stop_source inner_;
  std::stop_callback<std::function<void()>> forward_;
  std::vector<std::thread> threads_;
};

bool role_app_from_env() {
  const char* role = std::getenv("KESTROVE_RECORDER_ROLE");
  return role && std::string_view(role) == "app";
}

}  // namespace

tl::expected<void, Error> run_forever(const std::string& home, const Config& config) {
  return run_forever(home, config, LoopTimes{}, std::stop_token{});
}

tl::expected<void, Error> run_forever(const std::string& home, const Config& config,
                                      const LoopTimes& times, std::stop_token stop) {
  std::vector<std::string> watched = pick_folders(home, config.folders);
  for (const std::string& folder : watched) warn_shadow(home, folder);
  auto table = std::make_shared<SharedTable>();
  bool role_app = role_app_from_env();
  Clock::time_point start = Clock::now();
  Helpers helpers(stop);
  try {
    helpers.start(std::thread(run_sampler, home, table, role_app, config.follow_apps, times.sample,
                              helpers.token()));
  } catch (const std::system_error& e) {
    return tl::unexpected(Error::system(e.code()).context("cannot start the process sampler"));
  }
  // Named pair members rather than a structured binding: clang (the fuzz build) cannot
  // capture a binding in the lambda below.
  auto channel = change_channel();
  ChangeSender& sender = channel.first;
  ChangeReceiver& receiver = channel.second;
  auto start_watcher = [&](std::vector<std::string> folders) -> tl::expected<void, Error> {
    try {
      helpers.start(std::thread(run_watcher, std::move(folders), sender, helpers.token()));
    } catch (const std::system_error& e) {
      return tl::unexpected(Error::system(e.code()).context("cannot start a folder watcher"));
    }
    return {};
  };
  if (auto started = start_watcher(watched); !started) return started;
  Clock::time_point last_reload = Clock::now();
  std::optional<std::string> store = undo::store_dir();
  if (!store) return tl::unexpected(Error::text("no undo store"));

  std::map<std::string, Batch, poll::PathOrder> pending;
  while (!stop.stop_requested()) {
    if (auto path = receiver.receive(times.receive)) {
      if (auto folder = folder_of(*path, watched)) {
        std::string relative = below(*path, *folder);
        if (!excluded(relative)) {
          auto [batch, fresh] = pending.try_emplace(*folder);
          if (fresh) batch->second.created = Clock::now();
          batch->second.paths.insert(std::move(*path));
        }
      }
    }

    Clock::time_point now = Clock::now();
    if (now - last_reload >= times.reload) {
      last_reload = now;
      if (role_app && watched.empty() && now - start >= times.idle_app) return {};
      std::vector<std::string> chosen = pick_folders(home, load_config(home).folders);
      std::vector<std::string> added;
      for (const std::string& folder : chosen) {
        bool covered = false;
        for (const std::string& old : watched) covered = covered || within(folder, old);
        if (!covered) added.push_back(folder);
      }
      for (const std::string& folder : added) warn_shadow(home, folder);
      if (!added.empty()) {
        watched.insert(watched.end(), added.begin(), added.end());
        if (auto started = start_watcher(std::move(added)); !started) return started;
      }
    }

    now = Clock::now();
    std::vector<std::string> due;
    for (const auto& [folder, batch] : pending) {
      if (now - batch.created >= times.batch) due.push_back(folder);
    }
    for (const std::string& folder : due) {
      auto node = pending.extract(folder);
      Owner owner = owner_of(*table, folder, Clock::now(), times.owner_window);
      handle_batch(home, *store, folder, node.mapped().paths, owner);
    }
  }
  return {};
}

void spawn() {
  const char* env = std::getenv("HOME");
  if (!env || !*env) return;
  std::string home = env;
  Config config = load_config(home);
  if (!config.enabled) return;
  if (const char* off = std::getenv("KESTROVE_RECORDER"); off && std::string_view(off) == "off") {
    return;
  }
  try {
    std::thread([home = std::move(home), config = std::move(config)] {
      kestrove_platform::set_thread_name("kestrove-recorder");
      auto ran = run_forever(home, config);
      if (!ran) std::fprintf(stderr, "warning: recorder stopped: %s\n", ran.error().full().c_str());
    }).detach();
  } catch (const std::system_error&) {
    // No recorder thread: the daemon goes on without one.
  }
}

}  // namespace kestrove::recorder
