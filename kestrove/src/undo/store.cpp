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
#include <deque>
#include <filesystem>
#include <map>
#include <memory>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "undo/files.hpp"
#include "undo/save.hpp"

namespace kestrove::undo {

namespace {

constexpr std::int64_t kKeepSeconds = 604'800;
constexpr std::size_t kKeepEntries = 3000;
// Entries a save removes for the cap: one out for the one it made, so a store at the cap stays
// there. A store an older version left far past it keeps its size rather than losing entries
// by the hundred inside a hook; readers see only the newest kKeepEntries, and the rest go with
// the byte budget and the seven days.
constexpr std::size_t kTrimPerSave = 1;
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
constexpr std::string_view kIndexHead = "kestrove undo index 2";
// The head line holds its numbers at a fixed width, so it is rewritten in place.
constexpr std::size_t kNumberWidth = 20;
constexpr std::size_t kHeadSize = kIndexHead.size() + 6 * (1 + kNumberWidth) + 1;
// New entries gather in a short run at the end of the index; past this many it joins the long
// run (or, when it does not sort after it, the index is written afresh).
constexpr std::size_t kTailEntries = 64;
// The short run is read whole at every save; one longer than this was not written by a save.
constexpr std::uint64_t kTailBytes = 64 * 1024;
// Lines of removed entries stay before the long run's start until they outweigh the live ones
// and this many bytes; then the index is written afresh.
constexpr std::uint64_t kDeadBytes = 64 * 1024;
// How much of the long run one read takes: far more than one line (a name is at most 255
// bytes), little enough that a save never reads the index whole.
constexpr std::size_t kChunkBytes = 4096;

// What a store may hold besides entry folders: files it writes itself.
bool own_file(std::string_view name) {
  return name == kStoreMarkerName || name == ".pruned" || name == ".own-writes" ||
         name == kIndexName || name == kIndexLockName || name == ".index.tmp" ||
         name == kIndexNewName;
}

// The index file: a head line with the totals, then one "<id> <bytes>" line per entry (a
// folder with a record). From `start` to `tail` the lines run in name order (those before
// `start` are of entries removed since the file was written); from `tail` to `end` come the
// entries added since, also in name order. A save reads the head, the short run and the first
// lines of the long one, and writes back the short run and the head, so neither what it reads
// nor what it writes grows with the store.
struct Head {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  // The store folder's link count when the index was written, less the folders still to be
  // looked at (`.index.new`): while the count is that plus those, no folder came or went
  // behind the index's back, and the store need not be listed.
  std::uint64_t links = 0;
  std::uint64_t start = kHeadSize;
  std::uint64_t tail = kHeadSize;
  std::uint64_t end = kHeadSize;
};

std::string head_text(const Head& h) {
  return fmt::format("{} {:020} {:020} {:020} {:020} {:020} {:020}\n", kIndexHead, h.count, h.bytes,
                     h.links, h.start, h.tail, h.end);
}

std::optional<std::uint64_t> index_number(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<Head> parse_index_head(std::string_view text) {
  if (text.size() < kHeadSize || !text.starts_with(kIndexHead) || text[kHeadSize - 1] != '\n') {
    return std::nullopt;
  }
  Head h;
  std::size_t at = kIndexHead.size();
  for (std::uint64_t* field : {&h.count, &h.bytes, &h.links, &h.start, &h.tail, &h.end}) {
    if (text[at] != ' ') return std::nullopt;
    auto value = index_number(text.substr(at + 1, kNumberWidth));
    if (!value) return std::nullopt;
    *field = *value;
    at += 1 + kNumberWidth;
  }
  if (h.start < kHeadSize || h.start > h.tail || h.tail > h.end) return std::nullopt;
  return h;
}

// A name that can only be a member of the store: an index or `.index.new` naming anything else
// (a path reaching out of the store, say) is damaged, and nothing it names is sized or removed.
bool member_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0\n", 3)) == std::string_view::npos;
}

// Calls `each(id, bytes, line length)` for the "<id> <bytes>" lines of `text`; false when a
// line does not have that form. What follows the last newline is left (and its length said).
template <class Each>
bool each_line(std::string_view text, Each&& each, std::size_t* left = nullptr) {
  std::size_t used = 0;
  for (std::size_t end; (end = text.find('\n', used)) != std::string_view::npos; used = end + 1) {
    std::string_view line = text.substr(used, end - used);
    std::size_t cut = line.rfind(' ');
    if (cut == std::string_view::npos || !member_name(line.substr(0, cut))) return false;
    auto size = index_number(line.substr(cut + 1));
    if (!size) return false;
    each(line.substr(0, cut), *size, end + 1 - used);
  }
  if (left) {
    *left = text.size() - used;
  } else if (used != text.size()) {
    return false;
  }
  return true;
}

std::string lines_text(const std::map<std::string, std::uint64_t>& sizes) {
  std::string text;
  text.reserve(sizes.size() * 32);
  char digits[24];
  for (const auto& [id, size] : sizes) {
    text += id;
    text += ' ';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
    text += '\n';
  }
  return text;
}

// The whole index in memory: every entry by id, with the bytes it holds, and the totals.
struct Index {
  std::map<std::string, std::uint64_t> sizes;
  std::uint64_t bytes = 0;
  std::uint64_t links = 0;
  bool changed = false;
};

// The index as written, none when it is missing or does not add up.
std::optional<Index> read_index(const std::string& store) {
  auto text = kestrove_core::paths::read_regular_file(store + "/" + kIndexName);
  if (!text) return std::nullopt;
  auto head = parse_index_head(*text);
  if (!head || head->end > text->size()) return std::nullopt;
  const std::string_view all = *text;
  if (all[head->start - 1] != '\n' || all[head->tail - 1] != '\n') return std::nullopt;
  Index index;
  index.links = head->links;
  auto add = [&index](std::string_view id, std::uint64_t size, std::size_t) {
    index.sizes.emplace_hint(index.sizes.end(), std::string(id), size);
    index.bytes += size;
  };
  if (!each_line(all.substr(head->start, head->tail - head->start), add) ||
      !each_line(all.substr(head->tail, head->end - head->tail), add) ||
      index.sizes.size() != head->count || index.bytes != head->bytes) {
    return std::nullopt;
  }
  return index;
}

// Writes the index afresh, all in one long run, through a temporary file and a rename.
void write_index(const std::string& store, const Index& index) {
  std::string lines = lines_text(index.sizes);
  Head head{index.sizes.size(),      index.bytes, index.links, kHeadSize, kHeadSize + lines.size(),
            kHeadSize + lines.size()};
  const std::string tmp = store + "/.index.tmp";
  // A failed write leaves the old index, which the next prune mends from the listing.
  if (files::write_whole(tmp, head_text(head) + lines) &&
      ::rename(tmp.c_str(), (store + "/" + kIndexName).c_str()) != 0) {
    ::unlink(tmp.c_str());
  }
}

bool read_at(int fd, std::string& out, std::uint64_t offset, std::size_t count) {
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_at(int fd, std::string_view text, std::uint64_t offset) {
  while (!text.empty()) {
    ssize_t n = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The index opened for one save: its head and short run read, the long run read from its
// start only as far as the save needs.
class OpenIndex {
 public:
  struct Line {
    std::string id;
    std::uint64_t size = 0;
    std::uint64_t length = 0;
  };

  // None when the index is missing, is no regular file or does not have its form.
  static std::unique_ptr<OpenIndex> open(const std::string& store) {
    std::unique_ptr<OpenIndex> ix(new OpenIndex(
        ::open((store + "/" + kIndexName).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    struct stat st {};
    std::string text;
    if (ix->fd_ < 0 || ::fstat(ix->fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        !read_at(ix->fd_, text, 0, kHeadSize)) {
      return nullptr;
    }
    auto head = parse_index_head(text);
    if (!head || head->end > static_cast<std::uint64_t>(st.st_size) ||
        head->end - head->tail > kTailBytes ||
        !read_at(ix->fd_, text, head->tail - 1, head->end - head->tail + 1) || text[0] != '\n') {
      return nullptr;
    }
    std::uint64_t bytes = 0;
    bool parsed = each_line(std::string_view(text).substr(1),
                            [&](std::string_view id, std::uint64_t size, std::size_t) {
                              ix->tail_.emplace(std::string(id), size);
                              bytes += size;
                            });
    if (!parsed || ix->tail_.size() > head->count || bytes > head->bytes) return nullptr;
    ix->head_ = *head;
    ix->next_ = head->start;
    return ix;
  }

  ~OpenIndex() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenIndex(const OpenIndex&) = delete;
  OpenIndex& operator=(const OpenIndex&) = delete;

  Head& head() { return head_; }
  std::map<std::string, std::uint64_t>& tail() { return tail_; }

  // The oldest entry (by name): the first line of the long run or of the short one, whichever
  // sorts first; none when both are empty or the long run is damaged.
  std::optional<std::pair<std::string, std::uint64_t>> oldest() {
    if (!fill()) return std::nullopt;
    bool front = !front_.empty() && (tail_.empty() || front_.front().id < tail_.begin()->first);
    if (front) return std::pair(front_.front().id, front_.front().size);
    if (tail_.empty()) return std::nullopt;
    return *tail_.begin();
  }

  // Forgets the entry `oldest` gave.
  void drop_oldest() {
    auto& h = head_;
    bool front = !front_.empty() && (tail_.empty() || front_.front().id < tail_.begin()->first);
    std::uint64_t size = front ? front_.front().size : tail_.begin()->second;
    if (front) {
      h.start += front_.front().length;
      front_.pop_front();
    } else {
      tail_.erase(tail_.begin());
    }
    h.count -= 1;
    h.bytes -= size;
  }

  // The last id of the long run, "" when it is empty; none when it cannot be read.
  std::optional<std::string> last_long() {
    if (head_.start == head_.tail) return std::string();
    std::uint64_t from = std::max(head_.start, head_.tail > 512 ? head_.tail - 512 : 0);
    std::string text;
    if (!read_at(fd_, text, from - 1, head_.tail - from + 1)) return std::nullopt;
    std::size_t cut = text.rfind('\n', text.size() - 2);
    if (cut == std::string::npos) return std::nullopt;
    std::optional<std::string> last;
    if (!each_line(std::string_view(text).substr(cut + 1),
                   [&last](std::string_view id, std::uint64_t, std::size_t) { last = id; })) {
      return std::nullopt;
    }
    return last;
  }

  // Every entry left, for writing the index afresh; none when the long run is damaged.
  std::optional<Index> whole() {
    std::string text;
    Index index;
    index.links = head_.links;
    if (!read_at(fd_, text, head_.start, head_.tail - head_.start)) return std::nullopt;
    auto add = [&index](std::string_view id, std::uint64_t size, std::size_t) {
      index.sizes.emplace_hint(index.sizes.end(), std::string(id), size);
      index.bytes += size;
    };
    if (!each_line(text, add)) return std::nullopt;
    for (const auto& [id, size] : tail_) add(id, size, 0);
    if (index.sizes.size() != head_.count || index.bytes != head_.bytes) return std::nullopt;
    return index;
  }

  // Writes the short run back and then the head. Entries of the short run that sort after the
  // whole long run join it (`joined`: from which id on; none: none join).
  bool write(const std::optional<std::string>& joined) {
    auto cut = joined ? tail_.upper_bound(*joined) : tail_.end();
    if (joined && joined->empty()) cut = tail_.begin();
    std::map<std::string, std::uint64_t> stay(tail_.begin(), cut);
    std::map<std::string, std::uint64_t> join(cut, tail_.end());
    std::string lines = lines_text(join);
    const std::uint64_t at = head_.tail;
    const std::uint64_t join_bytes = lines.size();
    lines += lines_text(stay);
    if (!write_at(fd_, lines, at)) return false;
    head_.tail = at + join_bytes;
    head_.end = at + lines.size();
    return write_at(fd_, head_text(head_), 0);
  }

 private:
  explicit OpenIndex(int fd) : fd_(fd) {}

  // Reads on in the long run while none of its lines is at hand; false when it is damaged.
  bool fill() {
    if (!front_.empty() || next_ >= head_.tail) return true;
    std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, head_.tail - next_));
    std::string text;
    if (!read_at(fd_, text, next_ - 1, count + 1) || text[0] != '\n') return false;
    std::size_t left = 0;
    bool parsed = each_line(
        std::string_view(text).substr(1),
        [this](std::string_view id, std::uint64_t size, std::size_t length) {
          front_.push_back({std::string(id), size, length});
        },
        &left);
    if (!parsed || front_.empty()) return false;
    next_ += count - left;
    return true;
  }

  int fd_;
  Head head_;
  std::map<std::string, std::uint64_t> tail_;
  std::deque<Line> front_;
  std::uint64_t next_ = 0;
};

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
  Index index = read_index(store).value_or(Index{{}, 0, 0, true});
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
  for (const std::string& id : all_entry_ids(store)) {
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

std::vector<std::string> all_entry_ids(const std::string& store) {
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

std::vector<std::string> list_ids(const std::string& store) {
  std::vector<std::string> ids = all_entry_ids(store);
  // A store past the cap (one an older version left) keeps its oldest entries until the budget
  // or their age takes them; they are not offered meanwhile.
  if (ids.size() > kKeepEntries) ids.erase(ids.begin(), ids.end() - kKeepEntries);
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

namespace {

// Records the folders that have no record yet, for the next prune to look at again.
void keep_waiting(const std::string& store, const std::vector<std::string>& waiting, bool had_any) {
  std::string still;
  for (const std::string& name : waiting) still += name + "\n";
  // Emptied in place rather than removed: the next save appends to it again.
  if (!still.empty() || had_any) (void)files::write_whole(store + "/" + kIndexNewName, still);
}

// A save's prune from the index alone: the new folders sized and added to the short run, the
// oldest entries removed from the front while the budget or the cap asks for it, and the short
// run and the head written back. False when the index does not add up or a removal failed;
// the caller then lists the store and mends the index.
bool prune_from_index(const std::string& store, OpenIndex& ix,
                      const std::vector<std::string>& fresh) {
  Head& h = ix.head();
  const Head before = h;
  std::map<std::string, std::uint64_t>& tail = ix.tail();
  bool changed = false;
  std::vector<std::string> waiting;
  for (const std::string& name : fresh) {
    if (!member_name(name)) return false;  // the listing decides instead
    if (tail.count(name) || own_file(name)) continue;
    if (has_record(store, name)) {
      std::uint64_t size = bytes_below(store + "/" + name);
      tail.emplace(name, size);
      h.count += 1;
      h.bytes += size;
      changed = true;
    } else if (files::examine(store + "/" + name)) {
      waiting.push_back(name);
    }
  }
  auto remove_oldest = [&]() {
    auto oldest = ix.oldest();
    if (!oldest || !remove_copy(store + "/" + oldest->first)) return false;
    ix.drop_oldest();
    changed = true;
    return true;
  };
  // The byte budget and the entry cap hold after every capture and batch, the oldest entries
  // (by name) going first and the newest always staying.
  if (auto budget = byte_budget(store, h.bytes)) {
    while (h.bytes > *budget && h.count > 1) {
      if (!remove_oldest()) return false;
    }
  }
  // The cap: one out for one in (see kTrimPerSave).
  std::uint64_t excess = h.count > kKeepEntries ? h.count - kKeepEntries : 0;
  for (excess = std::min<std::uint64_t>(excess, kTrimPerSave); excess > 0; --excess) {
    if (!remove_oldest()) return false;
  }
  keep_waiting(store, waiting, !fresh.empty());
  auto links = link_count(store);
  if (!links || *links < waiting.size()) return false;
  h.links = *links - waiting.size();
  if (!changed && h.links == before.links) return true;

  // The short run joins the long one once it has grown, all but entries that sort before the
  // long run's end (made in the same second by another save); should those grow many, or the
  // removed lines before the long run outweigh it, the index is written afresh.
  std::optional<std::string> joined;
  std::size_t staying = tail.size();
  if (tail.size() >= kTailEntries) {
    joined = ix.last_long();
    if (!joined) return false;
    staying =
        joined->empty()
            ? 0
            : static_cast<std::size_t>(std::distance(tail.begin(), tail.upper_bound(*joined)));
  }
  const std::uint64_t dead = h.start - kHeadSize;
  if (staying >= kTailEntries || (dead > kDeadBytes && dead > h.end - h.start)) {
    auto index = ix.whole();
    if (!index) return false;
    write_index(store, *index);
    return true;
  }
  return ix.write(joined);
}

}  // namespace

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
  // (the link count says so), they are all that is new, and the index is all a save reads.
  // Otherwise, and at the hourly turn, the store's names are read and the index brought in
  // line with them.
  std::vector<std::string> fresh = read_new_names(store);
  if (!due) {
    std::optional<std::uint64_t> links = link_count(store);
    auto ix = OpenIndex::open(store);
    if (ix && links && ix->head().links != 0 && *links == ix->head().links + fresh.size() &&
        prune_from_index(store, *ix, fresh)) {
      return;
    }
  }
  std::vector<std::string> names = files::member_names(store);
  Index index = current_index(store, names);
  std::vector<std::string> waiting;  // folders without a record yet, looked at next time
  for (const std::string& name : names) {
    if (own_file(name) || index.sizes.count(name)) continue;
    auto member = files::examine(store + "/" + name);
    if (member && S_ISDIR(member->st_mode)) waiting.push_back(name);
  }
  bool removed = false;

  if (auto budget = byte_budget(store, index.bytes)) {
    std::uint64_t held = index.bytes;
    for (auto it = index.sizes.begin(); held > *budget && std::next(it) != index.sizes.end();) {
      std::uint64_t size = it->second;
      it = drop(store, index, it, removed);
      if (removed) held -= size;
    }
  }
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
  keep_waiting(store, waiting, !fresh.empty() || !waiting.empty());
  std::optional<std::uint64_t> links = link_count(store);
  std::uint64_t base = links && *links >= waiting.size() ? *links - waiting.size() : 0;
  if (base != index.links) {
    index.links = base;
    index.changed = true;
  }
  if (index.changed) write_index(store, index);
}

}  // namespace kestrove::undo
