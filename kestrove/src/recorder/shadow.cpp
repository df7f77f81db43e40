#include "recorder/shadow.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "recorder/folders.hpp"
#include "recorder/own_folders.hpp"
#include "recorder/watch.hpp"
#include "undo/path.hpp"

namespace kestrove::recorder {

namespace paths = kestrove_core::paths;

namespace {

bool left_out(const std::vector<std::string>& leave_out, const std::string& path) {
  return std::any_of(leave_out.begin(), leave_out.end(),
                     [&](const std::string& folder) { return undo::path::within(path, folder); });
}

std::string relative_to(const std::string& top, const std::string& relative) {
  return top.empty() ? relative : relative.empty() ? top : top + "/" + relative;
}

// A one-line status naming what could not be read.
std::string unreadable_status(const std::vector<std::string>& unreadable) {
  return "left out " + std::to_string(unreadable.size()) + " unreadable entr" +
         (unreadable.size() == 1 ? "y" : "ies") + " (first: " + paths::display(unreadable.front()) +
         ")";
}

void write_status(const std::string& status_path, const std::optional<std::string>& text) {
  if (text) {
    (void)paths::replace_file(status_path, *text + "\n");
  } else {
    ::unlink(status_path.c_str());
  }
}

struct ShadowFolders {
  kestrove_platform::UniqueFd fd;  // the folder of all shadows
  bool has_copy = false;           // this folder's shadow is there (a real folder of ours)
};

// The state folder and its shadow folder, made private when missing, and this folder's shadow
// when it is there: each must be a real folder of this user's, never a link.
tl::expected<ShadowFolders, Error> open_shadow_folders(const std::string& home,
                                                       const std::string& folder) {
  namespace platform = kestrove_platform;
  const std::string state = state_folder(home);
  auto state_fd = platform::open_own_folder(state, platform::IfMissing::kCreate);
  if (!state_fd) return tl::unexpected(Error::text(state_fd.error().message));
  // Copies keep their own modes; the private folders above them keep other users out.
  if (auto narrowed = platform::narrow_own_folder(state_fd->get(), state); !narrowed) {
    return tl::unexpected(Error::text(narrowed.error()));
  }
  const std::string all = paths::join(state, "shadow");
  auto all_fd =
      platform::open_own_subfolder(state_fd->get(), "shadow", all, platform::IfMissing::kCreate);
  if (!all_fd) return tl::unexpected(Error::text(all_fd.error().message));
  if (auto narrowed = platform::narrow_own_folder(all_fd->get(), all); !narrowed) {
    return tl::unexpected(Error::text(narrowed.error()));
  }
  auto own = platform::open_own_subfolder(all_fd->get(), shadow_key(folder),
                                          shadow_path(home, folder), platform::IfMissing::kNone);
  if (!own) return tl::unexpected(Error::text(own.error().message));
  return ShadowFolders{std::move(*all_fd), own->valid()};
}

}  // namespace

std::string shadow_key(const std::string& folder) {
  return kestrove_ml::hash::sha256_bytes(paths::display(folder)).substr(0, 16);
}

std::string shadow_path(const std::string& home, const std::string& folder) {
  return paths::join(paths::join(state_folder(home), "shadow"), shadow_key(folder));
}

std::string shadow_status_path(const std::string& home, const std::string& folder) {
  return shadow_path(home, folder) + ".status";
}

std::string watch_status_path(const std::string& home, const std::string& folder) {
  return shadow_path(home, folder) + ".watch";
}

namespace {

// The first line of a status file, as plain text for a terminal.
std::optional<std::string> status_line(const std::string& path) {
  auto text = paths::read_regular_file(path);
  if (!text || text->empty()) return std::nullopt;
  // Shown on a terminal: one line of plain text.
  std::string line = paths::display(text->substr(0, std::min<std::size_t>(text->find('\n'), 1000)));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

}  // namespace

std::optional<std::string> shadow_status(const std::string& home, const std::string& folder) {
  return status_line(shadow_status_path(home, folder));
}

std::optional<std::string> watch_status(const std::string& home, const std::string& folder) {
  return status_line(watch_status_path(home, folder));
}

std::optional<std::string> configured_watch_status(const std::string& home,
                                                   const std::string& folder) {
  if (auto said = watch_status(home, folder)) return said;
  return watch_status(home, paths::real_path(folder).value_or(folder));
}

tl::expected<kestrove_platform::UniqueFd, Error> open_shadow(const std::string& home,
                                                             const std::string& folder) {
  namespace platform = kestrove_platform;
  const std::string state = state_folder(home);
  auto state_fd = platform::open_own_folder(state, platform::IfMissing::kNone);
  if (!state_fd) return tl::unexpected(Error::text(state_fd.error().message));
  if (!state_fd->valid()) return platform::UniqueFd();
  auto all_fd = platform::open_own_subfolder(
      state_fd->get(), "shadow", paths::join(state, "shadow"), platform::IfMissing::kNone);
  if (!all_fd) return tl::unexpected(Error::text(all_fd.error().message));
  if (!all_fd->valid()) return platform::UniqueFd();
  auto own = platform::open_own_subfolder(all_fd->get(), shadow_key(folder),
                                          shadow_path(home, folder), platform::IfMissing::kNone);
  if (!own) return tl::unexpected(Error::text(own.error().message));
  return std::move(*own);
}

std::vector<std::string> shadow_leave_out(const std::string& home, const std::string& folder,
                                          const std::vector<std::string>& nested) {
  std::vector<std::string> out;
  for (const std::string& own : own_folders(home)) {
    if (undo::path::within(own, folder)) out.push_back(own);
  }
  for (const std::string& inner : nested) {
    if (undo::path::within(inner, folder) && !paths::same_path(inner, folder)) {
      out.push_back(inner);
    }
  }
  return out;
}

tl::expected<std::string, Error> ensure_shadow(const std::string& home, const std::string& folder,
                                               const std::vector<std::string>& nested) {
  std::string shadow = shadow_path(home, folder);
  std::string marker = shadow + ".ok";
  std::string status = shadow_status_path(home, folder);
  // Before every batch: a shadow reached through a link would send the person's files, and the
  // copies undo later puts back, somewhere else.
  auto shadows = open_shadow_folders(home, folder);
  if (!shadows) return tl::unexpected(shadows.error());
  struct stat st {};
  if (shadows->has_copy &&
      ::fstatat(shadows->fd.get(), (shadow_key(folder) + ".ok").c_str(), &st,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    return shadow;
  }
  (void)undo::remove_copy(shadow);

  std::vector<std::string> leave_out = shadow_leave_out(home, folder, nested);
  std::vector<std::string> unreadable;
  // A clone holds the whole tree at no cost, but only when nothing inside is to be left out.
  bool built = leave_out.empty() && undo::clone(folder, shadow);
  if (!built) {
    (void)undo::remove_copy(shadow);
    undo::CopyRules rules;
    rules.leave_out = [&](const std::string& path, const std::string&) {
      return left_out(leave_out, path);
    };
    rules.pass_unreadable = true;
    if (auto whole = undo::copy_with(folder, shadow, rules)) {
      unreadable = std::move(whole->unreadable);
    } else {
      (void)undo::remove_copy(shadow);
      auto filtered = copy_filtered(folder, shadow, "", leave_out);
      if (!filtered) {
        (void)undo::remove_copy(shadow);
        write_status(status, "not recording: " + filtered.error().full());
        return tl::unexpected(filtered.error());
      }
      unreadable = std::move(filtered->unreadable);
    }
  }
  write_status(status,
               unreadable.empty() ? std::nullopt : std::optional(unreadable_status(unreadable)));
  if (auto written = paths::replace_file(marker, ""); !written) {
    return tl::unexpected(Error::system(written.error()));
  }
  return shadow;
}

tl::expected<void, Error> copy_to_shadow_at(const std::string& live, int folder,
                                            const std::string& name,
                                            const std::vector<std::string>& leave_out) {
  struct stat st {};
  if (::lstat(live.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    auto saved = undo::save_at(live, folder, name);
    if (!saved) return tl::unexpected(saved.error());
    return {};
  }
  undo::CopyRules rules;
  rules.leave_out = [&](const std::string& path, const std::string&) {
    return left_out(leave_out, path);
  };
  rules.pass_unreadable = true;
  auto copied = undo::copy_with_at(live, folder, name, rules);
  if (!copied) return tl::unexpected(copied.error());
  return {};
}

tl::expected<undo::Copied, Error> copy_filtered(const std::string& source,
                                                const std::string& destination,
                                                const std::string& relative,
                                                const std::vector<std::string>& leave_out) {
  undo::CopyRules rules;
  rules.leave_out = [&](const std::string& path, const std::string& below) {
    if (excluded(relative_to(relative, below)) || left_out(leave_out, path)) return true;
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  };
  rules.pass_unreadable = true;
  return undo::copy_with(source, destination, rules);
}

}  // namespace kestrove::recorder
