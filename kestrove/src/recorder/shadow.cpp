#include "recorder/shadow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ml/hash.hpp"
#include "recorder/folders.hpp"
#include "recorder/watch.hpp"
#include "undo/save.hpp"

namespace kestrove::recorder {

namespace paths = kestrove_core::paths;

namespace {

bool permission_denied(const Error& error) {
  return error.code == std::errc::permission_denied ||
         error.code == std::errc::operation_not_permitted;
}

}  // namespace

std::string shadow_key(const std::string& folder) {
  return kestrove_ml::hash::sha256_bytes(paths::display(folder)).substr(0, 16);
}

std::string shadow_path(const std::string& home, const std::string& folder) {
  return paths::join(paths::join(state_folder(home), "shadow"), shadow_key(folder));
}

tl::expected<std::string, Error> ensure_shadow(const std::string& home, const std::string& folder) {
  std::string shadow = shadow_path(home, folder);
  std::string marker = shadow + ".ok";
  struct stat st {};
  if (::stat(shadow.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::stat(marker.c_str(), &st) == 0) {
    return shadow;
  }
  (void)undo::remove_any(shadow);
  std::error_code ec;
  std::filesystem::create_directories(paths::join(state_folder(home), "shadow"), ec);
  if (ec) return tl::unexpected(Error::system(ec));
  if (!undo::save(folder, shadow)) {
    (void)undo::remove_any(shadow);
    if (auto copied = copy_filtered(folder, shadow, ""); !copied) {
      (void)undo::remove_any(shadow);
      return tl::unexpected(copied.error());
    }
  }
  if (auto written = paths::replace_file(marker, ""); !written) {
    return tl::unexpected(Error::system(written.error()));
  }
  return shadow;
}

tl::expected<void, Error> copy_filtered(const std::string& source, const std::string& destination,
                                        const std::string& relative) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return tl::unexpected(Error::system(ec));
  DIR* listing = ::opendir(source.c_str());
  if (!listing) return tl::unexpected(Error::system(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = relative.empty() ? std::string(name) : paths::join(relative, name);
    if (excluded(child)) continue;
    // The listing's own type where it gives one, as a removal after the listing must not
    // stop the copy; otherwise the entry itself, links not followed.
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return tl::unexpected(Error::system(errno));
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    std::string from = paths::join(source, name);
    std::string to = paths::join(destination, name);
    if (type == DT_REG) {
      auto copied = undo::copy_tree(from, to);
      if (!copied && permission_denied(copied.error())) return tl::unexpected(copied.error());
    } else if (type == DT_DIR) {
      if (auto copied = copy_filtered(from, to, child); !copied) return copied;
    }
  }
  return {};
}

}  // namespace kestrove::recorder
