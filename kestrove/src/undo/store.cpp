#include "undo/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "undo/files.hpp"
#include "undo/save.hpp"

namespace kestrove::undo {

namespace {

constexpr std::int64_t kKeepSeconds = 604'800;
constexpr std::size_t kKeepEntries = 3000;
constexpr std::size_t kTrimPerSave = 16;
constexpr std::int64_t kPruneEverySeconds = 3600;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBudgetCeiling = 10 * 1024 * kMiB;
// However little the disk has free, a budget this small would drop history nobody expected to
// lose; a nearly full disk is better told than silently emptied of undo copies.
constexpr std::uint64_t kBudgetFloor = 256 * kMiB;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Whole seconds and the sub-second part; both 0 when the clock reads before 1970.
std::pair<std::int64_t, std::uint32_t> clock_reading() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return {0, 0};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return {secs.count(), static_cast<std::uint32_t>(nanos.count())};
}

// A signed decimal with an optional sign and digits only; none for anything else.
std::optional<std::int64_t> parse_head(std::string_view head) {
  std::string_view digits = head;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative value still fits.
  std::string text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The bytes of the files and links below `path` (their own sizes; links not followed).
std::uint64_t bytes_below(const std::string& path) {
  std::uint64_t total = 0;
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    auto st = files::examine(at);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      for (const std::string& name : files::member_names(at)) stack.push_back(at + "/" + name);
    } else {
      total += static_cast<std::uint64_t>(st->st_size);
    }
  }
  return total;
}

std::optional<std::uint64_t> whole_number(const char* text) {
  if (!text || !*text) return std::nullopt;
  std::string_view digits(text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool old_debris(const std::string& folder, std::int64_t now) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (now - static_cast<std::int64_t>(st.st_mtime) < kPruneEverySeconds) return false;
  for (const char* kept : {"/entry.json", "/journal"}) {
    struct stat member {};
    if (::lstat((folder + kept).c_str(), &member) == 0) return false;
  }
  return true;
}

constexpr const char* kIndexName = ".index";
constexpr const char* kIndexLockName = ".index.lock";
// The entry folders made since the last prune, one name a line, appended under the lock.
constexpr const char* kIndexNewName = ".index.new";
constexpr std::string_view kIndexHead = "kestrove undo index 1";

// What a store may hold besides entry folders: files it writes itself.
bool own_file(std::string_view name) {
  return name == kStoreMarkerName || name == ".pruned" || name == ".own-writes" ||
         name == kIndexName || name == kIndexLockName || name == ".index.tmp" ||
         name == kIndexNewName;
}

// The store's index: every entry (a folder with a record) by id, with the bytes it holds, and
// the totals. A save's prune keeps the budget from it instead of sizing every entry again, so
// its cost does not grow with the store.
struct Index {
  std::map<std::string, std::uint64_t> sizes;
  std::uint64_t bytes = 0;
  // The store folder's link count when the index was written, less the folders still to be
  // looked at (`.index.new`): while the count is that plus those, no folder came or went
  // behind the index's back, and the store need not be listed.
  std::uint64_t links = 0;
  bool changed = false;
};

// The index as written, none when it is missing or does not add up.
std::optional<Index> read_index(const std::string& store) {
  auto text = kestrove_core::paths::read_regular_file(store + "/" + kIndexName);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  auto line = [&rest]() -> std::optional<std::string_view> {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view out = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return out;
  };
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value;
  };
  auto head = line();
  auto totals = line();
  if (!head || *head != kIndexHead || !totals) return std::nullopt;
  std::size_t space = totals->find(' ');
  std::size_t second = space == std::string_view::npos ? space : totals->find(' ', space + 1);
  auto count = number(totals->substr(0, space));
  auto bytes = second == std::string_view::npos
                   ? std::nullopt
                   : number(totals->substr(space + 1, second - space - 1));
  auto links = second == std::string_view::npos ? std::nullopt : number(totals->substr(second + 1));
  if (!count || !bytes || !links) return std::nullopt;
  Index index;
  index.links = *links;
  while (!rest.empty()) {
    auto entry = line();
    if (!entry) return std::nullopt;
    std::size_t cut = entry->rfind(' ');
    if (cut == std::string_view::npos || cut == 0) return std::nullopt;
    auto size = number(entry->substr(cut + 1));
    if (!size) return std::nullopt;
    // Written in order: each line goes at the end without a search.
    index.sizes.emplace_hint(index.sizes.end(), std::string(entry->substr(0, cut)), *size);
    index.bytes += *size;
  }
  if (index.sizes.size() != *count || index.bytes != *bytes) return std::nullopt;
  return index;
}

void write_index(const std::string& store, const Index& index) {
  std::string text =
      fmt::format("{}\n{} {} {}\n", kIndexHead, index.sizes.size(), index.bytes, index.links);
  text.reserve(text.size() + index.sizes.size() * 32);
  char digits[24];
  for (const auto& [id, size] : index.sizes) {
    text += id;
    text += ' ';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
    text += '\n';
  }
  const std::string tmp = store + "/.index.tmp";
  // A failed write leaves the old index, which the next prune mends from the listing.
  if (files::write_whole(tmp, text) &&
      ::rename(tmp.c_str(), (store + "/" + kIndexName).c_str()) != 0) {
    ::unlink(tmp.c_str());
  }
}

// Whether `name` in the store is an entry: a folder holding a regular record.
bool has_record(const std::string& store, const std::string& name) {
  struct stat st {};
  std::string record = store + "/" + name + "/entry.json";
  return ::stat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Brings the index in line with the store's member names: entries it does not hold yet (made
// since, or all of them when it was missing or damaged) are sized, and those gone are dropped.
// The names are read, nothing more is looked at for the entries it already holds.
Index current_index(const std::string& store, std::vector<std::string> names) {
  Index index = read_index(store).value_or(Index{{}, 0, true});
  std::erase_if(names, [](const std::string& name) {
    return own_file(name) || name.find('\n') != std::string::npos;
  });
  std::sort(names.begin(), names.end());
  // Both in name order: one pass side by side.
  auto it = index.sizes.begin();
  for (const std::string& name : names) {
    while (it != index.sizes.end() && it->first < name) {
      index.bytes -= it->second;  // gone from the store
      it = index.sizes.erase(it);
      index.changed = true;
    }
    if (it != index.sizes.end() && it->first == name) {
      ++it;
      continue;
    }
    if (!has_record(store, name)) continue;
    std::uint64_t size = bytes_below(store + "/" + name);
    index.sizes.emplace_hint(it, name, size);
    index.bytes += size;
    index.changed = true;
  }
  while (it != index.sizes.end()) {
    index.bytes -= it->second;
    it = index.sizes.erase(it);
    index.changed = true;
  }
  return index;
}

std::vector<std::string> read_new_names(const std::string& store) {
  std::vector<std::string> out;
  auto text = kestrove_core::paths::read_regular_file(store + "/" + kIndexNewName);
  if (!text) return out;
  std::string_view rest = *text;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    if (end > 0) out.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return out;
}

// The store folder's link count (2 and one per folder inside, where the file system keeps it);
// none when it cannot be read or does not count folders.
std::optional<std::uint64_t> link_count(const std::string& store) {
  struct stat st {};
  if (::stat(store.c_str(), &st) != 0 || st.st_nlink < 2) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_nlink);
}

// Removes the entry `it` points at; the next entry, or `it` again when it could not go.
std::map<std::string, std::uint64_t>::iterator drop(
    const std::string& store, Index& index, std::map<std::string, std::uint64_t>::iterator it,
    bool& removed) {
  removed = static_cast<bool>(remove_copy(store + "/" + it->first));
  if (!removed) return std::next(it);
  index.bytes -= it->second;
  index.changed = true;
  return index.sizes.erase(it);
}

// Held while the index is read, the store pruned and the index written: two prunes at once
// would each write an index that misses the other's removals.
class IndexLock {
 public:
  explicit IndexLock(const std::string& store)
      : fd_(::open((store + "/" + kIndexLockName).c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~IndexLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  int fd_;
};

}  // namespace

bool entry_name(std::string_view name) {
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool digit = c >= '0' && c <= '9';
    if (i < dash ? !digit : i > dash && !digit && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

tl::expected<void, Error> claim_store(const std::string& store) {
  const std::string marker = store + "/" + kStoreMarkerName;
  auto st = files::examine(marker);
  if (st && S_ISREG(st->st_mode)) return {};
  auto members = files::list_members(store);
  if (!members && members.error().code != std::errc::no_such_file_or_directory) {
    return tl::unexpected(members.error().context(
        fmt::format("cannot read the undo store {}", kestrove_core::paths::display(store))));
  }
  std::vector<std::string> names = members.value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());  // the refusal names the same member every time
  for (const std::string& name : names) {
    if (own_file(name)) continue;
    auto member = files::examine(store + "/" + name);
    bool entry = member && S_ISDIR(member->st_mode) &&
                 (entry_name(name) || files::examine(store + "/" + name + "/entry.json") ||
                  files::examine(store + "/" + name + "/journal"));
    if (!entry) {
      return tl::unexpected(Error::text(
          fmt::format("the undo store {} holds {}, which is no undo entry; choose an empty folder",
                      kestrove_core::paths::display(store), kestrove_core::paths::display(name))));
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(store, ec);
  if (ec) return tl::unexpected(Error::system(ec).context("cannot create the undo store"));
  if (!st) {
    if (auto written = files::write_whole(marker, "kestrove undo store\n"); !written) {
      return tl::unexpected(written.error().context("cannot mark the undo store"));
    }
  }
  return {};
}

StoreSize store_size(const std::string& store) {
  StoreSize size;
  for (const std::string& id : list_ids(store)) {
    size.bytes += bytes_below(store + "/" + id);
    ++size.entries;
  }
  return size;
}

std::optional<std::uint64_t> byte_budget(const std::string& store, std::uint64_t held) {
  if (auto set = whole_number(std::getenv("KESTROVE_UNDO_MAX_BYTES"))) return set;
  struct statvfs fs {};
  if (::statvfs(store.c_str(), &fs) != 0) return std::nullopt;
  std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return std::clamp((free_bytes + held) / 20, kBudgetFloor, kBudgetCeiling);
}

std::optional<std::string> home_dir() { return env("HOME"); }

std::optional<std::string> store_dir() {
  if (auto dir = env("KESTROVE_UNDO_DIR")) return dir;
  if (auto home = home_dir()) {
    return (std::filesystem::path(*home) / ".local/state/tessiva/kestrove/undo").string();
  }
  return std::nullopt;
}

std::string new_id_at(std::int64_t seconds, std::uint32_t nanos, std::uint32_t pid) {
  std::uint32_t mixed = pid * 3'635'633u;  // unsigned: wraps on overflow
  return fmt::format("{}-{:06x}", seconds, (nanos ^ mixed) & 0xFFFFFFu);
}

std::string new_id() {
  auto [seconds, nanos] = clock_reading();
  return new_id_at(seconds, nanos, static_cast<std::uint32_t>(::getpid()));
}

std::int64_t unix_now() { return clock_reading().first; }

tl::expected<void, Error> write_entry(const std::string& entry_folder, const Entry& entry) {
  auto doc = to_json(entry);
  if (!doc) return tl::unexpected(doc.error());
  std::string tmp = entry_folder + "/entry.json.tmp";
  if (auto written = files::write_whole(tmp, kestrove_core::json::to_pretty(*doc)); !written) {
    return written;
  }
  std::string target = entry_folder + "/entry.json";
  if (::rename(tmp.c_str(), target.c_str()) != 0) return tl::unexpected(Error::system(errno));
  return {};
}

tl::expected<Entry, Error> load(const std::string& store, const std::string& id) {
  if (id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
      id.starts_with('.')) {
    return tl::unexpected(Error::text("bad undo id"));
  }
  // No settings-file bound here: an entry of a large batch lists every path it saved, and a
  // record that could not be read would leave its copies beyond reach of undo.
  auto text = kestrove_core::paths::read_regular_file(store + "/" + id + "/entry.json");
  if (!text) {
    return tl::unexpected(
        Error::system(text.error()).context(fmt::format("no undo entry `{}`", id)));
  }
  return parse_entry(*text);
}

std::vector<std::string> list_ids(const std::string& store) {
  std::vector<std::string> ids;
  for (const std::string& name : files::member_names(store)) {
    struct stat st {};
    std::string record = store + "/" + name + "/entry.json";
    if (::stat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ids.push_back(kestrove_core::paths::display(name));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<Entry> entries(const std::string& store) {
  std::vector<Entry> out;
  for (const std::string& id : list_ids(store)) {
    if (auto e = load(store, id)) out.push_back(std::move(*e));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

int make_entry_folder(const std::string& store, const std::string& id) {
  IndexLock lock(store);
  if (::mkdir((store + "/" + id).c_str(), 0777) != 0) return errno;
  // Told to the next prune, which then need not list the store to find it.
  int fd = ::open((store + "/" + kIndexNewName).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string line = id + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  return 0;
}

void prune(const std::string& store) {
  if (!claim_store(store)) return;
  IndexLock lock(store);
  std::string marker = store + "/.pruned";
  std::int64_t now = unix_now();
  struct stat st {};
  bool due = true;
  if (::stat(marker.c_str(), &st) == 0) {
    std::int64_t age = now - static_cast<std::int64_t>(st.st_mtime);
    due = !(age >= 0 && age < kPruneEverySeconds);
  }

  // The folders made since the last prune were told; unless some other folder came or went
  // (the link count says so), they are all that is new. Otherwise, and at the hourly turn, the
  // store's names are read and the index brought in line with them.
  std::vector<std::string> fresh = read_new_names(store);
  std::optional<Index> known = read_index(store);
  std::optional<std::uint64_t> links = link_count(store);
  std::vector<std::string> names;
  Index index;
  std::vector<std::string> waiting;  // folders without a record yet, looked at next time
  if (!due && known && links && known->links != 0 && *links == known->links + fresh.size()) {
    index = std::move(*known);
    for (const std::string& name : fresh) {
      if (index.sizes.count(name)) continue;
      if (has_record(store, name)) {
        std::uint64_t size = bytes_below(store + "/" + name);
        index.bytes += size;
        index.sizes.emplace(name, size);
        index.changed = true;
      } else if (files::examine(store + "/" + name)) {
        waiting.push_back(name);
      }
    }
  } else {
    names = files::member_names(store);
    index = current_index(store, names);
    for (const std::string& name : names) {
      if (own_file(name) || index.sizes.count(name)) continue;
      auto member = files::examine(store + "/" + name);
      if (member && S_ISDIR(member->st_mode)) waiting.push_back(name);
    }
  }
  bool removed = false;

  // The byte budget and the entry cap hold after every capture and batch, the oldest entries
  // (by name) going first and the newest always staying.
  if (auto budget = byte_budget(store, index.bytes)) {
    std::uint64_t held = index.bytes;
    for (auto it = index.sizes.begin(); held > *budget && std::next(it) != index.sizes.end();) {
      std::uint64_t size = it->second;
      it = drop(store, index, it, removed);
      if (removed) held -= size;
    }
  }
  // A store far past the cap (from before it held at every save) comes down a few entries
  // per save rather than all at once inside one hook.
  std::size_t excess = index.sizes.size() > kKeepEntries ? index.sizes.size() - kKeepEntries : 0;
  excess = std::min(excess, kTrimPerSave);
  for (auto it = index.sizes.begin(); excess > 0 && it != index.sizes.end(); --excess) {
    it = drop(store, index, it, removed);
  }

  if (due) {
    // Non-blocking and without following a link: the marker is only ever an empty file.
    int fd = ::open(marker.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::futimens(fd, nullptr);  // truncating an empty file leaves its time alone
      ::close(fd);
    }
    std::int64_t cutoff = now - kKeepSeconds;
    for (auto it = index.sizes.begin(); it != index.sizes.end();) {
      const std::string& id = it->first;
      std::optional<std::int64_t> head = parse_head(std::string_view(id).substr(0, id.find('-')));
      if (head && *head < cutoff) {
        it = drop(store, index, it, removed);
      } else {
        ++it;
      }
    }
    // Folders a killed writer left without a record (or a journal to mend it from).
    for (const std::string& name : names) {
      if (entry_name(name) && !index.sizes.count(name) && old_debris(store + "/" + name, now)) {
        (void)remove_copy(store + "/" + name);
        std::erase(waiting, name);
      }
    }
  }
  std::string still;
  for (const std::string& name : waiting) still += name + "\n";
  if (still.empty()) {
    ::unlink((store + "/" + kIndexNewName).c_str());
  } else {
    (void)files::write_whole(store + "/" + kIndexNewName, still);
  }
  links = link_count(store);
  std::uint64_t base = links && *links >= waiting.size() ? *links - waiting.size() : 0;
  if (base != index.links) {
    index.links = base;
    index.changed = true;
  }
  if (index.changed) write_index(store, index);
}

}  // namespace kestrove::undo
