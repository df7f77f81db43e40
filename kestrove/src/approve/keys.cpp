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

tl::expected<char, int> read_byte(int fd) {
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return tl::unexpected(n == 0 ? EIO : errno);
  }
}

// Whether another byte follows at once (it then belongs to the same key press).
bool byte_follows(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kSequenceGapMs) > 0 && (p.revents & POLLIN);
}

// One key press: a single byte, or ESC with the escape sequence that follows it at once
// ("ESC [ parameters final-byte", "ESC O x", or ESC and one byte for an Alt chord).
tl::expected<std::string, int> read_key(int fd) {
  auto first = read_byte(fd);
  if (!first) return tl::unexpected(first.error());
  std::string key(1, *first);
  if (*first != '\x1b' || !byte_follows(fd)) return key;
  auto second = read_byte(fd);
  if (!second) return key;
  key += *second;
  if (*second == 'O') {
    if (auto third = read_byte(fd)) key += *third;
  } else if (*second == '[') {
    for (;;) {
      auto next = read_byte(fd);
      if (!next) break;
      key += *next;
      if (*next >= 0x40 && *next <= 0x7E) break;
    }
  }
  return key;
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
  return read_verdict_key_from(tty.get());
}

tl::expected<ApprovalVerdict, std::string> read_verdict_key_from(int fd) {
  RawMode raw(fd);
  for (;;) {
    auto key = read_key(fd);
    if (!key) return tl::unexpected(std::string(std::strerror(key.error())));
    if (auto verdict = verdict_for_key(*key)) return *verdict;
  }
}

}  // namespace kestrove::approve
