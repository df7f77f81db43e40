#pragma once
// Test support: a stand-in for another process of the same user racing an installation. It
// watches a folder tree through inotify (each new subfolder as it appears, and what is already
// in it) and calls `act` for every file named `name` the moment it is created, written, moved
// in, read or closed. Linux only.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace kestrove_platform::testing {

class FileRacer {
 public:
  // `act(path, mask)`: the file's path and the inotify event (0 when found by a scan).
  using Act = std::function<void(const std::string&, std::uint32_t)>;

  FileRacer(const std::string& root, std::string name, Act act)
      : name_(std::move(name)), act_(std::move(act)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    watch_tree(root);
    thread_ = std::thread([this] { run(); });
  }
  ~FileRacer() {
    if (thread_.joinable()) {
      char b = 0;
      (void)!::write(stop_[1], &b, 1);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    for (int f : stop_) {
      if (f >= 0) ::close(f);
    }
  }
  FileRacer(const FileRacer&) = delete;
  FileRacer& operator=(const FileRacer&) = delete;

  bool ok() const { return thread_.joinable(); }
  // How often `act` was called.
  int acted() const { return acted_.load(); }

 private:
  static constexpr std::uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                         IN_MOVED_TO | IN_ACCESS | IN_MODIFY;

  void watch_tree(const std::string& folder) {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) return;
    folders_[wd] = folder;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        watch_tree(it->path().string());
      } else if (it->path().filename() == name_) {
        call(it->path().string(), 0);
      }
    }
  }

  void call(const std::string& path, std::uint32_t mask) {
    ++acted_;
    act_(path, mask);
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        auto folder = folders_.find(e->wd);
        if (folder == folders_.end()) continue;
        const std::string entry = e->len > 0 ? std::string(e->name) : std::string();
        const std::string path = entry.empty() ? folder->second : folder->second + "/" + entry;
        if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
          watch_tree(path);
        } else if (!(e->mask & IN_ISDIR) && entry == name_) {
          call(path, e->mask);
        }
      }
    }
  }

  std::string name_;
  Act act_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::map<int, std::string> folders_;
  std::atomic<int> acted_{0};
  std::thread thread_;
};

}  // namespace kestrove_platform::testing
