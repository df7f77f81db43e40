#include "kestrove_audit/writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrove_core/json/canonical.hpp"
#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove_audit::writer {

namespace fs = std::filesystem;
namespace json = kestrove_core::json;
using entry::AuditEntry;
using file_io::Fd;
using file_io::IoError;

namespace {

constexpr std::size_t kTailBlock = 8192;

// Appends of one process also queue here, so threads do not all sit in flock.
std::mutex& append_mutex() {
  static std::mutex m;
  return m;
}

tl::expected<Fd, IoError> open_lock_file(const fs::path& folder) {
  auto fd = file_io::open_file(folder / kLockName, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (!fd) return fd;
  // A mode change touches the file's change time, which readers watch to learn that the log
  // moved on: a reader that only looks must leave the lock file as it found it.
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return tl::unexpected(file_io::last_error());
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd->get(), 0600) != 0)
    return tl::unexpected(file_io::last_error());
  return fd;
}

tl::expected<void, IoError> read_exact_at(int fd, char* buf, std::size_t len, off_t offset) {
  while (len > 0) {
    ssize_t n = ::pread(fd, buf, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(file_io::last_error());
    }
    if (n == 0) return tl::unexpected(file_io::io_error("failed to fill whole buffer"));
    buf += n;
    len -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

// The last line of a file read backwards in blocks: trailing line feeds and carriage returns
// skipped, carriage returns inside the line dropped. None when the file holds nothing else.
tl::expected<std::optional<std::string>, IoError> last_line(int fd, off_t size) {
  std::string reversed;
  bool collecting = false;
  char block[kTailBlock];
  off_t end = size;
  while (end > 0) {
    off_t start = end > off_t(kTailBlock) ? end - off_t(kTailBlock) : 0;
    auto len = static_cast<std::size_t>(end - start);
    if (auto r = read_exact_at(fd, block, len, start); !r) return tl::unexpected(r.error());
    for (std::size_t i = len; i-- > 0;) {
      char c = block[i];
      if (!collecting) {
        if (c == '\n' || c == '\r') continue;
        collecting = true;
      }
      if (c == '\n') {
        std::reverse(reversed.begin(), reversed.end());
        return reversed;
      }
      if (c != '\r') reversed.push_back(c);
    }
    end = start;
  }
  if (!collecting) return std::nullopt;
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

// The hash of the last entry in the folder, or the zero hash when there is none.
tl::expected<std::string, WriterError> previous_hash(const fs::path& folder) {
  auto files = ordered_log_files(folder);
  if (!files) return tl::unexpected(WriterError::io(files.error()));
  for (auto it = files->rbegin(); it != files->rend(); ++it) {
    auto fd = file_io::open_file(*it, O_RDONLY | O_NOFOLLOW);
    if (!fd) return tl::unexpected(WriterError::io(fd.error()));
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return tl::unexpected(WriterError::io(file_io::last_error()));
    if (st.st_size == 0) continue;
    auto line = last_line(fd->get(), st.st_size);
    if (!line) return tl::unexpected(WriterError::io(line.error()));
    if (!*line) continue;
    if (!kestrove_core::text::is_utf8(**line)) {
      return tl::unexpected(
          WriterError{WriterError::Kind::InvalidTail, "the line is not valid UTF-8", {}, {}});
    }
    auto last = entry::from_line(**line);
    if (!last) {
      return tl::unexpected(
          WriterError{WriterError::Kind::InvalidTail, last.error().to_string(), {}, {}});
    }
    return std::move(last->hash);
  }
  return std::string(entry::kZeroHash);
}

tl::expected<AuditHead, json::JsonError> parse_head(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return tl::unexpected(parsed.error());
  auto fail = [&](std::string message) {
    auto [l, c] = json::line_column(text, text.size());
    return tl::unexpected(json::JsonError{std::move(message), l, c});
  };
  static constexpr std::array<std::string_view, 2> kFields = {"entries", "hash"};
  if (!parsed->is_object()) return fail(json::invalid_type(*parsed, "an audit head object"));
  AuditHead head;
  bool has_entries = false;
  bool has_hash = false;
  for (const auto& [key, value] : parsed->get_ref<const json::Json::object_t&>()) {
    if (key == "entries") {
      if (!value.is_number_unsigned()) return fail(json::invalid_type(value, "u64"));
      head.entries = value.get<std::uint64_t>();
      has_entries = true;
    } else if (key == "hash") {
      if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
      head.hash = value.get<std::string>();
      has_hash = true;
    } else {
      return fail(json::unknown_field(key, kFields));
    }
  }
  if (!has_entries) return fail(json::missing_field("entries"));
  if (!has_hash) return fail(json::missing_field("hash"));
  return head;
}

// The temporary head beside the real one, written but not yet synced.
struct PendingHead {
  fs::path temp;
  Fd fd;
};

tl::expected<PendingHead, WriterError> start_head(const fs::path& folder, const AuditHead& head) {
  fs::path temp = folder / fmt::format("{}.tmp-{}", kHeadName, ::getpid());
  // A name left by an earlier process with the same id; the exclusive lock keeps it ours.
  ::unlink(temp.c_str());
  auto fd = file_io::open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!fd) return tl::unexpected(WriterError::io(fd.error()));
  if (auto done = file_io::write_all(fd->get(), head_text(head)); !done) {
    return tl::unexpected(WriterError::io(done.error()));
  }
  return PendingHead{std::move(temp), std::move(*fd)};
}

// Renames the temporary head over the real one; with `durable`, the temporary is synced first
// and the rename after.
tl::expected<void, WriterError> finish_head(const fs::path& folder, PendingHead pending,
                                            bool durable) {
  if (durable) {
    if (auto done = file_io::sync_data(pending.fd.get()); !done) {
      return tl::unexpected(WriterError::io(done.error()));
    }
  }
  pending.fd = Fd();
  if (::rename(pending.temp.c_str(), (folder / kHeadName).c_str()) != 0) {
    return tl::unexpected(WriterError::io(file_io::last_error()));
  }
  if (durable) {
    if (auto synced = file_io::sync_directory(folder); !synced) {
      return tl::unexpected(WriterError::io(synced.error()));
    }
  }
  return {};
}

// Replaces the head. Its lines are durable already, so the head itself need not be: a head
// that a power cut takes back only lags, and the next append corrects it from the log. The
// first head of a chain is the exception, since without it the log could not be extended.
//
// A head as long as the one on disk (its count keeps the same number of digits) is written over
// it in place: one small write at the start of the file, which a killed writer cannot leave half
// done, and which leaves the file's size and blocks as they were, so neither a crash nor a power
// cut can leave anything but the old head or the new one. A rename over the old head would be
// a second wait for the disk, since some file systems flush a file renamed over another. A head
// of another length takes the rename, which happens once per power of ten.
tl::expected<void, WriterError> replace_head(const fs::path& folder, const AuditHead& head,
                                             bool first) {
  bool durable = first;
  if (!first) {
    const std::string text = head_text(head);
    auto fd = file_io::open_file(folder / kHeadName, O_WRONLY | O_NOFOLLOW);
    if (fd) {
      struct stat st;
      if (::fstat(fd->get(), &st) != 0)
        return tl::unexpected(WriterError::io(file_io::last_error()));
      if (st.st_size == static_cast<off_t>(text.size())) {
        if (auto done = file_io::write_all_at(fd->get(), text, 0); !done) {
          return tl::unexpected(WriterError::io(done.error()));
        }
        return {};
      }
    } else if (fd.error().code == ENOENT) {
      durable = true;  // gone since it was read: this head starts the file afresh
    }
    // Any other head that cannot be written in place (a link, say) is replaced whole, never
    // written through.
  }
  auto pending = start_head(folder, head);
  if (!pending) return tl::unexpected(pending.error());
  return finish_head(folder, std::move(*pending), durable);
}

constexpr std::string_view kNoHash =
    "----------------------------------------------------------------";

bool is_hex_hash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Reads a 20-digit count at the start of `text`.
std::optional<std::uint64_t> fixed_count(std::string_view text) {
  if (text.size() < 20) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + 20, value);
  if (ec != std::errc() || end != text.data() + 20) return std::nullopt;
  return value;
}

// One append's entry in the chain, and what it found there.
struct Placed {
  std::uint64_t count = 0;              // the new entry's number
  std::optional<AuditHead> correction;  // the lagging head it found, when it had to correct one
};

// The lines after the head's entry at the end of the log, when the head lags behind a whole
// chain: the head's hash is an entry of the newest two log files, and every line after it links
// to the one before and hashes to its own hash. None for anything else.
std::optional<std::uint64_t> lines_after_head(const fs::path& folder, const AuditHead& head,
                                              const std::string& tail) {
  auto files = ordered_log_files(folder);
  if (!files) return std::nullopt;
  std::size_t first = files->size() > 2 ? files->size() - 2 : 0;
  std::vector<AuditEntry> entries;
  for (std::size_t i = first; i < files->size(); ++i) {
    auto fd = file_io::open_file((*files)[i], O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::nullopt;
    bool whole = true;
    auto read = file_io::for_each_line(fd->get(), [&](std::string_view line, std::uint64_t) {
      if (line.empty()) return true;  // blank lines at a file's end, as the tail reader skips
      if (!kestrove_core::text::is_utf8(line)) {
        whole = false;
        return false;
      }
      auto e = entry::from_line(line);
      if (!e) {
        whole = false;
        return false;
      }
      entries.push_back(std::move(*e));
      return true;
    });
    if (!read || !whole) return std::nullopt;
  }
  auto at = std::find_if(entries.rbegin(), entries.rend(),
                         [&](const AuditEntry& e) { return e.hash == head.hash; });
  if (at == entries.rend()) return std::nullopt;
  std::size_t index = static_cast<std::size_t>(entries.rend() - at) - 1;
  for (std::size_t i = index + 1; i < entries.size(); ++i) {
    auto hash = entries[i].recompute_hash();
    if (entries[i].prev_hash != entries[i - 1].hash || !hash || *hash != entries[i].hash) {
      return std::nullopt;
    }
  }
  if (entries.back().hash != tail) return std::nullopt;
  return entries.size() - 1 - index;
}

// Appends a note of a head correction to `audit.corrections`, durably, so that no repair of
// the head goes unrecorded.
tl::expected<void, WriterError> record_correction(const fs::path& folder, const AuditHead& was,
                                                  const AuditHead& now) {
  auto when =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(kestrove_core::time::Clock::now());
  auto ts = entry::format_timestamp(when);
  std::string note = "{\"ts\":";
  json::write_string(note, ts ? *ts : std::string());
  note += ",\"reason\":\"the head lagged behind the log\",\"head\":" + head_text(was) +
          ",\"corrected\":" + head_text(now) + "}\n";
  auto fd = secure_open(folder / kCorrectionsName);
  if (!fd) return tl::unexpected(WriterError::io(fd.error()));
  if (auto written = file_io::write_all(fd->get(), note); !written) {
    return tl::unexpected(WriterError::io(written.error()));
  }
  if (auto synced = file_io::sync_data(fd->get()); !synced) {
    return tl::unexpected(WriterError::io(synced.error()));
  }
  return {};
}

// The new entry's number: one past the head the log ends at. That is the lock file's written
// head while lines are in flight (or their writer was killed before its head update), else
// `audit.head`; a head that lags behind a whole chain is corrected, anything else refused.
tl::expected<Placed, WriterError> place(const fs::path& folder, const std::string& prev,
                                        const LockRecord& record) {
  auto head = read_head(folder);
  if (!head) return tl::unexpected(head.error());
  if (record.written.entries != 0 && record.written.hash == prev) {
    return Placed{record.written.entries + 1, std::nullopt};
  }
  if (!*head) {
    if (prev != entry::kZeroHash) {
      return tl::unexpected(WriterError{WriterError::Kind::MissingHead, {}, {}, {}});
    }
    return Placed{1, std::nullopt};
  }
  const AuditHead& found = **head;
  if (found.hash == prev) return Placed{found.entries + 1, std::nullopt};
  if (prev != entry::kZeroHash) {
    if (auto after = lines_after_head(folder, found, prev)) {
      return Placed{found.entries + *after + 1, found};
    }
  }
  return tl::unexpected(WriterError{WriterError::Kind::HeadMismatch, {}, found.hash, prev});
}

}  // namespace

std::string WriterError::message() const {
  switch (kind) {
    case Kind::Path:
      return source;
    case Kind::Io:
      return "audit log I/O failed: " + source;
    case Kind::Entry:
      return "audit entry creation failed: " + source;
    case Kind::InvalidTail:
      return "the last audit line is invalid JSON: " + source;
    case Kind::InvalidHead:
      return "the audit head is invalid JSON: " + source;
    case Kind::MissingHead:
      return "audit head is missing for a non-empty log";
    case Kind::HeadMismatch:
      return fmt::format("audit head hash {} does not match the last log hash {}", head, log);
  }
  return source;
}

tl::expected<AuditWriter, WriterError> AuditWriter::create(const paths::Paths& paths,
                                                           std::uint64_t max_bytes) {
  auto dir = paths.directory();
  if (!dir)
    return tl::unexpected(WriterError{WriterError::Kind::Path, dir.error().message(), {}, {}});
  return AuditWriter(std::move(*dir), max_bytes);
}

std::optional<std::uint64_t> rotation_index(std::string_view name) {
  constexpr std::string_view kPrefix = "audit.";
  constexpr std::string_view kSuffix = ".jsonl";
  if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view number =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

tl::expected<std::vector<fs::path>, IoError> ordered_log_files(const fs::path& folder) {
  file_io::Fd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) {
    auto error = file_io::last_error();
    if (error.code == ENOENT) return std::vector<fs::path>{};
    return tl::unexpected(error);
  }
  return ordered_log_files_at(at.get(), folder);
}

tl::expected<std::vector<fs::path>, IoError> ordered_log_files_at(int folder_fd,
                                                                  const fs::path& folder) {
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return tl::unexpected(file_io::last_error());
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    auto error = file_io::last_error();
    ::close(listing);
    return tl::unexpected(error);
  }
  std::vector<std::pair<std::uint64_t, fs::path>> rotated;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (!kestrove_core::text::is_utf8(name)) continue;
    if (auto index = rotation_index(name)) rotated.emplace_back(*index, folder / name);
  }
  auto error = file_io::last_error();
  ::closedir(dir);
  if (error.code != 0) return tl::unexpected(error);
  std::sort(rotated.begin(), rotated.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  out.reserve(rotated.size() + 1);
  for (auto& [index, path] : rotated) out.push_back(std::move(path));
  fs::path current = folder / kLogName;
  struct stat st;
  // A link at the log's name is listed too, so that opening it (never through the link) refuses
  // it by name rather than the chain silently starting afresh beside it.
  if (::fstatat(folder_fd, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    out.push_back(std::move(current));
  }
  return out;
}

tl::expected<void, IoError> rotate(const fs::path& folder, const fs::path& current) {
  auto files = ordered_log_files(folder);
  if (!files) return tl::unexpected(files.error());
  std::uint64_t next = 1;
  for (const auto& file : *files) {
    if (auto index = rotation_index(file.filename().native())) next = std::max(next, *index + 1);
  }
  fs::path target = folder / fmt::format("audit.{:06}.jsonl", next);
  if (::rename(current.c_str(), target.c_str()) != 0) {
    return tl::unexpected(file_io::last_error());
  }
  return {};
}

tl::expected<std::optional<AuditHead>, WriterError> read_head(const fs::path& folder) {
  auto fd = file_io::open_file(folder / kHeadName, O_RDONLY);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::nullopt;
    return tl::unexpected(WriterError::io(fd.error()));
  }
  auto text = file_io::read_all(fd->get());
  if (!text) return tl::unexpected(WriterError::io(text.error()));
  auto head = parse_head(*text);
  if (!head) {
    return tl::unexpected(
        WriterError{WriterError::Kind::InvalidHead, head.error().to_string(), {}, {}});
  }
  return *head;
}

std::string head_text(const AuditHead& head) {
  std::string out = fmt::format("{{\"entries\":{},\"hash\":", head.entries);
  json::write_string(out, head.hash);
  out += '}';
  return out;
}

tl::expected<void, WriterError> write_head(const fs::path& folder, const AuditHead& head) {
  auto pending = start_head(folder, head);
  if (!pending) return tl::unexpected(pending.error());
  return finish_head(folder, std::move(*pending), /*durable=*/true);
}

LockRecord read_lock_record(int lock_fd) {
  // "written <20 digits> <64 hex or dashes>\ndurable <20 digits>\n"
  char buf[160];
  ssize_t n;
  do {
    n = ::pread(lock_fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  std::string_view text(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kWritten = "written ";
  constexpr std::string_view kDurable = "durable ";
  constexpr std::size_t kSize = kWritten.size() + 20 + 1 + 64 + 1 + kDurable.size() + 20 + 1;
  if (text.size() != kSize || !text.starts_with(kWritten)) return {};
  text.remove_prefix(kWritten.size());
  auto written = fixed_count(text);
  std::string_view hash = text.substr(21, 64);
  text.remove_prefix(20 + 1 + 64);
  if (!written || text.substr(0, 1 + kDurable.size()) != "\ndurable ") return {};
  text.remove_prefix(1 + kDurable.size());
  auto durable = fixed_count(text);
  if (!durable || text.substr(20) != "\n") return {};
  // A record written by the writer names a hash exactly when it counts a line.
  if ((*written != 0) != is_hex_hash(hash) || (*written == 0 && hash != kNoHash)) return {};
  LockRecord record;
  record.durable = *durable;
  if (*written != 0) record.written = AuditHead{*written, std::string(hash)};
  return record;
}

tl::expected<void, IoError> write_lock_record(int lock_fd, const LockRecord& record) {
  // Fixed width: one write within the first page replaces the record whole, so a writer killed
  // while writing it leaves the old record or the new one.
  bool written = record.written.entries != 0 && is_hex_hash(record.written.hash);
  std::string text =
      fmt::format("written {:020} {}\ndurable {:020}\n", written ? record.written.entries : 0,
                  written ? std::string_view(record.written.hash) : kNoHash, record.durable);
  if (auto done = file_io::write_all_at(lock_fd, text, 0); !done) return done;
  // Bytes past the record (debris of a crash or a stray write) would make every later read take
  // the record for damaged, and the head would never move again: they are cut off.
  struct stat st {};
  if (::fstat(lock_fd, &st) != 0) return tl::unexpected(file_io::last_error());
  if (st.st_size > static_cast<off_t>(text.size()) &&
      ::ftruncate(lock_fd, static_cast<off_t>(text.size())) != 0) {
    return tl::unexpected(file_io::last_error());
  }
  return {};
}

tl::expected<Fd, IoError> secure_open(const fs::path& path) {
  auto fd = file_io::open_file(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (!fd) return fd;
  if (::fchmod(fd->get(), 0600) != 0) return tl::unexpected(file_io::last_error());
  return fd;
}

tl::expected<std::optional<Fd>, IoError> shared_lock(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto fd = open_lock_file(folder);
  if (!fd) return tl::unexpected(fd.error());
  if (auto locked = file_io::lock(fd->get(), false); !locked) return tl::unexpected(locked.error());
  return std::optional<Fd>(std::move(*fd));
}

namespace {

// The log file a new line goes to, rotated by size first. Lines of other writers that have not
// had their sync yet may sit in a file that is about to be rotated, and later syncs only cover
// the current log: so before a rotation the whole file is synced and the head moved to its end.
// Opening a new log file makes its name durable too.
tl::expected<Fd, WriterError> open_current_log(const fs::path& dir, std::uint64_t max_bytes,
                                               std::size_t line_size, std::uint64_t base,
                                               const std::string& prev, int lock_fd,
                                               LockRecord& record) {
  fs::path log = dir / kLogName;
  struct stat st;
  bool new_file = false;
  if (::lstat(log.c_str(), &st) != 0) {
    auto error = file_io::last_error();
    if (error.code != ENOENT) return tl::unexpected(WriterError::io(error));
    new_file = true;
  } else if (st.st_size != 0 && std::uint64_t(st.st_size) + line_size > max_bytes) {
    auto old = secure_open(log);
    if (!old) return tl::unexpected(WriterError::io(old.error()));
    if (auto synced = file_io::sync_data(old->get()); !synced) {
      return tl::unexpected(WriterError::io(synced.error()));
    }
    auto head = read_head(dir);
    if (!head) return tl::unexpected(head.error());
    if (base != 0 && (!*head || (*head)->entries < base)) {
      if (auto stored = replace_head(dir, AuditHead{base, prev}, !*head); !stored) {
        return tl::unexpected(stored.error());
      }
    }
    record = LockRecord{{}, base};
    if (auto saved = write_lock_record(lock_fd, record); !saved) {
      return tl::unexpected(WriterError::io(saved.error()));
    }
    if (auto rotated = rotate(dir, log); !rotated) {
      return tl::unexpected(WriterError::io(rotated.error()));
    }
    new_file = true;
  }
  auto fd = secure_open(log);
  if (!fd) return tl::unexpected(WriterError::io(fd.error()));
  if (new_file) {
    if (auto synced = file_io::sync_directory(dir); !synced) {
      return tl::unexpected(WriterError::io(synced.error()));
    }
  }
  return std::move(*fd);
}

}  // namespace

tl::expected<AuditEntry, WriterError> AuditWriter::append(
    const kestrove_core::model::action::Action& action,
    const kestrove_core::model::decision::Decision& decision,
    std::optional<std::string_view> approver,
    std::span<const kestrove_core::model::action::Action> same_call) const {
  return append_made([&](std::string_view prev) {
    return AuditEntry::now(action, decision, approver, prev, same_call);
  });
}

tl::expected<AuditEntry, WriterError> AuditWriter::append_relayed(const AuditEntry& given) const {
  return append_made([&](std::string_view prev) {
    auto when = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        kestrove_core::time::Clock::now());
    return AuditEntry::relayed(given, when, prev);
  });
}

tl::expected<AuditEntry, WriterError> AuditWriter::append_made(const MakeEntry& make) const {
  auto written = write_line(make);
  if (!written) return tl::unexpected(written.error());
  if (auto durable = make_durable(written->second); !durable) {
    return tl::unexpected(durable.error());
  }
  return std::move(written->first);
}

tl::expected<std::pair<AuditEntry, std::uint64_t>, WriterError> AuditWriter::write_line(
    const MakeEntry& make) const {
  std::lock_guard in_process(append_mutex());

  // The folder must be a real folder of this user's: a link or a folder others may write would
  // let the chain, its head and its lock be written somewhere else.
  auto folder =
      kestrove_platform::open_own_folder(dir_.string(), kestrove_platform::IfMissing::kCreate);
  if (!folder) return tl::unexpected(WriterError::io(file_io::io_error(folder.error().message)));
  if (auto narrowed = kestrove_platform::narrow_own_folder(folder->get(), dir_.string());
      !narrowed) {
    return tl::unexpected(WriterError::io(file_io::io_error(narrowed.error())));
  }
  auto lock = open_lock_file(dir_);
  if (!lock) return tl::unexpected(WriterError::io(lock.error()));
  if (auto locked = file_io::lock(lock->get(), true); !locked) {
    return tl::unexpected(WriterError::io(locked.error()));
  }

  auto prev = previous_hash(dir_);
  if (!prev) return tl::unexpected(prev.error());
  LockRecord record = read_lock_record(lock->get());
  auto placed = place(dir_, *prev, record);
  if (!placed) return tl::unexpected(placed.error());
  const std::uint64_t count = placed->count;
  // A record that counts more durable entries than the chain holds is from a chain that was
  // cleared since; it vouches for nothing.
  if (record.durable >= count) record.durable = 0;

  auto made = make(*prev);
  if (!made)
    return tl::unexpected(WriterError{WriterError::Kind::Entry, made.error().message(), {}, {}});
  auto line = entry::to_line(*made);
  if (!line)
    return tl::unexpected(WriterError{WriterError::Kind::Entry, line.error().message(), {}, {}});
  *line += '\n';

  if (placed->correction) {
    if (auto noted = record_correction(dir_, *placed->correction, AuditHead{count - 1, *prev});
        !noted) {
      return tl::unexpected(noted.error());
    }
  }
  auto fd = open_current_log(dir_, max_bytes_, line->size(), count - 1, *prev, lock->get(), record);
  if (!fd) return tl::unexpected(fd.error());
  struct stat before;
  if (::fstat(fd->get(), &before) != 0) {
    return tl::unexpected(WriterError::io(file_io::last_error()));
  }
  // The record names the new line before the line exists: a writer killed in between leaves a
  // record that names no line, which nobody takes for anything.
  const LockRecord previous = record;
  record.written = AuditHead{count, made->hash};
  if (auto saved = write_lock_record(lock->get(), record); !saved) {
    return tl::unexpected(WriterError::io(saved.error()));
  }
  if (auto done = file_io::write_all(fd->get(), *line); !done) {
    // A torn line is cut off again, so it never stays behind to stop every later append.
    if (::ftruncate(fd->get(), before.st_size) == 0) (void)file_io::sync_data(fd->get());
    (void)write_lock_record(lock->get(), previous);
    return tl::unexpected(WriterError::io(done.error()));
  }
  return std::pair<AuditEntry, std::uint64_t>{std::move(*made), count};
}

tl::expected<void, WriterError> AuditWriter::make_durable(std::uint64_t count) const {
  auto lock = open_lock_file(dir_);
  if (!lock) return tl::unexpected(WriterError::io(lock.error()));
  // One writer syncs at a time; the others wait here, and most then find their line covered.
  if (auto turn = file_io::lock_first_byte(lock->get()); !turn) {
    return tl::unexpected(WriterError::io(turn.error()));
  }
  auto hold = [&]() -> tl::expected<void, WriterError> {
    if (auto locked = file_io::lock(lock->get(), true); !locked) {
      return tl::unexpected(WriterError::io(locked.error()));
    }
    return {};
  };
  if (auto held = hold(); !held) return held;
  LockRecord record = read_lock_record(lock->get());
  if (record.durable >= count) return {};
  // Every entry past the durable count is in the current log (a rotation syncs the file it
  // moves away), so syncing it covers this line and all lines written before the sync starts.
  auto log = file_io::open_file(dir_ / kLogName, O_RDONLY | O_NOFOLLOW);
  if (!log) {
    // The log was cleared since this line was written: the line is gone with it.
    if (log.error().code == ENOENT) return {};
    return tl::unexpected(WriterError::io(log.error()));
  }
  const AuditHead covered = record.written;
  if (auto released = file_io::unlock(lock->get()); !released) {
    return tl::unexpected(WriterError::io(released.error()));
  }
  if (auto synced = file_io::sync_data(log->get()); !synced) {
    return tl::unexpected(WriterError::io(synced.error()));
  }
  if (auto held = hold(); !held) return held;
  record = read_lock_record(lock->get());
  auto head = read_head(dir_);
  if (!head) return tl::unexpected(head.error());
  if (covered.entries > record.durable && (!*head || (*head)->entries < covered.entries)) {
    if (auto stored = replace_head(dir_, covered, !*head); !stored) return stored;
  }
  record.durable = std::max(record.durable, covered.entries);
  // The head now names the log's end: nothing is in flight until the next line.
  if (record.written == covered) record.written = AuditHead{};
  if (auto saved = write_lock_record(lock->get(), record); !saved) {
    return tl::unexpected(WriterError::io(saved.error()));
  }
  return {};
}

}  // namespace kestrove_audit::writer
