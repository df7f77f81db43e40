// The engine's real surroundings. The tracker runs as root but reads files from places the user
// (and so any agent) can write: those reads never follow a link, never wait on a pipe and never
// take more than a small bounded amount.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ml/hash.hpp"
#include "recorder/processes.hpp"
#include "tracker/engine.hpp"
#include "tracker/small_file.hpp"

namespace kestrove::tracker {

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= limit) {
    std::string text;
    char buf[8192];
    bool ok = true;
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > limit) {  // grew while being read
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(text);
  }
  ::close(fd);
  return out;
}

Env system_env(const std::string& home, SelfInfo self) {
  Env env;
  env.mono_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  env.unix_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.read_file = [](const std::string& path) { return read_small_file(path, kSmallFileLimit); };
  env.bundle_id = [](const std::string& bundle) -> std::optional<std::string> {
    auto text = read_small_file(bundle + "/Contents/Info.plist", kSmallFileLimit);
    if (!text) return std::nullopt;
    return kestrove::recorder::bundle_id_in(*text);
  };
  env.exists = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  };
  env.file_id =
      [](const std::string& path) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
  };
  // Hashing a program is slow: a digest is kept while the file keeps its identity, size and
  // time of change, and taken again when any of them differs.
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t mtime_ns;
    bool operator==(const Stamp&) const = default;
  };
  auto stamp_of = [](const std::string& path) -> std::optional<Stamp> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  };
  auto digests = std::make_shared<std::map<std::string, std::pair<Stamp, std::string>>>();
  env.file_sha256 = [digests, stamp_of](const std::string& path) -> std::optional<std::string> {
    auto before = stamp_of(path);
    if (!before) return std::nullopt;
    if (auto it = digests->find(path); it != digests->end() && it->second.first == *before)
      return it->second.second;
    auto digest = kestrove_ml::hash::sha256_file(path);
    if (!digest) return std::nullopt;
    if (stamp_of(path) != before) return std::nullopt;  // changed while being read
    if (digests->size() >= 256) digests->clear();
    (*digests)[path] = {*before, *digest};
    return *digest;
  };
  env.catalog = [home] { return kestrove_core::protect::full_catalog(home); };
  if (const char* file = std::getenv("KESTROVE_TRACKER_DEBUG")) {
    std::string path = file;
    // Created for the owner only and never through a link: as root this file would otherwise
    // be a way to write anywhere, and its lines name the user's programs.
    env.debug_write = [path](std::string_view line) {
      int fd = ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0) return;
      std::string text(line);
      text += '\n';
      [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
      ::close(fd);
    };
    if (const char* only = std::getenv("KESTROVE_TRACKER_DEBUG_ONLY")) {
      std::string_view o = only;
      if (kestrove_core::text::is_utf8(o)) env.debug_only = std::string(o);
    }
  }
  env.self = std::move(self);
  return env;
}

}  // namespace kestrove::tracker
