#include "KestroveBar/HarnessFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestroveBar {

namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and advances, or -1.
long nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return -1;
  long cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr long minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

bool isLineBreak(long cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool isBlank(long cp) {
  return cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000 || isLineBreak(cp);
}

// Reads from `offset` to the end of a regular file without blocking or following a link.
std::optional<std::string> readFrom(const std::string& path, off_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd, offset, SEEK_SET) == offset) {
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    if (n == 0) out = std::move(text);
  }
  ::close(fd);
  return out;
}

// A command file we may take: a regular file of ours that nobody else can write.
bool trustedFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Whether some process still holds the file open for writing. A read lease is granted only on
// a file nobody has open for writing; it is let go at once. Where leases are not to be had,
// nobody is assumed to write.
bool stillOpenForWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A writer opening the file in the moment the lease is held breaks it with a signal: one
  // whose default is to be ignored, so that it cannot end the app.
  ::fcntl(fd, F_SETSIG, SIGURG);
  bool written = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    written = errno == EAGAIN;
  }
  ::close(fd);
  return written;
}

}  // namespace

CommandLines readCommands(std::string_view text) {
  CommandLines out;
  std::size_t i = 0;
  // The first non-blank byte of the current line and the end of its last non-blank one.
  std::size_t first = std::string_view::npos, last = 0;
  bool damaged = false;
  auto flush = [&] {
    if (damaged) {
      ++out.damaged;
    } else if (first != std::string_view::npos) {
      out.commands.emplace_back(text.substr(first, last - first));
    }
    first = std::string_view::npos;
    damaged = false;
  };
  while (i < text.size()) {
    std::size_t at = i;
    long cp = nextCodePoint(text, i);
    if (cp < 0) {
      damaged = true;
      ++i;
      continue;
    }
    if (isLineBreak(cp)) {
      flush();
      continue;
    }
    if (!isBlank(cp)) {
      if (first == std::string_view::npos) first = at;
      last = i;
    }
  }
  flush();
  return out;
}

std::vector<std::string> splitCommands(std::string_view text) {
  return readCommands(text).commands;
}

CommandFileTaker::CommandFileTaker(std::string path) : path_(std::move(path)) {
  auto slash = path_.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  aside_ = dir + "." + base + ".taken";
}

CommandFileTaker::~CommandFileTaker() {
  if (asideOffset_) ::unlink(aside_.c_str());
}

CommandLines CommandFileTaker::finishAside() {
  CommandLines out;
  if (!asideOffset_) return out;
  const bool written = stillOpenForWriting(aside_);
  auto rest = readFrom(aside_, *asideOffset_);
  if (rest) out = readCommands(*rest);
  // A writer that opened the file before it was moved aside may not have written yet (a
  // script paused between its open and its write): its line would go with the removed file.
  if (written && rest) {
    *asideOffset_ += static_cast<off_t>(rest->size());
    return out;
  }
  ::unlink(aside_.c_str());
  asideOffset_.reset();
  return out;
}

CommandLines CommandFileTaker::take() {
  CommandLines out = finishAside();
  if (!trustedFile(path_)) return out;
  auto text = readFrom(path_, 0);
  if (!text) return out;
  auto seen = readCommands(*text);
  if (seen.commands.empty() && seen.damaged == 0) return out;
  if (::rename(path_.c_str(), aside_.c_str()) != 0) return out;
  // The rename moved whatever the file held at that moment, perhaps more than was read above.
  auto taken = readFrom(aside_, 0);
  if (!taken) {
    ::unlink(aside_.c_str());
    return out;
  }
  asideOffset_ = static_cast<off_t>(taken->size());
  auto lines = readCommands(*taken);
  for (auto& c : lines.commands) out.commands.push_back(std::move(c));
  out.damaged += lines.damaged;
  return out;
}

KestroveProtocol::Json statusJson(const HarnessStatus& s) {
  KestroveProtocol::Json o = KestroveProtocol::Json::object();
  o["connected"] = s.connected;
  o["paused"] = s.paused;
  o["pending"] = s.pending;
  o["feed"] = s.feed;
  o["icon"] = s.icon;
  o["title"] = s.title;
  o["starting"] = s.starting;
  o["doctorError"] = s.doctorError ? KestroveProtocol::Json(*s.doctorError) : nullptr;
  o["setupError"] = s.setupError ? KestroveProtocol::Json(*s.setupError) : nullptr;
  return o;
}

}  // namespace KestroveBar
