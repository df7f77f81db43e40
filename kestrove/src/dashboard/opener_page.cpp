#include "dashboard/opener_page.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "kestrove_core/signed.hpp"
#include "kestrove_platform/private_dir.hpp"
#include "kestrove_platform/read_watch.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "recorder/folders.hpp"
#include "share/share_links.hpp"

namespace kestrove::dashboard {
namespace {

using Fd = kestrove_platform::UniqueFd;

constexpr std::string_view kPrefix = "dashboard-";
constexpr std::string_view kSuffix = ".html";

std::string errno_text(int error) { return std::generic_category().message(error); }

bool is_page_name(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

// The address goes into an attribute: the characters that could end it are written as
// entities.
std::string attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tl::unexpected(errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string opener_folder(const std::string& home, std::optional<std::string_view> runtime_dir) {
  if (runtime_dir && runtime_dir->starts_with('/')) {
    // Used only when it is a folder of ours that nobody else may enter.
    const std::string runtime(*runtime_dir);
    struct stat st {};
    if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
      return runtime + "/kestrove";
    }
  }
  return recorder::state_folder(home) + "/open";
}

std::string opener_page(std::string_view address) {
  const std::string to = attribute(address);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         to +
         "\"><title>Tessiva Kestrove</title></head>\n"
         "<body><a href=\"" +
         to + "\">Open the flight recorder</a></body></html>\n";
}

std::string file_address(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

tl::expected<std::string, std::string> write_opener_page(const std::string& folder,
                                                         std::string_view address) {
  const std::string parent = folder.substr(0, folder.rfind('/'));
  if (auto made = recorder::make_private_folder(parent); !made)
    return tl::unexpected("cannot create " + parent + ": " + made.error().full());
  if (auto made = kestrove_platform::ensure_private_dir(folder); !made)
    return tl::unexpected(made.error());
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return tl::unexpected("cannot open " + folder + ": " + errno_text(errno));
  auto random = random_bytes(16);
  if (!random) return tl::unexpected(random.error());
  const std::string name =
      std::string(kPrefix) + kestrove_core::signed_::encode_hex(*random) + std::string(kSuffix);
  Fd page(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!page) return tl::unexpected("cannot create a page in " + folder + ": " + errno_text(errno));
  const std::string path = folder + "/" + name;
  // Exactly 0600 whatever the umask: the browser, running as this user, must be able to read it.
  auto written = ::fchmod(page.get(), 0600) == 0
                     ? write_all(page.get(), opener_page(address))
                     : tl::expected<void, std::string>(tl::unexpected(errno_text(errno)));
  if (!written) {
    ::unlinkat(dir.get(), name.c_str(), 0);
    return tl::unexpected("cannot write " + path + ": " + written.error());
  }
  return path;
}

void remove_old_opener_pages(const std::string& folder, std::chrono::seconds age) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  struct stat st {};
  // Only a folder of ours is cleaned: its pages cannot be anyone else's.
  if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  int listing = ::dup(dir.get());
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    if (is_page_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(age.count());
  for (const auto& name : names) {
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_mtim.tv_sec < before) {
      ::unlinkat(dir.get(), name.c_str(), 0);
    }
  }
}

bool open_through_page(const std::string& folder, const std::string& address,
                       const std::function<bool(const std::string&)>& opener,
                       std::chrono::milliseconds wait) {
  auto page = write_opener_page(folder, address);
  if (!page) return false;
  // Some openers read the page themselves to learn its type before a browser starts, so only
  // a read after the opener has ended counts as the browser's.
  bool opened = opener(file_address(*page));
  if (opened) kestrove_platform::wait_for_read(*page, wait);
  ::unlink(page->c_str());
  return opened;
}

}  // namespace kestrove::dashboard
