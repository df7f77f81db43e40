#include "kestrove_audit/writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "kestrove_core/json/canonical.hpp"
#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/text/utf8.hpp"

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
  auto fd = file_io::open_file(folder / kLockName, O_RDWR | O_CREAT);
  if (!fd) return fd;
  if (::fchmod(fd->get(), 0600) != 0) return tl::unexpected(file_io::last_error());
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
    auto fd = file_io::open_file(*it, O_RDONLY);
    if (!fd) return tl::unexpected(WriterError::io(fd.error()));
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return tl::unexpected(WriterError::io(file_io::last_error()));
    if (st.st_size == 0) continue;
    auto line = last_line(fd->get(), st.st_size);
    if (!line) return tl::unexpected(WriterError::io(line.error()));
    if (!*line) continue;
    if (!kestrove_core::text::is_utf8(**line)) {
      return tl::unexpected(
          WriterError::io(file_io::io_error("stream did not contain valid UTF-8")));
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

// Syncs both files at once, the first on a second thread, so that the two waits for the disk
// overlap instead of following each other. The thread gets a small stack and does nothing but
// the sync (no allocation, so no malloc arena of its own); when it cannot be started, the files
// are synced one after the other.
struct SyncJob {
  int fd = -1;
  int error = 0;
};

void* sync_job(void* arg) {
  auto* job = static_cast<SyncJob*>(arg);
  job->error = ::fdatasync(job->fd) == 0 ? 0 : errno;
  return nullptr;
}

std::pair<tl::expected<void, IoError>, tl::expected<void, IoError>> sync_both(int first,
                                                                              int second) {
#ifdef __linux__
  // Starts both files' write-back (and with it, on ext4, their block allocation) before either
  // sync, so that one journal commit can carry both. Only a hint: the syncs below report errors.
  (void)::sync_file_range(first, 0, 0, SYNC_FILE_RANGE_WRITE);
  (void)::sync_file_range(second, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  SyncJob job{first, 0};
  pthread_attr_t attr;
  bool started = false;
  if (::pthread_attr_init(&attr) == 0) {
    ::pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    started = ::pthread_create(&thread, &attr, sync_job, &job) == 0;
    ::pthread_attr_destroy(&attr);
    if (started) {
      auto second_synced = file_io::sync_data(second);
      ::pthread_join(thread, nullptr);
      tl::expected<void, IoError> first_synced;
      if (job.error != 0) {
        first_synced =
            tl::unexpected(IoError{job.error, std::system_category().message(job.error)});
      }
      return {std::move(first_synced), std::move(second_synced)};
    }
  }
  auto first_synced = file_io::sync_data(first);
  return {std::move(first_synced), file_io::sync_data(second)};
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

// Renames the synced temporary head over the real one and makes the rename durable.
tl::expected<void, WriterError> finish_head(const fs::path& folder, PendingHead pending) {
  pending.fd = Fd();
  if (::rename(pending.temp.c_str(), (folder / kHeadName).c_str()) != 0) {
    return tl::unexpected(WriterError::io(file_io::last_error()));
  }
  if (auto synced = file_io::sync_directory(folder); !synced) {
    return tl::unexpected(WriterError::io(synced.error()));
  }
  return {};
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
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    auto error = file_io::last_error();
    if (error.code == ENOENT) return std::vector<fs::path>{};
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
  if (::stat(current.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(current));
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
  if (auto done = file_io::sync_data(pending->fd.get()); !done) {
    return tl::unexpected(WriterError::io(done.error()));
  }
  return finish_head(folder, std::move(*pending));
}

tl::expected<Fd, IoError> secure_open(const fs::path& path) {
  auto fd = file_io::open_file(path, O_RDWR | O_APPEND | O_CREAT);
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

tl::expected<AuditEntry, WriterError> AuditWriter::append(
    const kestrove_core::model::action::Action& action,
    const kestrove_core::model::decision::Decision& decision,
    std::optional<std::string_view> approver) const {
  std::lock_guard in_process(append_mutex());

  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return tl::unexpected(WriterError::io(file_io::IoError{ec.value(), ec.message()}));
  if (::chmod(dir_.c_str(), 0700) != 0) {
    return tl::unexpected(WriterError::io(file_io::last_error()));
  }
  auto lock = open_lock_file(dir_);
  if (!lock) return tl::unexpected(WriterError::io(lock.error()));
  if (auto locked = file_io::lock(lock->get(), true); !locked) {
    return tl::unexpected(WriterError::io(locked.error()));
  }

  auto prev = previous_hash(dir_);
  if (!prev) return tl::unexpected(prev.error());
  auto head = read_head(dir_);
  if (!head) return tl::unexpected(head.error());
  std::uint64_t count = 1;
  if (!*head) {
    if (*prev != entry::kZeroHash) {
      return tl::unexpected(WriterError{WriterError::Kind::MissingHead, {}, {}, {}});
    }
  } else {
    if ((*head)->hash != *prev) {
      return tl::unexpected(WriterError{WriterError::Kind::HeadMismatch, {}, (*head)->hash, *prev});
    }
    count = (*head)->entries + 1;
  }

  auto made = AuditEntry::now(action, decision, approver, *prev);
  if (!made)
    return tl::unexpected(WriterError{WriterError::Kind::Entry, made.error().message(), {}, {}});
  auto line = entry::to_line(*made);
  if (!line)
    return tl::unexpected(WriterError{WriterError::Kind::Entry, line.error().message(), {}, {}});
  *line += '\n';

  fs::path log = dir_ / kLogName;
  struct stat st;
  bool new_file = false;
  if (::stat(log.c_str(), &st) != 0) {
    auto error = file_io::last_error();
    if (error.code != ENOENT) return tl::unexpected(WriterError::io(error));
    new_file = true;
  } else if (st.st_size != 0 && std::uint64_t(st.st_size) + line->size() > max_bytes_) {
    if (auto rotated = rotate(dir_, log); !rotated) {
      return tl::unexpected(WriterError::io(rotated.error()));
    }
    new_file = true;
  }
  // The line and the new head are both written first and then synced together; only when both
  // are on disk is the head renamed into place (and the rename synced). So the head never names
  // a line that is not durable, and an append costs two waits for the disk instead of three.
  auto fd = secure_open(log);
  if (!fd) return tl::unexpected(WriterError::io(fd.error()));
  struct stat before;
  if (::fstat(fd->get(), &before) != 0) {
    return tl::unexpected(WriterError::io(file_io::last_error()));
  }
  // A failed write or sync of the line is cut off again, so a torn line never stays behind to
  // stop every later append.
  auto cut_line = [&] {
    if (::ftruncate(fd->get(), before.st_size) == 0) (void)file_io::sync_data(fd->get());
  };
  if (auto written = file_io::write_all(fd->get(), *line); !written) {
    cut_line();
    return tl::unexpected(WriterError::io(written.error()));
  }
  auto pending = start_head(dir_, AuditHead{count, made->hash});
  if (!pending) {
    // As when the head cannot be replaced: the line stays, durable, and the head mismatch
    // stops later appends until it is repaired by hand.
    (void)file_io::sync_data(fd->get());
    return tl::unexpected(pending.error());
  }
  auto [line_synced, head_synced] = sync_both(fd->get(), pending->fd.get());
  if (!line_synced) {
    cut_line();
    pending->fd = Fd();
    ::unlink(pending->temp.c_str());
    return tl::unexpected(WriterError::io(line_synced.error()));
  }
  if (!head_synced) return tl::unexpected(WriterError::io(head_synced.error()));
  // A new log file's name (and the rotation's rename) must be on disk before the head says
  // the line exists.
  if (new_file) {
    if (auto synced = file_io::sync_directory(dir_); !synced) {
      return tl::unexpected(WriterError::io(synced.error()));
    }
  }
  if (auto stored = finish_head(dir_, std::move(*pending)); !stored) {
    return tl::unexpected(stored.error());
  }
  return std::move(*made);
}

}  // namespace kestrove_audit::writer
