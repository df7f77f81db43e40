#include "recorder/main_loop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "recorder/access.hpp"
#include "recorder/journal.hpp"
#include "recorder/log.hpp"
#include "recorder/own_folders.hpp"
#include "recorder/shadow.hpp"
#include "undo/binding.hpp"
#include "undo/files.hpp"
#include "undo/own_writes.hpp"
#include "undo/path.hpp"
#include "undo/reach.hpp"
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

struct Fd {
  int fd = -1;
  explicit Fd(const std::string& path)
      : fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Whether `length` bytes at `offset` of the two files are equal; a failed read counts as not.
// The two buffers are the thread's own, made once: a batch of thousands of small files must
// not pay for clearing fresh buffers at every file.
bool same_bytes(int a, int b, std::uint64_t offset, std::uint64_t length) {
  static constexpr std::size_t kChunk = 64 * 1024;
  thread_local std::unique_ptr<char[]> x(new char[kChunk]), y(new char[kChunk]);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
    auto at = static_cast<off_t>(offset);
    if (::pread(a, x.get(), want, at) != static_cast<ssize_t>(want) ||
        ::pread(b, y.get(), want, at) != static_cast<ssize_t>(want) ||
        std::memcmp(x.get(), y.get(), want) != 0) {
      return false;
    }
    offset += want;
    length -= want;
  }
  return true;
}

std::optional<std::string> link_target(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Whether two present entries of the same kind differ (both examined without following
// links). Links are compared by their target text; regular files by their mode and contents,
// where a large file with the same size, time and first and last MiB counts unchanged.
bool differs(const std::string& live, const std::string& shadow, Kind kind, const struct stat& ls,
             const struct stat& ss) {
  if (kind == Kind::Symlink) {
    auto a = link_target(live);
    auto b = link_target(shadow);
    return !a || !b || *a != *b;
  }
  if ((ls.st_mode & 07777) != (ss.st_mode & 07777)) return true;
  if (ls.st_size != ss.st_size) return true;
  Fd a(live);
  Fd b(shadow);
  struct stat as {};
  struct stat bs {};
  // Opened without blocking or following a link: a FIFO swapped in since is never read.
  if (a.fd < 0 || b.fd < 0 || ::fstat(a.fd, &as) != 0 || ::fstat(b.fd, &bs) != 0) return true;
  if (!S_ISREG(as.st_mode) || !S_ISREG(bs.st_mode) || as.st_size != bs.st_size) return true;
  auto size = static_cast<std::uint64_t>(as.st_size);
  if (size <= kReadWholeLimit) return !same_bytes(a.fd, b.fd, 0, size);
  if (as.st_mtim.tv_sec != bs.st_mtim.tv_sec || as.st_mtim.tv_nsec != bs.st_mtim.tv_nsec) {
    return true;
  }
  constexpr std::uint64_t kEnd = 1 << 20;
  return !same_bytes(a.fd, b.fd, 0, kEnd) || !same_bytes(a.fd, b.fd, size - kEnd, kEnd);
}

// A live regular file the recorder may not read is left alone entirely. The open never blocks
// and never follows a link that replaced the file in between.
bool read_denied(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM;
  ::close(fd);
  return false;
}

// Whether every folder between `root` and `root/relative` is a real folder: a path reached
// through a link (or below a file) names something else than its own place, so nothing of it
// is compared, moved or copied. A missing folder is fine: nothing is there. `checked` remembers the
// folders found real in this batch.
bool real_parents(const std::string& root, const std::string& relative,
                  std::set<std::string>& checked) {
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    std::string parent = root + "/" + relative.substr(0, slash);
    if (checked.count(parent)) continue;
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) return true;  // the path is simply not there
    if (!S_ISDIR(st.st_mode)) return false;
    checked.insert(std::move(parent));
  }
  return true;
}

// The journal of the batch in progress, appended to line by line.
class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool start(int folder, const std::string& head) {
    fd_ =
        ::openat(folder, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0 && append(head);
  }
  bool append(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// The entry folder `id` of the store, reached from the checked store without following a link.
std::optional<undo::reach::Folder> open_entry(const std::string& store, const std::string& id) {
  auto root = kestrove_platform::open_own_folder(store, kestrove_platform::IfMissing::kNone);
  if (!root || !root->valid()) return std::nullopt;
  auto place = undo::reach::parent_at(root->get(), id + "/" + kJournalName);
  if (!place) return std::nullopt;
  return std::move(place->folder);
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

// Adds to `out` the paths below `live` (`relative` below the watched folder) that differ from
// their shadow copies by kind, size, mode, time or link target; an added or deleted folder is
// one path.
void walk_differences(const std::string& live, const std::string& shadow,
                      const std::string& relative, const std::vector<std::string>& leave_out,
                      std::set<std::string, poll::PathOrder>& out) {
  std::set<std::string> names;
  for (const std::string& name : undo::files::member_names(live)) names.insert(name);
  for (const std::string& name : undo::files::member_names(shadow)) names.insert(name);
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string path = live + "/" + name;
    std::string copy = shadow + "/" + name;
    if (excluded(rel) || own_folder_holding(leave_out, path)) continue;
    struct stat ls {};
    struct stat ss {};
    Kind l = examine(path, ls);
    Kind s = examine(copy, ss);
    if (l == Kind::Dir && s == Kind::Dir) {
      walk_differences(path, copy, rel, leave_out, out);
    } else if (l != s || (l == Kind::Symlink && link_target(path) != link_target(copy)) ||
               (l == Kind::Other &&
                (ls.st_size != ss.st_size || (ls.st_mode & 07777) != (ss.st_mode & 07777) ||
                 ls.st_mtim.tv_sec != ss.st_mtim.tv_sec ||
                 ls.st_mtim.tv_nsec != ss.st_mtim.tv_nsec))) {
      out.insert(path);
    }
  }
}

}  // namespace

std::set<std::string, poll::PathOrder> found_after_restart(const std::string& home,
                                                           const std::string& folder,
                                                           const std::vector<std::string>& nested) {
  std::set<std::string, poll::PathOrder> out;
  struct stat st {};
  // Only a complete shadow says what the folder held when the recorder last saw it.
  if (::lstat((shadow_path(home, folder) + ".ok").c_str(), &st) != 0) return out;
  walk_differences(folder, shadow_path(home, folder), "", shadow_leave_out(home, folder, nested),
                   out);
  return out;
}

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
      // Seen in the latest pass, it is there still: the sampler looks only every few
      // seconds, and a loaded machine can delay its next look past the window.
      bool in_latest_pass = seen.last_seen >= shared.last_pass;
      if (!in_latest_pass && seen.last_seen < now && now - seen.last_seen > window) continue;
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

namespace {

// Records the entry in the audit log, whose chain the agents cannot rewrite unnoticed, and
// gives the line's hash for the entry to name: an undo then tells the recorder's entries from
// ones planted in the store. None when the log cannot be written (the entry is then as one
// made before the recorder wrote such lines).
std::optional<std::string> audit_entry(const undo::Entry& entry) {
  auto dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  if (!dir) return std::nullopt;
  kestrove_audit::writer::AuditWriter writer(*dir, kestrove_audit::writer::kMaxBytes);
  auto written = writer.append(undo::recorder_action(entry), undo::recorder_decision(),
                               undo::kRecorderApprover);
  if (!written) return std::nullopt;
  return written->hash;
}

}  // namespace

std::optional<undo::Entry> finish_entry(const std::string& home, const std::string& store,
                                        const std::string& id, const std::string& folder,
                                        const Owner& owner, std::vector<undo::Item> items,
                                        const std::optional<std::string>& summary) {
  undo::Entry entry;
  entry.id = id;
  entry.unix = undo::unix_now();
  entry.agent = owner.text;
  entry.session = "recorder:" + owner.text;
  entry.cwd = kestrove_core::paths::display(folder);
  entry.cwd_id = undo::reach::folder_id(folder);
  entry.summary = summary.value_or(change_summary(items));
  entry.items = std::move(items);
  entry.audit = audit_entry(entry);
  std::string entry_folder = store + "/" + id;
  if (!undo::write_entry(entry_folder, entry)) return std::nullopt;
  ::unlink((entry_folder + "/" + kJournalName).c_str());

  Observed record;
  record.unix = entry.unix;
  record.app = owner.text;
  record.kind = "changed";
  record.summary = entry.summary;
  record.folder = kestrove_core::paths::display(folder);
  record.undo_id = id;
  for (const undo::Item& item : entry.items) {
    if (!item.change) continue;
    if (item.change == undo::Change::Added) ++record.added;
    if (item.change == undo::Change::Modified) ++record.modified;
    if (item.change == undo::Change::Deleted) ++record.deleted;
    if (record.items.size() < kRecordItems) {
      record.items.push_back(
          {kestrove_core::paths::display(item.path), std::string(undo::name(*item.change))});
    }
  }
  record.uncertain = owner.uncertain;
  (void)append_log(home, record);
  undo::prune(store);
  return entry;
}

void refresh_shadow(int shadow, const std::string& relative, const std::string& live,
                    const std::vector<std::string>& leave_out) {
  // Reached from the checked shadow one folder at a time: a link inside it (a copy of one the
  // person has) never sends the removal or the copy elsewhere.
  if (auto old = undo::reach::parent_at(shadow, relative)) {
    (void)undo::reach::remove(old->folder.fd(), old->name);
  }
  struct stat st {};
  if (::lstat(live.c_str(), &st) != 0) return;
  auto place = undo::reach::parent_at(shadow, relative, true);
  // A failed copy leaves the shadow without the path until a later change copies it again.
  if (place) (void)copy_to_shadow_at(live, place->folder.fd(), place->name, leave_out);
}

Handled handle_batch(const std::string& home, const std::string& store, const std::string& folder,
                     const std::set<std::string, poll::PathOrder>& paths, const Owner& owner,
                     const BatchOptions& options) {
  Handled handled;
  auto shadow = ensure_shadow(home, folder, options.nested);
  if (!shadow) return handled;
  // Copies move out of and into the shadow through this checked folder only.
  auto shadow_fd = open_shadow(home, folder);
  if (!shadow_fd || !shadow_fd->valid()) return handled;
  const std::vector<std::string> leave_out = shadow_leave_out(home, folder, options.nested);
  std::string id = undo::new_id();
  std::string entry_folder;
  undo::reach::Folder entry;
  JournalFile journal;
  std::vector<undo::Item> items;
  // The last path added or turned into a folder or link: what lies below it went into the
  // shadow with it, and its children are no changes of their own.
  std::optional<std::string> fresh;
  std::set<std::string> real_live, real_shadow;
  const std::int64_t now = undo::unix_now();
  std::vector<undo::OwnWrite> notes = undo::read_own_writes(store, now);
  std::vector<undo::OwnWrite> used;
  // Whether `path` holds just what a restore announced it would write.
  auto own_write = [&](const std::string& path) {
    if (notes.empty()) return false;
    std::string normal = undo::path::normalize(path);
    std::optional<std::string> state;
    for (auto note = notes.begin(); note != notes.end(); ++note) {
      if (note->path != normal) continue;
      if (!state) state = undo::fingerprint(path);
      if (!state || *state != note->state) continue;
      used.push_back(*note);
      notes.erase(note);
      return true;
    }
    return false;
  };
  struct Forget {
    const std::string& store;
    const std::vector<undo::OwnWrite>& used;
    std::int64_t now;
    ~Forget() { undo::forget_own_writes(store, used, now); }
  } forget{store, used, now};

  for (const std::string& path : paths) {
    if (!within(path, folder) || path == folder) continue;
    std::string relative = below(path, folder);
    if (relative.empty() || excluded(relative)) continue;
    if (own_folder_holding(leave_out, path)) continue;
    if (fresh && within(path, *fresh)) continue;
    if (!real_parents(folder, relative, real_live) ||
        !real_parents(*shadow, relative, real_shadow)) {
      continue;
    }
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
    } else if (live != previous || differs(path, saved_at, live, ps, ss)) {
      change = undo::Change::Modified;
    } else {
      continue;
    }

    if (own_write(path)) {
      // Kestrove's own restore: its "you" entry is the record; the shadow follows it.
      refresh_shadow(shadow_fd->get(), relative, path, leave_out);
      if ((live == Kind::Dir || live == Kind::Symlink) && live != previous) fresh = path;
      continue;
    }

    if (items.empty()) {
      auto made = undo::create_entry_folder(store, id);
      if (!made) break;  // nothing saved yet: the batch is simply dropped
      id = *made;
      entry_folder = store + "/" + id;
      ::chmod(store.c_str(), 0700);  // previous versions of the user's files: theirs alone
      Journal head;
      head.pid = static_cast<std::uint32_t>(::getpid());
      head.folder = folder;
      head.owner = owner.text;
      head.uncertain = owner.uncertain;
      head.paths.assign(paths.begin(), paths.end());
      auto opened = open_entry(store, id);
      if (!opened || !journal.start(opened->fd(), journal_head(head))) {
        (void)undo::remove_copy(entry_folder);
        return handled;
      }
      entry = std::move(*opened);
    }
    undo::Item item{path, undo::State::Absent, change, ""};
    if (change != undo::Change::Added) item.state = state_of(previous);
    // Journaled before anything moves: a kill from here on leaves a mendable entry.
    if (!journal.append(journal_item_line({items.size(), change, item.state, path}))) {
      handled.cut_short = true;
      break;
    }
    if (options.step) options.step(items.size());
    if (change != undo::Change::Added) {
      const std::string copy = std::to_string(items.size());
      // A link on the way inside the shadow gives no copy: what it points at is not ours.
      auto from = undo::reach::parent_at(shadow_fd->get(), relative);
      if (!from ||
          ::renameat(from->folder.fd(), from->name.c_str(), entry.fd(), copy.c_str()) != 0) {
        if (!from || !undo::save_at(saved_at, entry.fd(), copy)) {
          item.state = undo::State::Skipped;
          item.note = "the previous version could not be saved";
          items.push_back(std::move(item));
          handled.cut_short = true;
          break;
        }
      }
    }
    refresh_shadow(shadow_fd->get(), relative, path, leave_out);
    if ((live == Kind::Dir || live == Kind::Symlink) && live != previous) fresh = path;
    items.push_back(std::move(item));
  }
  if (items.empty()) {
    // The first item failed before anything was saved: no empty entry folder stays behind.
    if (!entry_folder.empty()) (void)undo::remove_copy(entry_folder);
    return handled;
  }
  std::optional<std::string> summary = options.summary;
  if (!summary && options.after_lost_events) {
    summary = std::string(kFoundAfterLostEvents) + ": " + change_summary(items);
  }
  handled.entry = finish_entry(home, store, id, folder, owner, std::move(items), summary);
  return handled;
}

namespace {

// The watched folders inside `folder` (not itself): each has its own shadow.
std::vector<std::string> nested_in(const std::string& folder,
                                   const std::vector<std::string>& watched) {
  std::vector<std::string> out;
  for (const std::string& other : watched) {
    if (within(other, folder) && !kestrove_core::paths::same_path(other, folder)) {
      out.push_back(other);
    }
  }
  return out;
}

bool warn_shadow(const std::string& home, const std::string& folder,
                 const std::vector<std::string>& watched) {
  if (auto made = ensure_shadow(home, folder, nested_in(folder, watched)); !made) {
    std::fprintf(stderr, "warning: cannot shadow %s: %s\n", folder.c_str(),
                 made.error().full().c_str());
    return false;
  }
  return true;
}

// How long a folder whose shadow could not be built waits before the build is tried again.
// A folder past the copy limits costs a whole walk (or more) per try: tried at every batch, a
// busy folder would keep a core busy and still record nothing.
constexpr std::chrono::minutes kShadowRetry{60};

// The chosen folders without those inside the program's own folders.
std::vector<std::string> without_own(std::vector<std::string> folders,
                                     const std::vector<std::string>& own) {
  std::erase_if(folders,
                [&](const std::string& folder) { return own_folder_holding(own, folder); });
  return folders;
}

struct Batch {
  std::set<std::string, poll::PathOrder> paths;
  Clock::time_point created;
  bool after_restart = false;  // holds what changed while no recorder was looking
  bool lost = false;           // found by a rescan after file events were lost
};

// Says, once per folder, that a watched folder was replaced and is no longer recorded.
void say_replaced(const std::string& home, const std::string& folder) {
  const std::string status = watch_status_path(home, folder);
  if (watch_status(home, folder) == std::string(kFolderReplaced)) return;
  std::fprintf(stderr, "warning: %s: %s\n", kestrove_core::paths::display(folder).c_str(),
               kFolderReplaced);
  (void)kestrove_core::paths::replace_file(status, std::string(kFolderReplaced) + "\n");
}

// The configured folders that still stand where they stood when they were added; the others
// are said to be replaced and left out, so nothing is read from or copied out of what stands
// there now (another folder, or a folder a link leads to).
std::vector<std::string> unreplaced(
    const std::string& home, const Config& config,
    const std::map<std::string, std::string, poll::PathOrder>& watching = {}) {
  std::vector<std::string> kept;
  for (const std::string& folder : config.folders) {
    // A folder this run watches keeps the identity it had when the watching began, whether
    // or not its adding recorded one.
    auto known = watching.find(folder);
    auto now = known == watching.end() ? std::nullopt : folder_identity(folder);
    if (same_folder_as_added(config, folder) && (!now || *now == known->second)) {
      kept.push_back(folder);
    } else {
      say_replaced(home, folder);
    }
  }
  return kept;
}

// The identity each watched folder must keep: as added when that was recorded under the same
// name, else as it is when the watching starts.
void note_identities(const Config& config, const std::vector<std::string>& folders,
                     std::map<std::string, std::string, poll::PathOrder>& ids) {
  for (const std::string& folder : folders) {
    if (ids.contains(folder)) continue;
    auto recorded = config.folder_ids.find(folder);
    if (recorded != config.folder_ids.end()) {
      ids[folder] = recorded->second;
    } else if (auto now = folder_identity(folder)) {
      ids[folder] = *now;
    }
  }
}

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
  // The audit log's folder, where each entry is recorded, is made before any shadow: made by the first
  // entry's line, it would be a change of a watched home.
  if (auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory()) {
    (void)kestrove_platform::make_own_folder(audit->string());
  }
  const std::vector<std::string> own = own_folders(home);
  std::vector<std::string> watched = without_own(pick_folders(home, unreplaced(home, config)), own);
  std::map<std::string, std::string, poll::PathOrder> identities;
  note_identities(config, watched, identities);
  auto table = std::make_shared<SharedTable>();
  bool role_app = role_app_from_env();
  // What already runs is known before any folder is ready, so a process that was there first
  // is never recorded as started by an AI app, however slow the machine is to start threads.
  (void)first_sampler_pass(home, *table, role_app, config.follow_apps);
  // Folders without a shadow, with the time of the last try: their batches are dropped until
  // the next try is due. Their status file says why (see `shadow_status`).
  std::map<std::string, Clock::time_point, poll::PathOrder> unshadowed;
  for (const std::string& folder : watched) {
    ::unlink(watch_status_path(home, folder).c_str());  // this run's watcher says its own
    if (!warn_shadow(home, folder, watched)) unshadowed[folder] = Clock::now();
  }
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
      helpers.start(std::thread(run_watcher, std::move(folders), sender, helpers.token(), own));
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
  // Batches a killed recorder left half-done: their entries are mended now, and the paths
  // they had not reached are looked at again.
  for (auto& [folder, paths] : repair_entries(home, *store)) {
    pending[folder] = Batch{std::move(paths), Clock::now()};
  }
  // What changed while no recorder was looking (stopped, killed before or while a batch was
  // journaled, or not running at all) differs from the shadow: one entry per folder.
  for (const std::string& folder : watched) {
    auto found = found_after_restart(home, folder, nested_in(folder, watched));
    if (found.empty()) continue;
    Batch& batch = pending[folder];
    if (batch.paths.empty()) batch.created = Clock::now();
    batch.paths.insert(found.begin(), found.end());
    batch.after_restart = true;
  }
  while (!stop.stop_requested()) {
    if (auto path = receiver.receive(times.receive)) {
      if (auto folder = folder_of(*path, watched); folder && !own_folder_holding(own, *path)) {
        std::string relative = below(*path, *folder);
        if (!excluded(relative)) {
          auto [batch, fresh] = pending.try_emplace(*folder);
          if (fresh) batch->second.created = Clock::now();
          batch->second.paths.insert(std::move(*path));
        }
      }
    }

    for (const auto& [folder, reason] : receiver.take_polled()) {
      std::fprintf(stderr, "warning: polling %s: file events are not available: %s\n",
                   kestrove_core::paths::display(folder).c_str(), reason.c_str());
      (void)kestrove_core::paths::replace_file(
          watch_status_path(home, folder),
          "polling: file events are not available (" + reason + ")\n");
    }
    // A watcher that lost events cannot say which paths changed: every folder it watches is
    // compared with its shadow now, and what differs joins the folder's batch, handled and
    // attributed like any other.
    for (const std::string& root : receiver.take_lost()) {
      for (const std::string& folder : watched) {
        if (!within(folder, root)) continue;
        auto found = found_after_restart(home, folder, nested_in(folder, watched));
        std::fprintf(stderr,
                     "warning: file events were lost in %s; rescanned it against its shadow: "
                     "%zu changed paths\n",
                     kestrove_core::paths::display(folder).c_str(), found.size());
        if (found.empty()) continue;
        auto [batch, fresh] = pending.try_emplace(folder);
        if (fresh) batch->second.created = Clock::now();
        batch->second.paths.insert(found.begin(), found.end());
        batch->second.lost = true;
      }
    }

    Clock::time_point now = Clock::now();
    if (now - last_reload >= times.reload) {
      last_reload = now;
      if (role_app && watched.empty() && now - start >= times.idle_app) return {};
      const Config now_config = load_config(home);
      std::vector<std::string> chosen =
          without_own(pick_folders(home, unreplaced(home, now_config, identities)), own);
      std::vector<std::string> added;
      for (const std::string& folder : chosen) {
        bool covered = false;
        for (const std::string& old : watched) covered = covered || within(folder, old);
        if (!covered) added.push_back(folder);
      }
      if (!added.empty()) {
        note_identities(now_config, added, identities);
        watched.insert(watched.end(), added.begin(), added.end());
        for (const std::string& folder : added) {
          if (!warn_shadow(home, folder, watched)) unshadowed[folder] = Clock::now();
        }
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
      // A folder replaced since it was added is not followed to where it leads now: its
      // batches are dropped and it is watched no more.
      if (auto id = identities.find(folder); id != identities.end()) {
        auto now_id = folder_identity(folder);
        if (now_id && *now_id != id->second) {
          say_replaced(home, folder);
          std::erase(watched, folder);
          continue;
        }
      }
      if (auto failed = unshadowed.find(folder); failed != unshadowed.end()) {
        if (Clock::now() - failed->second < kShadowRetry) continue;
        failed->second = Clock::now();
        if (!warn_shadow(home, folder, watched)) continue;
        unshadowed.erase(failed);
      }
      BatchOptions options{nested_in(folder, watched), {}, std::nullopt};
      Owner owner = owner_of(*table, folder, Clock::now(), times.owner_window);
      if (node.mapped().after_restart) {
        owner = Owner{"Unknown app", false};
        options.summary = std::string(kFoundAfterRestart);
      }
      options.after_lost_events = node.mapped().lost;
      handle_batch(home, *store, folder, node.mapped().paths, owner, options);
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
