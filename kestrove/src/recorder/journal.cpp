#include "recorder/journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "recorder/main_loop.hpp"
#include "recorder/shadow.hpp"
#include "undo/files.hpp"
#include "undo/path.hpp"
#include "undo/reach.hpp"
#include "undo/save.hpp"
#include "undo/store.hpp"

namespace kestrove::recorder {

namespace {

constexpr std::string_view kFirstLine = "kestrove-recorder-journal 1";
using kestrove_core::signed_::decode_hex;
using kestrove_core::signed_::encode_hex;

template <typename Enum, std::size_t N>
std::optional<Enum> word(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// "key value…" split at the first space.
std::pair<std::string_view, std::string_view> split_key(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

std::optional<JournalItem> parse_item(std::string_view line) {
  auto [index_text, rest] = split_key(line);
  std::size_t index = 0;
  auto [stop, ec] =
      std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
  if (ec != std::errc() || stop != index_text.data() + index_text.size()) return std::nullopt;
  auto [change_text, after_change] = split_key(rest);
  auto [state_text, path_text] = split_key(after_change);
  auto change = word<undo::Change>(change_text, undo::kChangeNames);
  auto state = word<undo::State>(state_text, undo::kStateNames);
  auto path = decode_hex(path_text);
  if (!change || !state || !path || path->empty()) return std::nullopt;
  return JournalItem{index, *change, *state, std::move(*path)};
}

bool alive(std::uint32_t pid) {
  if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The names in the open folder `fd`, none when it cannot be listed.
std::vector<std::string> names_at(int fd) {
  std::vector<std::string> out;
  int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return out;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return out;
  }
  while (const dirent* member = ::readdir(dir)) {
    std::string_view name = member->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

std::string below(const std::string& path, const std::string& folder) {
  std::size_t start = folder.size();
  while (start < path.size() && path[start] == '/') ++start;
  return path.substr(start);
}

}  // namespace

std::string journal_head(const Journal& journal) {
  std::string out(kFirstLine);
  out += "\npid " + std::to_string(journal.pid) + "\nfolder " + encode_hex(journal.folder) +
         "\nowner " + encode_hex(journal.owner) + "\nuncertain " + (journal.uncertain ? "1" : "0") +
         "\n";
  for (const std::string& path : journal.paths) out += "path " + encode_hex(path) + "\n";
  for (const JournalItem& item : journal.items) out += journal_item_line(item);
  return out;
}

std::string journal_item_line(const JournalItem& item) {
  return "item " + std::to_string(item.index) + " " + std::string(undo::name(item.change)) + " " +
         std::string(undo::name(item.state)) + " " + encode_hex(item.path) + "\n";
}

tl::expected<Journal, std::string> parse_journal(std::string_view text) {
  std::size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos || text.substr(0, first_end) != kFirstLine) {
    return tl::unexpected(std::string("not a recorder journal"));
  }
  Journal journal;
  bool has_folder = false;
  std::size_t at = first_end + 1;
  // Only whole lines count: the last one may have been cut short by a kill.
  for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
    auto [key, rest] = split_key(text.substr(at, end - at));
    if (key == "pid") {
      std::uint32_t pid = 0;
      auto [stop, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
      if (ec == std::errc() && stop == rest.data() + rest.size()) journal.pid = pid;
    } else if (key == "folder") {
      if (auto folder = decode_hex(rest); folder && !folder->empty()) {
        journal.folder = std::move(*folder);
        has_folder = true;
      }
    } else if (key == "owner") {
      if (auto owner = decode_hex(rest)) journal.owner = std::move(*owner);
    } else if (key == "uncertain") {
      journal.uncertain = rest == "1";
    } else if (key == "path") {
      if (auto path = decode_hex(rest); path && !path->empty()) journal.paths.push_back(*path);
    } else if (key == "item") {
      // Items come in the order of their copies; one out of order is damaged.
      auto item = parse_item(rest);
      if (item && (journal.items.empty() || item->index > journal.items.back().index)) {
        journal.items.push_back(std::move(*item));
      }
    }
  }
  if (!has_folder) return tl::unexpected(std::string("the journal names no folder"));
  return journal;
}

Requeued repair_entries(const std::string& home, const std::string& store) {
  namespace platform = kestrove_platform;
  Requeued requeued;
  // Checked as every writer checks it: a store that is a link, or not ours, is left as it is.
  auto root = platform::open_own_folder(store, platform::IfMissing::kNone);
  if (!root) {
    std::fprintf(stderr, "warning: %s\n", root.error().message.c_str());
    return requeued;
  }
  if (!root->valid()) return requeued;
  for (const std::string& id : names_at(root->get())) {
    if (id.starts_with('.')) continue;
    // Everything of an entry is reached from its folder, opened without following a link.
    auto place = undo::reach::parent_at(root->get(), id + "/" + kJournalName);
    if (!place) continue;
    const int entry = place->folder.fd();
    auto text =
        platform::read_file_at(entry, kJournalName, std::numeric_limits<std::size_t>::max());
    if (!text || !*text) continue;
    auto journal = parse_journal(**text);
    if (!journal) {
      // Nothing says what its copies were: left for prune to clear once it is old.
      ::unlinkat(entry, kJournalName, 0);
      continue;
    }
    if (alive(journal->pid)) continue;  // another recorder is still at work on it
    struct stat st {};
    if (::fstatat(entry, "entry.json", &st, AT_SYMLINK_NOFOLLOW) == 0) {
      ::unlinkat(entry, kJournalName, 0);  // finished but for the journal's removal
      continue;
    }

    const std::string& folder = journal->folder;
    std::string shadow = shadow_path(home, folder);
    // A shadow that is missing, a link or not ours gives no copies back.
    auto shadow_fd = open_shadow(home, folder);
    std::vector<std::string> leave_out = shadow_leave_out(home, folder, {});
    std::vector<undo::Item> items;
    std::set<std::string, poll::PathOrder> reached;
    for (const JournalItem& line : journal->items) {
      if (!undo::path::within(line.path, folder)) continue;
      const std::string relative = below(line.path, folder);
      std::string saved_at = shadow + "/" + relative;
      undo::Item item{line.path, line.state, line.change, ""};
      const std::string copy = std::to_string(items.size());
      if (line.index != items.size()) {
        // A damaged line before this one: its copy cannot be named, this one takes its place.
        (void)undo::reach::remove(entry, copy);
        (void)::renameat(entry, std::to_string(line.index).c_str(), entry, copy.c_str());
      }
      if (line.change != undo::Change::Added) {
        bool saved = ::fstatat(entry, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // Not moved in yet: the shadow still holds the previous copy.
        if (!saved && shadow_fd && shadow_fd->valid()) {
          auto from = undo::reach::parent_at(shadow_fd->get(), relative);
          if (from &&
              ::fstatat(from->folder.fd(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            saved = ::renameat(from->folder.fd(), from->name.c_str(), entry, copy.c_str()) == 0 ||
                    undo::save_at(saved_at, entry, copy).has_value();
          }
        }
        if (!saved) {
          item.state = undo::State::Skipped;
          item.note = "the saved copy was lost when the recorder stopped";
        }
      }
      if (shadow_fd && shadow_fd->valid()) {
        refresh_shadow(shadow_fd->get(), relative, line.path, leave_out);
      }
      reached.insert(line.path);
      items.push_back(std::move(item));
    }
    for (const std::string& path : journal->paths) {
      if (!reached.count(path)) requeued[folder].insert(path);
    }
    if (items.empty()) {
      (void)undo::reach::remove(root->get(), id);
      continue;
    }
    Owner owner{journal->owner.empty() ? "Unknown app" : journal->owner, journal->uncertain};
    // When the record cannot be written the journal stays, for the next start to try again.
    (void)finish_entry(home, store, id, folder, owner, std::move(items));
  }
  return requeued;
}

}  // namespace kestrove::recorder
