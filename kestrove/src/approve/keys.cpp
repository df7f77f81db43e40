#include "approve/keys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrove_platform/unique_fd.hpp"

namespace kestrove::approve {

namespace {

using kestrove_ipc::protocol::ApprovalVerdict;

// Bytes that follow ESC within this time belong to one escape sequence.
constexpr int kSequenceGapMs = 30;

// Restores the terminal's settings when the read ends, however it ends.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// One key press: a single byte, or ESC and whatever arrives right behind it.
tl::expected<std::string, int> read_key(int fd) {
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return tl::unexpected(n == 0 ? EIO : errno);
  }
  std::string key(1, c);
  if (c != '\x1b') return key;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kSequenceGapMs) <= 0) return key;
    if (::read(fd, &c, 1) != 1) return key;
    key += c;
  }
}

}  // namespace

std::optional<ApprovalVerdict> verdict_for_key(const std::string& key) {
  if (key == "a") return ApprovalVerdict::AllowOnce;
  if (key == "s") return ApprovalVerdict::AllowSession;
  if (key == "A") return ApprovalVerdict::AlwaysAllow;
  if (key == "d" || key == "\x1b") return ApprovalVerdict::Deny;
  return std::nullopt;
}

tl::expected<ApprovalVerdict, std::string> read_verdict_key() {
  kestrove_platform::UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty) return tl::unexpected(std::string(std::strerror(errno)));
  RawMode raw(tty.get());
  for (;;) {
    auto key = read_key(tty.get());
    if (!key) return tl::unexpected(std::string(std::strerror(key.error())));
    if (auto verdict = verdict_for_key(*key)) return *verdict;
  }
}

}  // namespace kestrove::approve
