#include "tracker/append.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tracker/status.hpp"

namespace kestrove::tracker {

void append(std::string_view home, uid_t uid,
            const std::vector<kestrove::recorder::Observed>& records) {
  if (records.empty()) return;
  int dir = open_state_folder(home, uid);
  if (dir < 0) return;
  struct stat st {};
  bool is_new = false;
  if (::fstatat(dir, "activity.jsonl", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kActivityRotateBytes &&
        ::renameat(dir, "activity.jsonl", dir, "activity.jsonl.1") == 0)
      is_new = true;
  } else {
    is_new = errno == ENOENT;
  }
  int fd = ::openat(dir, "activity.jsonl",
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return;
  // A hard link planted in the user's folder would otherwise let root append to any file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return;
  }
  for (const auto& record : records) {
    std::string line = kestrove::recorder::to_json_line(record).value_or(std::string());
    line += '\n';
    (void)!::write(fd, line.data(), line.size());
  }
  if (is_new) {
    (void)!::fchown(fd, uid, group_of(uid));
    (void)!::fchmod(fd, 0600);
  }
  ::close(fd);
}

}  // namespace kestrove::tracker
