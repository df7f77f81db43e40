#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "kestrove_platform/process_table.hpp"
#include "kestrove_platform/socket_owner.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {
namespace {

template <typename F>
bool each_number(const std::string& folder, F&& f) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec == std::errc() && end == name.data() + name.size() && !name.empty()) f(n, name);
  }
  ::closedir(dir);
  return true;
}

}  // namespace

tl::expected<std::vector<Listener>, std::string> loopback_listeners(std::uint16_t port) {
  auto v4 = read_proc("/proc/net/tcp");
  if (!v4) return tl::unexpected("cannot read /proc/net/tcp: " + std::string(std::strerror(errno)));
  auto out = loopback_listeners_in(*v4, port);
  // A system without IPv6 has no second table.
  if (auto v6 = read_proc("/proc/net/tcp6")) {
    auto more = loopback_listeners_in(*v6, port);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

tl::expected<std::vector<std::uint32_t>, std::string> socket_holders(std::uint64_t inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::vector<std::uint32_t> holders;
  bool listed = each_number("/proc", [&](std::uint32_t pid, std::string_view) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool holds = false;
    // Processes of other users cannot be examined and are passed over.
    each_number(fds, [&](std::uint32_t, std::string_view name) {
      if (holds) return;
      char target[64];
      std::string link = fds + "/" + std::string(name);
      ssize_t n = ::readlink(link.c_str(), target, sizeof target);
      holds = n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted;
    });
    if (holds) holders.push_back(pid);
  });
  if (!listed) return tl::unexpected("cannot list /proc: " + std::string(std::strerror(errno)));
  return holders;
}

}  // namespace kestrove_platform

#endif
