/*
 * Reads the audit log back as entries, under the shared lock that writers' files are guarded by.
 * Full reads and time-filtered reads go through walk_entries, which takes the files and lines in
 * chain order and hands parsed entries to a visitor; the newest-entries read goes backwards from
 * the end so that it can stop early. Callers choose whether a damaged line fails the read or is
 * counted and passed over. Failures from files, JSON, timestamps and the since text all end up as
 * a ReadError, whose kind decides which of its fields are filled in.
 */
#include "kestrove_audit/reader.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "kestrove_audit/writer.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_audit::reader {

namespace fs = std::filesystem;
using entry::AuditEntry;
using kestrove_core::time::TimePoint;

namespace {

ReadError io_error(const fs::path& file, const file_io::IoError& error) {
  ReadError e;
  e.kind = ReadError::Kind::Io;
  e.file = file;
  e.source = error.message;
  return e;
}

ReadError invalid_since(std::string_view text) {
  ReadError e;
  e.kind = ReadError::Kind::InvalidSince;
  e.value = std::string(text);
  return e;
}

// Instants that the nanosecond clock type can hold; parsing a year outside them would wrap.
bool representable_year(std::string_view text) {
  int year = 0;
  // The min keeps from_chars inside the view when the text is shorter than four characters.
  auto [end, ec] = std::from_chars(text.data(), text.data() + std::min<std::size_t>(4, text.size()), year);
  // For "30m" the parse stops after two digits, so the text passes here and is judged by the
  // parser.
  if (ec != std::errc() || end != text.data() + 4) return true;  // not a time: the parser says so
  // Both bounds are exclusive: 1679 to 2261 pass. 2262 is refused whole because the clock runs out
  // during that year.
  return year > 1678 && year < 2262;
}

// Used for the since text and for entry times alike, so both sides of the cut-off comparison obey
// the same year range.
tl::expected<TimePoint, std::string> parse_time(std::string_view text) {
  if (!representable_year(text)) return tl::unexpected(std::string("year out of range"));
  return kestrove_core::time::parse(text);
}

// A line as an entry; text that is not UTF-8 is refused before the JSON reader sees it.
tl::expected<AuditEntry, std::string> entry_of(std::string_view text) {
  if (!kestrove_core::text::is_utf8(text))
    return tl::unexpected(std::string("the line is not valid UTF-8"));
  // The parser's error is flattened to text here because ReadError carries its cause as a plain
  // string.
  return entry::from_line(text).map_error([](const auto& e) { return e.to_string(); });
}

}  // namespace

// Quotes text for a one-line message, so that line breaks and control bytes in it show as escapes.
// The loop variable is unsigned: as a signed char, a UTF-8 byte such as 0xc3 would be negative,
// count as below 0x20 and be escaped instead of copied.
std::string escape_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string ReadError::message() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("{}: audit log I/O failed: {}", file_io::display(file), source);
    case Kind::InvalidJson:
      return fmt::format("{}: line {}: invalid audit JSON: {}", file_io::display(file), line, source);
    case Kind::InvalidSince:
      return fmt::format(
          "invalid --since value {}; use RFC3339 or a duration such as 30m, 24h, or 7d",
          escape_quoted(value));
    case Kind::InvalidTimestamp:
      return fmt::format("{}: line {}: invalid RFC3339 audit timestamp {}", file_io::display(file),
                         line, escape_quoted(value));
  }
  // Reached only if kind holds a value outside the four cases; the switch has no default, which
  // lets a compiler warn when a kind is added without a message.
  return source;
}

// The caller must keep the returned descriptor for as long as it reads. An error names the lock
// file and not the folder.
tl::expected<std::optional<file_io::Fd>, ReadError> lock_folder(const fs::path& folder) {
  auto lock = writer::shared_lock(folder);
  if (!lock) return tl::unexpected(io_error(folder / writer::kLockName, lock.error()));
  return std::move(*lock);
}

// Takes no lock itself: the callers below hold one around the whole walk, so the list of files and
// their contents belong together. The visitor returns false to end the walk early, which still
// counts as success, so a visitor that stops because of an error has to record that error on its
// own side.
tl::expected<Walk, ReadError> walk_entries(const fs::path& folder, const EntryVisitor& on_entry,
                                           Damaged damaged, const LineShortcut& shortcut) {
  auto files = writer::ordered_log_files(folder);
  if (!files) return tl::unexpected(io_error(folder, files.error()));
  // The file count is the number listed, even if the visitor stops before the last one.
  Walk walk{files->size(), 0};
  for (const auto& file : *files) {
    // O_NOFOLLOW makes the open fail if the log's name is a symbolic link.
    auto fd = file_io::open_file(file, O_RDONLY | O_NOFOLLOW);
    if (!fd) return tl::unexpected(io_error(file, fd.error()));
    std::optional<ReadError> failed;
    bool stopped = false;
    auto read = file_io::for_each_line(fd->get(), [&](std::string_view text, std::uint64_t number) {
      // The shortcut sees the raw line first. When it returns true the line is neither parsed,
      // visited nor counted as skipped, so damage in it goes unreported.
      if (shortcut && shortcut(text, file, number)) return true;
      auto parsed = entry_of(text);
      if (!parsed) {
        if (damaged == Damaged::Skip) {
          ++walk.skipped;
          return true;
        }
        ReadError e;
        e.kind = ReadError::Kind::InvalidJson;
        e.file = file;
        e.line = number;
        e.source = std::move(parsed.error());
        // The line callback can only say go on or stop, so the error is parked here and returned
        // once the line reader has come back.
        failed = std::move(e);
        return false;
      }
      if (!on_entry(std::move(*parsed), file, number)) {
        stopped = true;
        return false;
      }
      return true;
    });
    if (!read) return tl::unexpected(io_error(file, read.error()));
    if (failed) return tl::unexpected(std::move(*failed));
    // Ending the line loop ends one file; this break keeps the later files from being visited too.
    if (stopped) break;
  }
  return walk;
}

namespace {

// The lock is a local, so it lasts until the result is complete. With Damaged::Fail the skipped
// count stays 0, since the first bad line ends the read.
tl::expected<Readable, ReadError> collect(const fs::path& folder, Damaged damaged) {
  auto lock = lock_folder(folder);
  if (!lock) return tl::unexpected(lock.error());
  Readable out;
  auto walked = walk_entries(
      folder,
      [&](AuditEntry&& e, const fs::path&, std::uint64_t) {
        out.entries.push_back(std::move(e));
        return true;
      },
      damaged);
  if (!walked) return tl::unexpected(walked.error());
  out.skipped = walked->skipped;
  return out;
}

}  // namespace

tl::expected<std::vector<AuditEntry>, ReadError> read_entries(const fs::path& folder) {
  return collect(folder, Damaged::Fail).map([](Readable&& r) { return std::move(r.entries); });
}

tl::expected<Readable, ReadError> read_readable_entries(const fs::path& folder) {
  return collect(folder, Damaged::Skip);
}

// Walks files and lines from the newest end, collecting at most limit entries, then returns them
// oldest first. The skipped count covers only damaged lines met before the limit was reached, not
// the whole log.
tl::expected<Newest, ReadError> read_newest_entries(const fs::path& folder, std::size_t limit) {
  auto lock = lock_folder(folder);
  if (!lock) return tl::unexpected(lock.error());
  auto files = writer::ordered_log_files(folder);
  if (!files) return tl::unexpected(io_error(folder, files.error()));
  Newest out;
  // With a limit of 0 no log is opened, but the lock and the listing can still fail.
  bool done = limit == 0;
  for (auto file = files->rbegin(); file != files->rend() && !done; ++file) {
    // The current log holds the newest entries: without it nothing can be shown truly. An
    // older file that fails costs only what it holds.
    const bool current = file->filename() == writer::kLogName;
    auto fd = file_io::open_file(*file, O_RDONLY | O_NOFOLLOW);
    // Open and read failures both land in this one result, so the choice between failing and
    // noting the file is made once, below.
    tl::expected<void, file_io::IoError> read;
    if (fd) {
      read = file_io::for_each_line_backwards(fd->get(), [&](std::string_view text) {
        auto parsed = entry_of(text);
        if (!parsed) {
          ++out.skipped;
          return true;
        }
        out.entries.push_back(std::move(*parsed));
        // Tested right after the push, so reading stops on the entry that fills the limit and
        // older damaged lines are not counted.
        done = out.entries.size() >= limit;
        return !done;
      });
    } else {
      read = tl::unexpected(fd.error());
    }
    if (read) continue;
    if (current) return tl::unexpected(io_error(*file, read.error()));
    // Entries already taken from this file before it failed stay in the result.
    out.unread.push_back(*file);
  }
  // Entries were gathered newest first; callers get chain order.
  std::reverse(out.entries.begin(), out.entries.end());
  return out;
}

// Accepts an absolute time or a whole number with one unit letter, counted back from now. At noon,
// "30m" gives 11:30. The absolute form is tried first, and its failure is not reported, because
// the text may still be a duration.
tl::expected<TimePoint, ReadError> parse_since(std::string_view text, TimePoint now) {
  if (auto absolute = parse_time(text)) return *absolute;
  // Two characters are the least a duration can have; this also makes text.back() and
  // number.front() below valid.
  if (text.size() < 2) return tl::unexpected(invalid_since(text));
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 604800; break;
    default: return tl::unexpected(invalid_since(text));
  }
  std::string_view number = text.substr(0, text.size() - 1);
  bool negative = false;
  // One sign is taken off by hand because from_chars does not accept a plus.
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A text such as "+m" leaves nothing after the sign, and the empty test must come before
  // front(). The minus test refuses "+-5m", which from_chars would read as -5. The end test
  // refuses "5 m", where parsing stops at the space.
  if (number.empty() || number.front() == '-' || ec != std::errc() ||
      end != number.data() + number.size()) {
    return tl::unexpected(invalid_since(text));
  }
  // "-0s" means now and passes; other negative spans would put the cut-off in the future.
  if (negative && value != 0) return tl::unexpected(invalid_since(text));
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(value, unit, &seconds)) return tl::unexpected(invalid_since(text));
  // The cut-off must stay inside the clock's range (about 1678 to 2262).
  using std::chrono::nanoseconds;
  std::int64_t now_ns = now.time_since_epoch().count();
  std::int64_t span_ns = 0;
  std::int64_t cutoff_ns = 0;
  // "999999999999w" fits in 64 bits as seconds, about 6 * 10^17, but overflows once turned into
  // nanoseconds.
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &span_ns) ||
      __builtin_sub_overflow(now_ns, span_ns, &cutoff_ns)) {
    return tl::unexpected(invalid_since(text));
  }
  return TimePoint(nanoseconds(cutoff_ns));
}

// The since text is parsed before the lock is taken, so a bad value is reported without touching
// the folder.
tl::expected<std::vector<AuditEntry>, ReadError> read_entries_since(const fs::path& folder,
                                                                    std::string_view since,
                                                                    TimePoint now) {
  auto cutoff = parse_since(since, now);
  if (!cutoff) return tl::unexpected(cutoff.error());
  auto lock = lock_folder(folder);
  if (!lock) return tl::unexpected(lock.error());
  std::vector<AuditEntry> entries;
  std::optional<ReadError> failed;
  auto walked = walk_entries(folder, [&](AuditEntry&& e, const fs::path& file, std::uint64_t line) {
    auto when = parse_time(e.ts);
    if (!when) {
      ReadError error;
      error.kind = ReadError::Kind::InvalidTimestamp;
      error.file = file;
      error.line = line;
      error.value = e.ts;
      failed = std::move(error);
      // Stopping this way leaves walked successful, which is why failed is checked separately
      // after it.
      return false;
    }
    // The cut-off is inclusive. Entries before it do not end the walk, as times need not rise
    // along the chain.
    if (*when >= *cutoff) entries.push_back(std::move(e));
    return true;
  });
  if (!walked) return tl::unexpected(walked.error());
  if (failed) return tl::unexpected(std::move(*failed));
  return entries;
}

tl::expected<std::vector<AuditEntry>, ReadError> read_entries_since_now(const fs::path& folder,
                                                                        std::string_view since) {
  // The cast gives the nanosecond time point that the reader works in, whatever tick the clock
  // has.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      kestrove_core::time::Clock::now());
  return read_entries_since(folder, since, now);
}

}  // namespace kestrove_audit::reader
