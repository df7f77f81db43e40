#include "tracker/status.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "recorder/folders.hpp"

namespace kestrove::tracker {
namespace {

std::int64_t now_unix() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

// Closes the descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder `name` inside `parent`, made (mode 0700, given to `uid`) when missing. A symbolic
// link or anything but a folder there gives -1.
int open_folder(int parent, const char* name, uid_t uid, gid_t gid) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
  fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Only a folder we just made changes hands; a folder the user already had keeps its owner.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid != uid) (void)!::fchown(fd, uid, gid);
  return fd;
}

}  // namespace

int open_state_folder(std::string_view home, uid_t uid) {
  gid_t gid = group_of(uid);
  int home_fd = ::open(std::string(home).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_fd < 0) return -1;
  Fd folder(home_fd);
  for (const char* name : {".local", "state", "tessiva"}) {
    int next = open_folder(folder.fd, name, uid, gid);
    if (next < 0) return -1;
    ::close(folder.fd);
    folder.fd = next;
  }
  // The state folder itself is checked as every own folder is: the user's (or root's) and
  // writable by nobody else, so no other user can have planted it for root to write into.
  namespace platform = kestrove_platform;
  const std::string shown = kestrove::recorder::state_folder(std::string(home));
  auto state =
      platform::open_own_subfolder(folder.fd, "kestrove", shown, platform::IfMissing::kNone, uid);
  if (!state) return -1;
  if (!state->valid()) {
    state = platform::open_own_subfolder(folder.fd, "kestrove", shown, platform::IfMissing::kCreate,
                                         uid);
    if (!state || !state->valid()) return -1;
    // Only a folder we just made changes hands; a folder the user already had keeps its owner.
    struct stat st {};
    if (::fstat(state->get(), &st) == 0 && st.st_uid != uid)
      (void)!::fchown(state->get(), uid, gid);
  }
  return state->release();
}

namespace {

// The state folder under `home` for reading as its user: every folder from `home` down opened
// without following a link, nothing made. -1 when it cannot be reached.
int reach_state_folder(std::string_view home) {
  int home_fd = ::open(std::string(home).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_fd < 0) return -1;
  Fd folder(home_fd);
  for (const char* name : {".local", "state", "tessiva", "kestrove"}) {
    int next = ::openat(folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    ::close(folder.fd);
    folder.fd = next;
  }
  return std::exchange(folder.fd, -1);
}

// The file `name` of the state folder, never through a link; none when it cannot be read.
std::optional<std::string> read_state_file(std::string_view home, const char* name,
                                           std::size_t max_bytes) {
  int state = reach_state_folder(home);
  if (state < 0) return std::nullopt;
  Fd folder(state);
  auto text = kestrove_platform::read_file_at(folder.fd, name, max_bytes);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace

bool remove_status(std::string_view home) {
  int state = reach_state_folder(home);
  if (state < 0) return errno == ENOENT;
  Fd folder(state);
  return ::unlinkat(folder.fd, "tracker.json", 0) == 0 || errno == ENOENT;
}

std::string status_path(std::string_view home) {
  return kestrove::recorder::state_folder(std::string(home)) + "/tracker.json";
}

std::string status_json(const Status& status) {
  kestrove_core::json::Json out = kestrove_core::json::Json::object();
  out["state"] = status.state;
  out["detail"] = status.detail;
  out["unix"] = status.unix;
  return kestrove_core::json::to_compact(out);
}

std::optional<Status> parse_status(std::string_view text) {
  // The strict reader refuses repeated keys.
  auto value = kestrove_core::json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto state = value->find("state");
  auto detail = value->find("detail");
  auto unix = value->find("unix");
  if (state == value->end() || !state->is_string()) return std::nullopt;
  if (detail == value->end() || !detail->is_string()) return std::nullopt;
  if (unix == value->end() || !unix->is_number_integer()) return std::nullopt;
  if (unix->is_number_unsigned() &&
      unix->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return Status{state->get<std::string>(), detail->get<std::string>(), unix->get<std::int64_t>()};
}

std::optional<Status> read_status(std::string_view home) {
  auto text = read_state_file(home, "tracker.json", kestrove_core::paths::kSettingsMaxBytes);
  if (!text || !kestrove_core::text::is_utf8(*text)) return std::nullopt;
  return parse_status(*text);
}

gid_t group_of(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_gid;
  }
  return 20;
}

void give_to(const std::string& path, uid_t uid) {
  // Opened without following a final link, so a link put there changes nothing it points to.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  Fd guard(fd);
  (void)!::fchown(fd, uid, group_of(uid));
  (void)!::fchmod(fd, 0600);
}

void write_status(std::string_view home, uid_t uid, std::string_view state,
                  std::string_view detail) {
  std::string text = status_json(Status{std::string(state), std::string(detail), now_unix()});
  gid_t gid = group_of(uid);
  int state_fd = open_state_folder(home, uid);
  if (state_fd < 0) return;
  Fd folder(state_fd);
  // Not truncated on open: a hard link to some other file must not be emptied before it is
  // recognised.
  int fd = ::openat(folder.fd, "tracker.json",
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
  if (::ftruncate(fd, 0) != 0) return;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  (void)!::fchown(fd, uid, gid);
  (void)!::fchmod(fd, 0600);
}

bool is_running(std::string_view home, std::int64_t now) {
  auto status = read_status(home);
  if (!status || status->state != "running") return false;
  // Wrapping arithmetic: a stamp from the future is a negative age and counts as fresh.
  auto age = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) -
                                       static_cast<std::uint64_t>(status->unix));
  return age < 120;
}

bool is_running(std::string_view home) { return is_running(home, now_unix()); }

std::vector<kestrove::recorder::Observed> read_activity(std::string_view home, std::size_t n) {
  std::vector<kestrove::recorder::Observed> out;
  auto text = read_state_file(home, "activity.jsonl", std::numeric_limits<std::size_t>::max());
  if (!text) return out;
  // Only the newest `n` are wanted, so the lines are read from the end: a full log is tens of
  // megabytes, and its callers look again every few seconds.
  std::string_view rest = *text;
  while (out.size() < n && !rest.empty()) {
    std::string_view body = rest;
    if (body.back() == '\n') body.remove_suffix(1);  // the line feed that ends the last line
    std::size_t cut = body.rfind('\n');
    std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    std::string_view line = body.substr(start);
    rest = body.substr(0, start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A damaged line costs that line only.
    if (!kestrove_core::text::is_utf8(line)) continue;
    if (auto record = kestrove::recorder::parse_line(line)) out.push_back(std::move(*record));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kestrove::tracker
