#include "dashboard/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/desktop_words.hpp"
#include "dashboard/command.hpp"
#include "dashboard/opener_page.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/process_table.hpp"
#include "kestrove_platform/socket_owner.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "service/desktop.hpp"
#include "share/share_links.hpp"

namespace kestrove::dashboard {
namespace {

using Fd = kestrove_platform::UniqueFd;
using SteadyClock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::generic_category().message(error); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Milliseconds left until `until`, at most `cap`; 0 when it has passed.
int millis_left(SteadyClock::time_point until, std::chrono::milliseconds cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), cap).count());
}

// Waits until `fd` is ready for `events`, by `until`.
bool wait_for(int fd, short events, SteadyClock::time_point until) {
  for (;;) {
    int wait = millis_left(until, std::chrono::hours(1));
    if (wait == 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Each write gets kWriteTimeout to make progress, so a large answer to a reader that keeps up
// is sent whole, and a reader that stops is let go.
tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, SteadyClock::now() + kWriteTimeout))
      return tl::unexpected(std::string("write timed out"));
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return tl::unexpected(errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

struct Complete {
  Fd fd;
  Request request;
};

// Complete requests on their way from the reading thread to the workers.
class RequestQueue {
 public:
  // False (and the connection is the caller's to close) when the queue is full.
  bool push(Complete& item) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= kMaxQueued) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }
  Complete pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    Complete item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Complete> items_;
};

[[noreturn]] void work(std::shared_ptr<RequestQueue> queue, Context context) {
  kestrove_platform::set_thread_name("dashboard-work");
  for (;;) {
    Complete item = queue->pop();
    try {
      answer_request(item.fd.release(), item.request, context);
    } catch (const std::exception&) {
      // Out of memory for one answer: that request goes unanswered, the next may be served.
    }
  }
}

// A connection waiting for the rest of its head.
struct Waiting {
  Fd fd;
  SteadyClock::time_point deadline;
  HeadReader head;
};

constexpr std::uint64_t kReservedDescriptors = kWorkers + kMaxQueued + 64;

// The soft descriptor limit, first raised toward the hard one as far as the waiting room needs.
std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = kMaxWaiting + kReservedDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
}

// The reading thread: accepts, reads every waiting connection's head as bytes arrive and hands
// complete requests to the workers. It never blocks on one connection.
class HeadLoop {
 public:
  HeadLoop(int listener, std::shared_ptr<RequestQueue> queue, std::size_t room)
      : listener_(listener), queue_(std::move(queue)), room_(room) {}

  [[noreturn]] void run() {
    std::vector<pollfd> polls;
    for (;;) {
      polls.clear();
      const bool listening = SteadyClock::now() >= paused_until_;
      polls.push_back({listener_, static_cast<short>(listening ? POLLIN : 0), 0});
      for (const auto& w : waiting_) polls.push_back({w.fd.get(), POLLIN, 0});
      // Deadlines follow accept order, so the first waiter's comes first.
      auto next = waiting_.empty() ? SteadyClock::now() + std::chrono::seconds(1)
                                   : waiting_.front().deadline;
      if (!listening) next = std::min(next, paused_until_);
      int n = ::poll(polls.data(), polls.size(), millis_left(next, std::chrono::seconds(1)) + 1);
      if (n < 0 && errno != EINTR) continue;
      for (std::size_t i = 1; i < polls.size(); ++i) {
        if (polls[i].revents != 0) read_some(waiting_[i - 1]);
      }
      auto now = SteadyClock::now();
      // Finished, failed or out of time: a head past its deadline is closed unanswered.
      std::erase_if(waiting_, [now](const Waiting& w) { return !w.fd || w.deadline <= now; });
      if (polls[0].revents & POLLIN) accept_all();
    }
  }

 private:
  void read_some(Waiting& w) {
    char buffer[8192];
    ssize_t got = ::recv(w.fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0) {
      w.fd.reset();
      return;
    }
    auto state = got == 0 ? w.head.finish()
                          : w.head.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (state == HeadReader::State::reading) return;
    if (state == HeadReader::State::done) {
      Complete item{std::move(w.fd), w.head.request()};
      if (!queue_->push(item)) item.fd.reset();
    }
    w.fd.reset();
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !waiting_.empty()) {
          waiting_.erase(waiting_.begin());
          continue;
        }
        // Out of descriptors with nobody to let go (they serve answers): try again shortly.
        if (errno == EMFILE || errno == ENFILE)
          paused_until_ = SteadyClock::now() + std::chrono::milliseconds(100);
        return;
      }
      if (waiting_.size() >= room_) waiting_.erase(waiting_.begin());
      waiting_.push_back({Fd(fd), SteadyClock::now() + kHeadDeadline, HeadReader()});
    }
  }

  int listener_;
  std::shared_ptr<RequestQueue> queue_;
  std::size_t room_;
  std::vector<Waiting> waiting_;  // in accept order
  SteadyClock::time_point paused_until_{};
};

[[noreturn]] void serve_forever(int listener, const Context& context) {
  auto queue = std::make_shared<RequestQueue>();
  for (std::size_t i = 0; i < kWorkers; ++i) std::thread(work, queue, context).detach();
  HeadLoop(listener, queue, waiting_room(raise_descriptor_limit())).run();
}

bool something_answers(std::uint16_t port) {
  Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  sockaddr_in address = loopback(port);
  return ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The program file's name, without the mark the system adds once the file was replaced on
// disk (an update while the dashboard runs).
std::string program_name(std::string exe) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe.substr(exe.rfind('/') + 1);
}

// The program may run from more than one copy (the app's own and the one on PATH), so a
// holder counts as this program by its file's name. Other users are kept out by the uid.
bool runs_this_program(std::uint32_t pid, const std::string& ours) {
  auto row = kestrove_platform::process_row(pid);
  return row && !row->exe.empty() && program_name(row->exe) == ours;
}

// The browser, and with it the token in the address's fragment, goes only to a listener that
// is shown to be ours: every socket listening where 127.0.0.1:`port` leads belongs to this
// user and is held by a process running this program.
bool held_by_our_dashboard(std::uint16_t port) {
  auto exe = kestrove_platform::current_exe();
  auto listeners = kestrove_platform::loopback_listeners(port);
  if (!exe || !listeners || listeners->empty()) return false;
  const std::string ours = program_name(*exe);
  for (const auto& listener : *listeners) {
    if (listener.uid != ::geteuid()) return false;
    auto holders = kestrove_platform::socket_holders(listener.inode);
    if (!holders || std::none_of(holders->begin(), holders->end(),
                                 [&](std::uint32_t pid) { return runs_this_program(pid, ours); })) {
      return false;
    }
  }
  return true;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::size_t waiting_room(std::uint64_t descriptors) {
  constexpr std::uint64_t kLeast = 16;
  if (descriptors < kReservedDescriptors + kLeast) return kLeast;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaxWaiting, descriptors - kReservedDescriptors));
}

std::string owner_address(std::uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#t=" + std::string(token);
}

std::string answer_head(std::string_view status, std::string_view content_type,
                        std::size_t length) {
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  head +=
      "Cache-Control: no-store\r\n"
      "X-Robots-Tag: noindex, nofollow, noarchive\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src "
      "'unsafe-inline'; connect-src 'self'; img-src 'self' data: blob:; base-uri 'none'; "
      "form-action 'none'\r\n"
      "Connection: close\r\n"
      "\r\n";
  return head;
}

tl::expected<void, std::string> respond(int fd, const Answer& answer) {
  std::string_view body = answer.content();
  if (auto head = write_all(fd, answer_head(answer.status, answer.content_type, body.size()));
      !head) {
    return head;
  }
  return write_all(fd, body);
}

void answer_request(int fd, const Request& request, const Context& context) {
  Fd connection(fd);
  auto answer = route(request, context);
  if (!answer) return;
  if (!respond(fd, *answer)) return;
  // Unread request bytes would make the close send a reset that can cut the answer off.
  ::shutdown(fd, SHUT_WR);
  char drain[512];
  auto until = SteadyClock::now() + std::chrono::milliseconds(200);
  while (wait_for(fd, POLLIN, until) && ::recv(fd, drain, sizeof drain, 0) > 0) {
  }
}

namespace {

bool run_opener(const std::string& address) {
  if (kestrove_platform::desktop() == kestrove_platform::Desktop::Freedesktop)
    return kestrove::service::open_with_desktop(address);
  kestrove_platform::RunOptions options;
  options.max_output = kestrove_platform::kMessageMaxOutput;
  auto run = kestrove_platform::run_capture({"open", address}, options);
  return run && run->exit_status == 0;
}

// Pages left by earlier openings, in either folder an opening may have used.
void clean_opener_folders(const std::string& home) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr) remove_old_opener_pages(opener_folder(home, runtime), kOpenerPageLife);
  remove_old_opener_pages(opener_folder(home, std::nullopt), kOpenerPageLife);
}

}  // namespace

void open_url(const std::string& home, const std::string& address) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder =
      opener_folder(home, runtime ? std::optional<std::string_view>(runtime) : std::nullopt);
  if (!open_through_page(folder, address, run_opener)) {
    print("Could not open a browser; open " + address + " yourself.\n");
  }
}

tl::expected<int, std::string> serve(const std::string& home, std::uint16_t port, bool open) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return tl::unexpected("could not open a socket: " + errno_text(errno));
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound = loopback(port);
  clean_opener_folders(home);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    int error = errno;
    if (port != 0 && something_answers(port)) {
      // Whoever listens there gets the browser and the address's fragment: only our own
      // dashboard may have them.
      if (!held_by_our_dashboard(port))
        return tl::unexpected("port " + std::to_string(port) + " is held by another program");
      // The running dashboard made the token; a second start never makes another.
      auto token = read_token(home);
      std::string address =
          token ? owner_address(port, *token) : "http://127.0.0.1:" + std::to_string(port) + "/";
      print("Tessiva Kestrove flight recorder: " + address + "\n");
      if (open) open_url(home, address);
      return 0;
    }
    return tl::unexpected("port " + std::to_string(port) + " is busy: " + errno_text(error));
  }
  // Port 0 asks the system for a free port: the address names the one it gave.
  socklen_t size = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0)
    return tl::unexpected("could not read the bound port: " + errno_text(errno));
  port = ntohs(bound.sin_port);
  auto token = prepare_token(home);
  if (!token) return tl::unexpected(token.error());
  // Listening only now: a page that connects finds the token file in place.
  if (::listen(listener.get(), 512) != 0)
    return tl::unexpected("port " + std::to_string(port) + " is busy: " + errno_text(errno));
  std::string address = owner_address(port, *token);
  print(common::for_desktop("Tessiva Kestrove flight recorder: " + address +
                            "  (this Mac only; Ctrl-C to stop)\n"));
  if (open) {
    // The page is removed once the browser has read it; serving must not wait for that.
    std::thread([home, address] {
      try {
        open_url(home, address);
      } catch (const std::exception&) {
        // Out of memory or threads: the owner can still open the printed address.
      }
    }).detach();
  }
  serve_forever(listener.get(), Context{home, port, *token, std::make_shared<Timelines>(home)});
}

int run(std::uint16_t port, bool open, bool link, bool revoke_all, bool json) {
  if (revoke_all) return revoke();
  if (link) return print_link(json);
  if (json) return print_json();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    std::fputs("error: HOME is not set\n", stderr);
    return 1;
  }
  auto served = serve(home, port, open);
  if (!served) {
    std::fprintf(stderr, "error: %s\n", served.error().c_str());
    return 1;
  }
  return *served;
}

}  // namespace kestrove::dashboard
