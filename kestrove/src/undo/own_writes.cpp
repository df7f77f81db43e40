/*
 * Keeps a line-based file of announced writes in the store and computes the states those lines
 * carry. Adding, reading and forgetting notes all pass through with_notes, which opens and locks
 * the file, parses it, drops notes outside the time window, and rewrites the whole file when asked
 * to. fingerprint describes what a path holds now, and notes_for_copy uses it on a saved copy to
 * say what the target will hold. Both yield the same text for the same content, which is what
 * makes a later comparison possible.
 */
#include "undo/own_writes.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>

#include "kestrove_core/signed.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "undo/files.hpp"

namespace kestrove::undo {

namespace {

using kestrove_core::signed_::decode_hex;
using kestrove_core::signed_::encode_hex;

// A restore of a large tree notes every member; beyond this the oldest notes are dropped.
constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;

using Fd = kestrove_platform::UniqueFd;

// Reads from the descriptor's current position to the end in 64 KiB pieces, so it expects a
// freshly opened file. An interrupted read is tried again; any other read error gives none, never
// the hash of a part.
std::optional<std::string> file_hash(int fd) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return encode_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Returns at most the last kMaxBytes of the file. With a file 10 bytes over the limit, skip is 10,
// and the rest of the line that byte 10 falls in goes too. A file that cannot be examined or is
// empty gives an empty text.
std::string read_all(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return {};
  auto size = static_cast<std::size_t>(st.st_size);
  std::size_t skip = size > kMaxBytes ? size - kMaxBytes : 0;
  std::string text(size - skip, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(skip + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Fewer bytes than planned arrive when a read fails or the file shrank after fstat; the unread
  // zero bytes must not reach the parser.
  text.resize(got);
  // Cut at the front: the first line is a part of one.
  if (skip > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

// Opens the notes file (creating it) without following a link or blocking, takes the lock and
// hands the good notes to `change`; writes back what it returns when `write` is set.
void with_notes(const std::string& store, bool write, std::int64_t now,
                const std::function<std::vector<OwnWrite>(std::vector<OwnWrite>)>& change) {
  std::string path = store + "/" + kOwnWritesName;
  int flags = (write ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Fd fd(::open(path.c_str(), flags, 0600));
  struct stat st {};
  // O_NOFOLLOW already made a link fail at open; this turns away pipes, devices and folders as
  // well. On every early return here `change` is not called.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Waits until the lock is free. Readers share it, while a writer holds it alone from before the
  // read until after the rewrite, so two writers cannot lose each other's notes.
  if (::flock(fd.get(), write ? LOCK_EX : LOCK_SH) != 0) return;
  std::vector<OwnWrite> notes = parse_own_writes(read_all(fd.get()));
  // Both ends of the window are kept. With now at 100000, notes from 96400 to 103600 stay, and
  // those at 96399 or 103601 go.
  std::erase_if(notes, [&](const OwnWrite& n) {
    return n.unix > now + kOwnWriteSeconds || now - n.unix > kOwnWriteSeconds;
  });
  notes = change(std::move(notes));
  if (!write) return;
  std::string text;
  for (const OwnWrite& note : notes) text += own_write_line(note);
  // Notes are joined in list order, so cutting the front drops the earliest added. The search
  // starts at the first byte that could stay and cuts after the next line end: with a limit of 10,
  // a text of 25 bytes and a line end at index 17, 18 bytes go and 7 remain.
  if (text.size() > kMaxBytes) text.erase(0, text.find('\n', text.size() - kMaxBytes) + 1);
  // The file is rewritten in place, under the exclusive lock. Replacing it by rename would leave
  // waiting processes locked on the old file. A kill during the writes below can leave a last line
  // without its end, which parse_own_writes skips.
  if (::ftruncate(fd.get(), 0) != 0) return;
  std::string_view rest = text;
  for (off_t at = 0; !rest.empty();) {
    ssize_t n = ::pwrite(fd.get(), rest.data(), rest.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

// The note {1, "absent", "/p"} becomes "1 absent 2f70" and a line end. The hexadecimal form keeps
// spaces and line ends in a path from being read as separators.
std::string own_write_line(const OwnWrite& note) {
  return std::to_string(note.unix) + " " + note.state + " " + encode_hex(note.path) + "\n";
}

std::vector<OwnWrite> parse_own_writes(std::string_view text) {
  std::vector<OwnWrite> notes;
  // Only text closed by a line end counts as a line, so a tail cut off in the middle of writing is
  // never taken for a shorter path.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos;
       at = end + 1) {
    std::string_view line = text.substr(at, end - at);
    std::size_t first = line.find(' ');
    // In "1 absent 2f70" the spaces sit at 1 and 8: the time is the text before 1, the state the 6
    // bytes from 2, and the path the rest from 9.
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    OwnWrite note;
    auto [stop, ec] = std::from_chars(line.data(), line.data() + first, note.unix);
    // The number must fill the whole field; "12x" stops the conversion early and the line is
    // skipped.
    if (ec != std::errc() || stop != line.data() + first) continue;
    note.state = std::string(line.substr(first + 1, second - first - 1));
    // For links and files only the prefix is checked; a malformed rest stays in the state as it
    // is.
    bool known = note.state == "absent" || note.state == "dir" || note.state.starts_with("link:") ||
                 note.state.starts_with("file:");
    auto path = decode_hex(line.substr(second + 1));
    if (!known || !path || path->empty() || path->find('\0') != std::string::npos) continue;
    note.path = std::move(*path);
    notes.push_back(std::move(note));
  }
  return notes;
}

std::optional<std::string> fingerprint(const std::string& path) {
  auto st = files::examine(path);
  if (!st) {
    // Only a path that is surely missing is "absent". Another failure, such as a folder that may
    // not be searched, gives none, so that unreadable is not mistaken for gone.
    if (st.error().code == std::errc::no_such_file_or_directory) return "absent";
    return std::nullopt;
  }
  if (S_ISDIR(st->st_mode)) return "dir";
  if (S_ISLNK(st->st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target without saying so, so a result that fills the buffer is refused
    // as possibly incomplete. The longest target accepted is 4095 bytes.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return "link:" + encode_hex(target);
  }
  if (!S_ISREG(st->st_mode)) return std::nullopt;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // The path can change between the examination and the open, so the opened file is checked again.
  // O_NONBLOCK keeps the open from hanging if a pipe has taken its place.
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return std::nullopt;
  }
  auto hash = file_hash(fd.get());
  if (!hash) return std::nullopt;
  return "file:" + *hash;
}

std::vector<OwnWrite> notes_for_copy(const std::string& copy, const std::string& target,
                                     std::int64_t now) {
  std::vector<OwnWrite> notes;
  // Walks the copy and the target names in step: states are read from `from`, paths noted as `to`.
  // A link has a "link:" state and so is not descended into. A member without a fingerprint is
  // left out along with everything below it.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& from,
                                                                         const std::string& to) {
    auto state = fingerprint(from);
    if (!state) return;
    notes.push_back({now, *state, to});
    if (*state != "dir") return;
    for (const std::string& name : files::member_names(from)) {
      walk(from + "/" + name, to + "/" + name);
    }
  };
  walk(copy, target);
  return notes;
}

void note_own_writes(const std::string& store, const std::vector<OwnWrite>& notes,
                     std::int64_t now) {
  // Returning early avoids creating or rewriting the file for nothing.
  if (notes.empty()) return;
  with_notes(store, true, now, [&](std::vector<OwnWrite> kept) {
    // New notes go last, since the size limit in with_notes cuts from the front.
    kept.insert(kept.end(), notes.begin(), notes.end());
    return kept;
  });
}

// The callback carries the notes out through `out`; what it returns is ignored because nothing is
// written. If the file cannot be opened or locked, the callback never runs and the result is
// empty.
std::vector<OwnWrite> read_own_writes(const std::string& store, std::int64_t now) {
  std::vector<OwnWrite> out;
  with_notes(store, false, now, [&](std::vector<OwnWrite> kept) {
    out = std::move(kept);
    return std::vector<OwnWrite>{};
  });
  return out;
}

void forget_own_writes(const std::string& store, const std::vector<OwnWrite>& used,
                       std::int64_t now) {
  if (used.empty()) return;
  with_notes(store, true, now, [&](std::vector<OwnWrite> kept) {
    // A note goes only when time, state and path all match, so `used` must hold notes exactly as
    // read_own_writes gave them. A later note for the same path with another time stays.
    std::erase_if(kept, [&](const OwnWrite& n) {
      return std::find(used.begin(), used.end(), n) != used.end();
    });
    return kept;
  });
}

}  // namespace kestrove::undo
