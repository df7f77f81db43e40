#include "undo/restore.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/resolve.hpp"
#include "undo/binding.hpp"
#include "undo/capture.hpp"
#include "undo/faults.hpp"
#include "undo/files.hpp"
#include "undo/journal.hpp"
#include "undo/own_writes.hpp"
#include "undo/path.hpp"
#include "undo/reach.hpp"
#include "undo/save.hpp"
#include "undo/stamp.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

constexpr const char* kOutsideItsFolders =
    "it lies outside the folders its action named, so the record was not made for it";

// One path a restore writes or takes away, with what it needs to reach it again.
struct Step {
  JournalStep j;
  std::string copy;                // the saved copy to put there; empty for a removal
  std::optional<std::string> ids;  // the folders above the path when it was saved
  bool nothing_there = false;      // a removal whose folder was gone before the restore began
};

// What a restore works with besides the entry: the store, the home folder, the redo id.
struct Work {
  const std::string& store;
  const std::string& id;
  const Entry& entry;
  std::string home;
  std::string redo_id;
};

Step step_for(const std::string& store, const std::string& id, const Entry& entry, JournalStep j) {
  Step s;
  const Item& item = entry.items[j.item];
  if (!j.remove) {
    s.copy = store + "/" + id + "/" + std::to_string(j.item) + (j.link_file ? ".file" : "");
  }
  s.ids = j.ids ? j.ids : j.link_file ? item.target_parents : item.parents;
  s.j = std::move(j);
  return s;
}

// The folder holding the step's path, reached as the save recorded it (or, for records
// without that, from the entry's working folder or the home folder without following links).
tl::expected<reach::Place, Error> place_of(const Work& w, const Step& s, bool make,
                                           std::string* walked = nullptr) {
  const std::string from = reach::anchor(s.j.path, w.entry.cwd, w.home);
  const bool from_cwd = w.entry.cwd.starts_with('/') && from == path::normalize(w.entry.cwd);
  if (s.ids) return reach::parent_checked(s.j.path, *s.ids, from, from_cwd, make, walked);
  return reach::parent(from, s.j.path, make, from_cwd ? w.entry.cwd_id : std::nullopt);
}

bool is_gone(const Error& e) { return e.code == std::errc::no_such_file_or_directory; }

std::optional<struct stat> status_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

tl::expected<void, Error> rename_in(int folder, const std::string& from, const std::string& to) {
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) {
    return tl::unexpected(Error::system(errno));
  }
  return {};
}

// Writes the staged file's contents into the file `name` itself, so every other name of that
// file (a hard link) sees them too.
tl::expected<void, Error> write_over(int folder, const std::string& stage,
                                     const std::string& name) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  Fd in{::openat(folder, stage.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return tl::unexpected(Error::system(errno));
  Fd out{::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (out.fd < 0) return tl::unexpected(Error::system(errno));
  struct stat from {
  }, to{};
  if (::fstat(in.fd, &from) != 0 || ::fstat(out.fd, &to) != 0) {
    return tl::unexpected(Error::system(errno));
  }
  if (!S_ISREG(from.st_mode) || !S_ISREG(to.st_mode)) return tl::unexpected(Error::system(EINVAL));
  char buf[1 << 16];
  for (off_t offset = 0;;) {
    if (auto fails = faults::write_fails(name)) return tl::unexpected(Error::system(*fails));
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(Error::system(errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out.fd, buf + done, static_cast<std::size_t>(n - done), offset);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return tl::unexpected(Error::system(errno));
      done += w;
      offset += w;
    }
  }
  if (::ftruncate(out.fd, from.st_size) != 0 || ::fchmod(out.fd, from.st_mode & 07777) != 0 ||
      ::fsync(out.fd) != 0) {
    return tl::unexpected(Error::system(errno));
  }
  return {};
}

// A complete copy of the file `name` as `aside` before it is written over in place, made under
// another name and renamed, so a copy found there after a kill is whole. One there already is
// kept: the file itself may be half written by then.
tl::expected<void, Error> keep_previous(int folder, const std::string& name,
                                        const std::string& aside) {
  if (status_at(folder, aside)) return {};
  const std::string part = aside + "-part";
  (void)reach::remove(folder, part);
  int fd =
      ::openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(Error::system(errno));
  ::close(fd);
  auto copied = write_over(folder, name, part);
  if (copied) copied = rename_in(folder, part, aside);
  if (!copied) (void)reach::remove(folder, part);
  return copied;
}

// Moves step `n`'s staged copy into place (or takes the path away). Every step can be run
// again after a kill at any point and ends the same: what stood there is moved aside, never
// deleted before the copy is in its place.
tl::expected<void, Error> put_in_place(const Work& w, const Step& s, std::size_t n) {
  if (s.nothing_there) return {};
  auto place = place_of(w, s, /*make=*/!s.j.remove);
  if (!place) {
    if (s.j.remove && is_gone(place.error())) return {};
    return tl::unexpected(place.error());
  }
  const int fd = place->folder.fd();
  const std::string& name = place->name;
  const std::string stage = stage_name(w.redo_id, n);
  const std::string aside = aside_name(w.redo_id, n);
  if (s.j.remove) {
    if (status_at(fd, name)) {
      if (auto moved = rename_in(fd, name, aside); !moved) return moved;
    }
    return reach::remove(fd, aside);
  }
  auto staged = status_at(fd, stage);
  if (!staged && !status_at(fd, name) && !status_at(fd, aside) && files::examine(s.copy)) {
    // An earlier step took away a folder holding this one's copy: written again now.
    if (auto copied = copy_tree_at(s.copy, fd, stage); !copied) {
      return tl::unexpected(copied.error());
    }
    staged = status_at(fd, stage);
  }
  if (!staged) {  // done already
    (void)reach::remove(fd, aside + "-part");
    return reach::remove(fd, aside);
  }
  auto now = status_at(fd, name);
  if (s.j.in_place && now && S_ISREG(now->st_mode) && S_ISREG(staged->st_mode)) {
    if (auto kept = keep_previous(fd, name, aside); !kept) return kept;
    if (auto written = write_over(fd, stage, name); !written) {
      // All or nothing for every name of the file: its previous contents go back in.
      if (auto back = write_over(fd, aside, name); !back) {
        return tl::unexpected(Error::text(fmt::format(
            "{}; its previous contents could not be written back either ({}) and are kept in {}",
            written.error().message(), back.error().message(), aside)));
      }
      (void)reach::remove(fd, aside);
      return written;
    }
    (void)reach::remove(fd, aside);
    return reach::remove(fd, stage);
  }
  // A folder cannot be renamed over, nor be replaced by a file: what stands there goes aside.
  if (now && (S_ISDIR(now->st_mode) || S_ISDIR(staged->st_mode))) {
    if (auto moved = rename_in(fd, name, aside); !moved) return moved;
  }
  if (auto moved = rename_in(fd, stage, name); !moved) return moved;
  return reach::remove(fd, aside);
}

// Takes step `n`'s staged copy away again (the restore stops before changing anything).
void unstage(const Work& w, const Step& s, std::size_t n) {
  if (s.j.remove) return;
  if (auto place = place_of(w, s, /*make=*/false)) {
    (void)reach::remove(place->folder.fd(), stage_name(w.redo_id, n));
  }
}

constexpr std::uint64_t kBlock = 4096;
std::uint64_t rounded(std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

std::uint64_t size_of(const std::string& copy) {
  auto st = files::examine(copy);
  if (!st) return 0;
  if (!S_ISDIR(st->st_mode)) return rounded(static_cast<std::uint64_t>(st->st_size)) + kBlock;
  std::uint64_t total = kBlock;
  for (const std::string& name : files::member_names(copy)) total += size_of(copy + "/" + name);
  return total;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1'000'000) return fmt::format("{} KB", (bytes + 999) / 1000);
  if (bytes < 1'000'000'000) return fmt::format("{} MB", bytes / 1'000'000);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

std::optional<std::uint64_t> free_bytes(int folder) {
  if (faults::current().free_bytes) return faults::current().free_bytes(folder);
  struct statvfs vfs {};
  if (::fstatvfs(folder, &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// "nothing was changed: ..." when a file system holding some of the paths lacks the room that
// their copies need beside them.
tl::expected<void, Error> room_for(const Work& w, const std::vector<Step>& steps) {
  struct Disk {
    std::uint64_t need = 0;
    std::optional<std::uint64_t> free;
    std::string example;
  };
  std::map<std::string, Disk> disks;
  for (const Step& s : steps) {
    if (s.j.remove) continue;
    auto place = place_of(w, s, /*make=*/false);
    if (!place) continue;  // a folder still to be made: its disk is checked by the write itself
    struct stat st {};
    if (::fstat(place->folder.fd(), &st) != 0) continue;
    Disk& disk = disks[std::to_string(st.st_dev)];
    if (disk.example.empty()) {
      disk.example = s.j.path;
      disk.free = free_bytes(place->folder.fd());
    }
    disk.need += size_of(s.copy);
    // A file with other names is written in place: its new contents may need their own room,
    // and its previous contents are kept beside it until the write is complete.
    auto now = status_at(place->folder.fd(), place->name);
    auto saved = files::examine(s.copy);
    if (now && saved && S_ISREG(now->st_mode) && S_ISREG(saved->st_mode) && now->st_nlink > 1) {
      disk.need += size_of(s.copy) + rounded(static_cast<std::uint64_t>(now->st_size));
    }
  }
  for (const auto& [dev, disk] : disks) {
    if (disk.free && disk.need > *disk.free) {
      return tl::unexpected(Error::text(fmt::format(
          "nothing was changed: putting it back needs {} of free space beside {}, and only {} "
          "is free",
          size_text(disk.need), kestrove_core::paths::display(disk.example),
          size_text(*disk.free))));
    }
  }
  return {};
}

// Writes every copy beside its target. On the first failure the copies written so far are
// taken away again and the failure says what could not be written.
tl::expected<void, Error> stage_all(const Work& w, std::vector<Step>& steps) {
  for (std::size_t n = 0; n < steps.size(); ++n) {
    Step& s = steps[n];
    if (s.j.remove) continue;
    auto fail = [&](const Error& e) -> tl::expected<void, Error> {
      for (std::size_t k = 0; k <= n; ++k) unstage(w, steps[k], k);
      return tl::unexpected(Error::text(fmt::format(
          "nothing was changed: a copy of {} ({}) could not be written beside it: {}",
          kestrove_core::paths::display(s.j.path), size_text(size_of(s.copy)), e.message())));
    };
    std::string walked;
    auto place = place_of(w, s, /*make=*/true, &walked);
    if (!place) return fail(place.error());
    // Folders made for it since the save are checked from now on as they are now.
    if (s.ids) s.ids = s.j.ids = walked;
    const std::string stage = stage_name(w.redo_id, n);
    (void)reach::remove(place->folder.fd(), stage);
    if (auto copied = copy_tree_at(s.copy, place->folder.fd(), stage); !copied) {
      return fail(copied.error());
    }
    auto now = status_at(place->folder.fd(), place->name);
    auto staged = status_at(place->folder.fd(), stage);
    // A file with other names is written in place, so that every name gets the old contents.
    s.j.in_place =
        now && staged && S_ISREG(now->st_mode) && S_ISREG(staged->st_mode) && now->st_nlink > 1;
  }
  return {};
}

// Where an entry's action may have written: its working folder with everything in it, and the
// paths the action itself names, found again from the record as the capture found them (with
// everything inside those an action takes whole). An undo's own entry names the paths of the
// entry it undid that that entry could put back. Paths are compared as written and as the
// kernel reaches them.
struct Places {
  std::vector<std::string> folders;  // and all inside
  std::vector<std::string> exact;
  std::vector<std::string> patterns;  // a last component with "*" or "?"

  bool holds(const std::string& p) const {
    const auto same = [&](const std::string& e) { return kestrove_core::paths::same_path(p, e); };
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& f) { return f != "/" && path::within(p, f); }) ||
           std::any_of(exact.begin(), exact.end(), same) ||
           std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& e) { return expanded_from(e, p); });
  }
};

// `p` (normalised) as written and as the kernel reaches it, a link at the end kept.
std::vector<std::string> forms_of(const std::string& p) {
  std::vector<std::string> out{p};
  auto walked = kestrove_core::paths::resolve_path(p, kestrove_core::paths::lookup_entry, false);
  if (walked && *walked != p) out.push_back(*walked);
  return out;
}

struct Outside {
  bool path = false;    // the item's path lies outside what its action named
  bool target = false;  // the file its link leads to does
};

std::vector<Outside> outside_named(const std::string& store, const Entry& entry,
                                   const std::optional<std::string>& home,
                                   std::vector<std::string>& seen);

Places named_by(const std::string& store, const Entry& entry,
                const std::optional<std::string>& home, std::vector<std::string>& seen) {
  Places named;
  if (entry.cwd.starts_with('/')) {
    for (std::string& form : forms_of(path::normalize(entry.cwd))) {
      named.folders.push_back(std::move(form));
    }
  }
  const std::string cwd = entry.cwd.starts_with('/') ? entry.cwd : "/";
  for (const Named& one : names_of(entry.summary, entry.named)) {
    // The link itself for an action that takes it away, the file it leads to for one that
    // writes: either is the path the action named.
    for (bool follow : {true, false}) {
      auto p = resolve(one.text, cwd, home, follow);
      if (!p) continue;
      auto name = kestrove_core::paths::file_name(*p);
      if (name && name->find_first_of("*?") != std::string_view::npos) {
        named.patterns.push_back(*p);
      } else {
        (one.below ? named.folders : named.exact).push_back(*p);
      }
    }
  }
  // Each entry once: records that undo one another in a ring name nothing more.
  if (entry.undoes && std::find(seen.begin(), seen.end(), *entry.undoes) == seen.end()) {
    seen.push_back(*entry.undoes);
    if (auto undone = load(store, *entry.undoes)) {
      const std::vector<Outside> out = outside_named(store, *undone, home, seen);
      for (std::size_t i = 0; i < undone->items.size(); ++i) {
        const Item& item = undone->items[i];
        if (!out[i].path) named.exact.push_back(path::normalize(item.path));
        if (item.target && !out[i].target) named.exact.push_back(path::normalize(*item.target));
      }
    }
  }
  return named;
}

std::vector<Outside> outside_named(const std::string& store, const Entry& entry,
                                   const std::optional<std::string>& home,
                                   std::vector<std::string>& seen) {
  const Places named = named_by(store, entry, home, seen);
  auto outside = [&](const std::string& p) {
    const std::vector<std::string> forms = forms_of(path::normalize(p));
    return std::none_of(forms.begin(), forms.end(),
                        [&](const std::string& form) { return named.holds(form); });
  };
  std::vector<Outside> out;
  for (const Item& item : entry.items) {
    out.push_back({outside(item.path), item.target && outside(*item.target)});
  }
  return out;
}

std::vector<Outside> outside_named(const std::string& store, const Entry& entry,
                                   const std::optional<std::string>& home) {
  std::vector<std::string> seen{entry.id};
  return outside_named(store, entry, home, seen);
}

// What the restore is about to write, noted first so that the recorder, which may look at a
// path as soon as it changes, never takes the restore for a new change.
std::vector<OwnWrite> own_writes(const std::vector<Step>& steps, const std::string& redo_id) {
  std::vector<OwnWrite> notes;
  const std::int64_t now = unix_now();
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const Step& s = steps[n];
    if (s.j.remove) {
      notes.push_back({now, "absent", s.j.path});
    } else {
      auto more = notes_for_copy(s.copy, s.j.path, now);
      notes.insert(notes.end(), more.begin(), more.end());
    }
    if (auto folder = path::parent(s.j.path)) {
      for (const std::string& name :
           {stage_name(redo_id, n), aside_name(redo_id, n), aside_name(redo_id, n) + "-part"}) {
        notes.push_back({now, "absent", kestrove_core::paths::join(*folder, name)});
      }
    }
  }
  return notes;
}

// Moves every staged step into place, with the journal saying so first; the paths that went in
// go to `result`, the others to its `skipped`.
void put_all(const Work& w, const std::vector<Step>& steps, Restored& result) {
  std::vector<std::optional<std::string>> failed(w.entry.items.size());
  for (std::size_t n = 0; n < steps.size(); ++n) {
    if (auto put = put_in_place(w, steps[n], n); !put) {
      unstage(w, steps[n], n);
      if (!failed[steps[n].j.item]) failed[steps[n].j.item] = put.error().message();
    }
    if (faults::current().after_step) faults::current().after_step(n);
  }
  for (const Step& s : steps) {
    const std::string& shown = s.j.link_file ? s.j.path : w.entry.items[s.j.item].path;
    if (failed[s.j.item]) {
      if (!s.j.link_file) result.skipped.emplace_back(shown, *failed[s.j.item]);
    } else {
      (s.j.remove ? result.removed : result.restored).push_back(shown);
    }
  }
}

// Marks the entry undone and drops its journal: the restore is complete.
tl::expected<void, Error> finish(const Work& w, Restored& result) {
  // A later item that lies inside a removed path brings its folder back: the removal did not
  // hold, and saying it did would leave that residue unnoticed.
  std::erase_if(result.removed, [&](const std::string& removed) {
    if (!files::examine(removed)) return false;
    result.skipped.emplace_back(removed, "it came back after its removal");
    return true;
  });
  // Marked undone only when something was put back: an entry whose every path was refused is
  // still to be undone once the way is clear.
  if (!result.restored.empty() || !result.removed.empty()) {
    Entry marked = w.entry;
    marked.undone_unix = unix_now();
    if (auto written = write_entry(w.store + "/" + w.id, marked); !written) {
      return tl::unexpected(written.error());
    }
  }
  remove_journal(w.store + "/" + w.id);
  return {};
}

// Whether two saved copies hold the same bytes; one that cannot be read counts as the same, so
// no warning rests on a guess.
bool same_file_bytes(const std::string& a, const std::string& b) {
  auto x = files::examine(a);
  auto y = files::examine(b);
  if (!x || !y) return true;
  if (x->st_size != y->st_size) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return true;
  std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
  while (in_a && in_b) {
    in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
    in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(buf_a.begin(), buf_a.begin() + in_a.gcount(), buf_b.begin())) {
      return false;
    }
  }
  return true;
}

// Whether two saved states of one path differ: their kinds, or a file's or link's contents.
// A folder counts as the same, as what changed may lie anywhere inside it.
bool saved_differently(const std::string& a_copy, const Item& a, const std::string& b_copy,
                       const Item& b) {
  if (a.state == State::Skipped || b.state == State::Skipped) return false;
  if (a.state != b.state) return true;
  if (a.state == State::File) return !same_file_bytes(a_copy, b_copy);
  if (a.state == State::Symlink) {
    std::error_code e1, e2;
    return std::filesystem::read_symlink(a_copy, e1) != std::filesystem::read_symlink(b_copy, e2);
  }
  return false;
}

// The items of `entry` that a later entry (not one made by undoing it) saved in another state
// than this one did: the path was changed again after this entry's action, by the person or
// another program, and an undo replaces that later version.
std::vector<bool> changed_since(const std::string& store, const Entry& entry) {
  std::vector<bool> out(entry.items.size(), false);
  // Ids order entries by the second only: within one, the change times of their records tell
  // (an entry's folder changes when a restore locks it).
  auto made_at = [&](const Entry& e) {
    auto st = files::examine(store + "/" + e.id + "/entry.json");
    return st ? std::pair(e.unix, st->st_ctim.tv_sec * 1'000'000'000LL + st->st_ctim.tv_nsec)
              : std::pair(e.unix, 0LL);
  };
  const auto made = made_at(entry);
  // Ids begin with the second their entry was made: older ones are not even read.
  auto second_of = [](const std::string& id) {
    const std::string digits = id.substr(0, id.find('-'));
    return std::pair(digits.size(), digits);
  };
  const auto from = second_of(entry.id);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < entry.items.size(); ++i) {
    index.emplace(path::normalize(entry.items[i].path), i);
  }
  for (const std::string& id : list_ids(store)) {
    if (id == entry.id || second_of(id) < from) continue;
    auto later = load(store, id);
    // An undo's own entry is no edit, and a later change already undone is no longer there.
    if (!later || later->undoes || later->undone_unix || made_at(*later) <= made) continue;
    for (std::size_t j = 0; j < later->items.size(); ++j) {
      auto at = index.find(path::normalize(later->items[j].path));
      if (at == index.end() || out[at->second]) continue;
      const std::size_t i = at->second;
      out[i] = saved_differently(store + "/" + entry.id + "/" + std::to_string(i), entry.items[i],
                                 store + "/" + id + "/" + std::to_string(j), later->items[j]);
    }
  }
  return out;
}

constexpr const char* kChangedLater = "changed after the agent's action; ";

// The newest entry made by undoing `id`.
std::optional<std::string> redo_of(const std::string& store, const std::string& id) {
  for (const Entry& e : entries(store)) {
    if (e.undoes == id) return e.id;
  }
  return std::nullopt;
}

// Finishes (or, when it had not changed anything yet, rolls back) the restore of `id` that a
// journal says was cut short.
tl::expected<Restored, Error> resume(const std::string& store, const std::string& id,
                                     const Journal& journal, bool& rolled_back) {
  auto entry = load(store, id);
  if (!entry) return tl::unexpected(entry.error());
  Work w{store, id, *entry, home_dir().value_or(""), journal.redo_id};
  // The journal names only paths its entry holds, held to the same rules as a restore.
  const std::vector<Outside> outside = outside_named(store, *entry, home_dir());
  const path::Fence fence = path::fence(home_dir(), store);
  std::vector<Step> steps;
  for (const JournalStep& j : journal.steps) {
    const Item* item = j.item < entry->items.size() ? &entry->items[j.item] : nullptr;
    const bool same =
        item && (j.link_file ? item->target == j.path : path::normalize(item->path) == j.path);
    if (!same || (j.link_file ? outside[j.item].target : outside[j.item].path) ||
        path::refusal(j.path, fence)) {
      return tl::unexpected(Error::text("the undo journal is damaged"));
    }
    steps.push_back(step_for(store, id, *entry, j));
  }
  Restored result;
  result.id = id;
  rolled_back = !journal.putting;
  if (rolled_back) {
    for (std::size_t n = 0; n < steps.size(); ++n) unstage(w, steps[n], n);
    (void)remove_copy(store + "/" + journal.redo_id);
    remove_journal(store + "/" + id);
    return result;
  }
  result.redo_id = journal.redo_id;
  put_all(w, steps, result);
  if (auto done = finish(w, result); !done) return tl::unexpected(done.error());
  return result;
}

}  // namespace

kestrove_core::json::Json to_json(const Restored& r) {
  using kestrove_core::json::Json;
  // Paths are bytes; JSON text holds their readable form.
  auto texts = [](const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const std::string& path : paths) list.push_back(kestrove_core::paths::display(path));
    return list;
  };
  Json skipped = Json::array();
  for (const auto& [path, reason] : r.skipped) {
    skipped.push_back(Json::array({kestrove_core::paths::display(path), reason}));
  }
  Json out = Json::object();
  out["id"] = r.id;
  out["redo_id"] = r.redo_id;
  out["restored"] = texts(r.restored);
  out["removed"] = texts(r.removed);
  out["skipped"] = std::move(skipped);
  if (!r.cut_short.empty()) out["cut_short"] = r.cut_short;
  if (!r.changed_later.empty()) {
    Json later = Json::array();
    for (const auto& [path, said] : r.changed_later) {
      later.push_back(Json::array({kestrove_core::paths::display(path), said}));
    }
    out["changed_later"] = std::move(later);
  }
  return out;
}

std::vector<std::string> finish_cut_short(const std::string& store, const std::string& id,
                                          std::optional<Restored>& own) {
  std::vector<std::string> said;
  for (const std::string& other : cut_short(store)) {
    // Taken before the journal is read, so no other undo finishes the same one at once.
    auto lock = lock_restore(store + "/" + other);
    if (!lock) continue;
    auto journal = read_journal(store + "/" + other);
    if (!journal || !*journal) {
      said.push_back(fmt::format("The undo of {} was cut short and cannot be finished: {}", other,
                                 journal ? "its journal is gone" : journal.error().message()));
      continue;
    }
    bool rolled_back = false;
    auto done = resume(store, other, **journal, rolled_back);
    if (!done) {
      said.push_back(fmt::format("The undo of {} was cut short and cannot be finished: {}", other,
                                 done.error().message()));
      continue;
    }
    said.push_back(rolled_back
                       ? fmt::format("The undo of {} was cut short before it changed anything; "
                                     "it was rolled back.",
                                     other)
                       : fmt::format("The undo of {} was cut short; it is finished now.", other));
    if (other == id && !rolled_back) own = std::move(*done);
  }
  return said;
}

tl::expected<Restored, Error> restore(const std::string& store, const std::string& id,
                                      bool dry_run) {
  return restore(store, id, dry_run, {});
}

tl::expected<Restored, Error> restore(const std::string& store, const std::string& id, bool dry_run,
                                      const std::vector<std::string>& leave_alone) {
  return restore(store, id, dry_run, leave_alone, {});
}

tl::expected<Restored, Error> restore(const std::string& store, const std::string& id, bool dry_run,
                                      const std::vector<std::string>& leave_alone,
                                      const std::vector<std::string>& recorder_folders) {
  if (auto checked = load(store, id); !checked) return tl::unexpected(checked.error());
  std::vector<std::string> said;
  if (dry_run) {
    for (const std::string& other : cut_short(store)) {
      said.push_back(fmt::format("The undo of {} was cut short; undo finishes it.", other));
    }
  } else {
    std::optional<Restored> own;
    said = finish_cut_short(store, id, own);
    if (own) {
      own->cut_short = std::move(said);
      return std::move(*own);
    }
  }
  // One restore of an entry at a time: a second one would find the first one's journal.
  std::optional<RestoreLock> lock = dry_run ? std::nullopt : lock_restore(store + "/" + id);
  if (!dry_run && !lock) {
    return tl::unexpected(Error::text(fmt::format("{} is being undone already", id)));
  }
  auto entry = load(store, id);
  if (!entry) return tl::unexpected(entry.error());
  if (entry->undone_unix) {
    auto redo = redo_of(store, id);
    return tl::unexpected(Error::text(
        redo ? fmt::format("{} was already undone; undoing it again would replace what changed "
                           "since. To put back what that undo replaced: kestrove undo {}",
                           id, *redo)
             : fmt::format("{} was already undone; undoing it again would replace what changed "
                           "since",
                           id)));
  }
  if (auto why = unbound_reason(store, *entry, recorder_folders)) {
    return tl::unexpected(Error::text(fmt::format(
        "{} is refused: nothing vouches that Kestrove made it ({}); nothing was changed", id,
        *why)));
  }
  if (never_ran(*entry)) {
    return tl::unexpected(Error::text(fmt::format(
        "nothing changed: every path of {} is still as it was saved (the action never ran)", id)));
  }

  const std::optional<std::string> home = home_dir();
  path::Fence fence = path::fence(home, store);
  Work w{store, id, *entry, home.value_or(""), ""};
  const std::vector<Outside> outside = outside_named(store, *entry, home);
  std::vector<bool> left(entry->items.size(), false);
  // The entry's folder replaced since (by a link to another folder, say): nothing is read
  // from or written into what now stands there.
  const bool anchor_moved = entry->cwd_id && entry->cwd.starts_with('/') && [&] {
    auto now_id = reach::folder_id(path::normalize(entry->cwd));
    return now_id && *now_id != *entry->cwd_id;
  }();
  std::vector<Step> steps;
  std::vector<std::string> safe_paths;
  Restored result;
  result.id = id;
  result.cut_short = std::move(said);
  for (std::size_t i = 0; i < entry->items.size(); ++i) {
    const Item& item = entry->items[i];
    const std::string& p = item.path;
    left[i] = std::any_of(leave_alone.begin(), leave_alone.end(), [&](const std::string& other) {
      return path::within(path::normalize(p), path::normalize(other));
    });
    std::optional<std::string> why = path::refusal(p, fence);
    if (!why && outside[i].path) why = kOutsideItsFolders;
    if (!why && anchor_moved &&
        reach::anchor(path::normalize(p), entry->cwd, home.value_or("")) ==
            path::normalize(entry->cwd)) {
      why = reach::kAnchorMoved;
    }
    std::vector<Step> mine;
    std::optional<std::string> target_why;  // the file the link leads to is not written
    if (!why && !left[i]) {
      const std::string target = path::normalize(p);
      if (item.state == State::Absent) {
        mine.push_back(step_for(store, id, *entry, {i, target, true, false, false}));
      } else if (item.state != State::Skipped) {
        mine.push_back(step_for(store, id, *entry, {i, target, false, false, false}));
        if (item.target && files::examine(mine.back().copy + ".file")) {
          if (auto no = path::refusal(*item.target, fence)) {
            target_why = no;
          } else if (outside[i].target) {
            target_why = kOutsideItsFolders;
          } else {
            mine.push_back(step_for(store, id, *entry, {i, *item.target, false, false, true}));
          }
        }
        if (!files::examine(mine.front().copy)) why = "the saved copy is gone";
      }
      // A folder on the way that is no longer the one recorded refuses the item before its
      // current state is read for the redo entry.
      for (Step& s : mine) {
        if (why) break;
        auto place = place_of(w, s, /*make=*/false);
        if (!place && !is_gone(place.error())) why = place.error().message();
        if (!place && s.j.remove) s.nothing_there = true;
      }
    }
    if (left[i]) continue;
    if (why) {
      result.skipped.emplace_back(p, *why);
    } else if (item.state == State::Skipped) {
      result.skipped.emplace_back(p, item.note);
    } else {
      safe_paths.push_back(p);
      steps.insert(steps.end(), mine.begin(), mine.end());
      if (target_why) result.skipped.emplace_back(*item.target, *target_why);
    }
  }

  const std::vector<bool> later = changed_since(store, *entry);
  auto say_later = [&](const std::string& kept_in) {
    std::vector<bool> said(entry->items.size(), false);
    for (const Step& s : steps) {
      if (s.j.link_file || !later[s.j.item] || said[s.j.item]) continue;
      said[s.j.item] = true;
      result.changed_later.emplace_back(entry->items[s.j.item].path, kChangedLater + kept_in);
    }
  };
  // A folder saved in part comes back in part: what its copy lacks is named.
  auto say_unsaved = [&] {
    for (const Item& item : entry->items) {
      if (!item.unsaved) continue;
      if (std::find(result.restored.begin(), result.restored.end(), item.path) ==
          result.restored.end()) {
        continue;
      }
      for (const std::string& path : *item.unsaved) {
        result.skipped.emplace_back(path, "it could not be saved (name too long)");
      }
    }
  };
  if (dry_run) {
    say_later("undoing keeps your later version in a redo entry");
    for (const Step& s : steps) {
      if (s.j.link_file) continue;
      (s.j.remove ? result.removed : result.restored).push_back(entry->items[s.j.item].path);
    }
    say_unsaved();
    return result;
  }

  // Nothing to put back: no redo entry is made, as there is nothing to take back.
  if (steps.empty()) return result;
  // The redo entry is named in the journal before its copies are made: a restore killed while
  // it makes them leaves a journal that rolls back, and the half-made entry goes with it.
  Journal pending{"", false, {}};
  auto note_redo = [&](const std::string& redo_id) -> tl::expected<void, Error> {
    pending.redo_id = redo_id;
    return write_journal(store + "/" + id, pending);
  };
  auto redo = snapshot(store, safe_paths, "you", entry->session, entry->cwd, "undo " + id, id,
                       nullptr, note_redo);
  if (!redo) {
    if (!pending.redo_id.empty()) {
      remove_journal(store + "/" + id);
      (void)remove_copy(store + "/" + pending.redo_id);
    }
    return tl::unexpected(redo.error());
  }
  const std::string redo_folder = store + "/" + redo->id;
  auto give_up = [&](const Error& e) -> tl::expected<Restored, Error> {
    remove_journal(store + "/" + id);
    (void)remove_copy(redo_folder);
    return tl::unexpected(e);
  };
  // What the undo replaces must be kept first, or the undo could not be taken back.
  for (const Item& kept : redo->items) {
    bool unsaved = kept.state == State::Skipped || kept.note.starts_with(kLinkedFileNotSaved);
    if (!unsaved) continue;
    return give_up(Error::text(fmt::format(
        "nothing was changed: the current {} could not be kept to take the undo back ({})",
        kestrove_core::paths::display(kept.path),
        kept.note.empty() ? std::string("not saved") : kept.note)));
  }
  if (entry->cwd_id && redo->cwd_id != entry->cwd_id) {
    // The redo writes where this entry's change was made, so it answers to the same folder.
    redo->cwd_id = entry->cwd_id;
    if (auto written = write_entry(redo_folder, *redo); !written) return give_up(written.error());
  }
  w.redo_id = redo->id;
  result.redo_id = redo->id;

  if (auto room = room_for(w, steps); !room) return give_up(room.error());
  Journal journal{redo->id, false, {}};
  for (const Step& s : steps) journal.steps.push_back(s.j);
  if (auto written = write_journal(store + "/" + id, journal); !written) {
    return give_up(written.error());
  }
  if (auto staged = stage_all(w, steps); !staged) return give_up(staged.error());
  journal.steps.clear();
  for (const Step& s : steps) journal.steps.push_back(s.j);
  journal.putting = true;
  note_own_writes(store, own_writes(steps, redo->id), unix_now());
  if (auto written = write_journal(store + "/" + id, journal); !written) {
    for (std::size_t n = 0; n < steps.size(); ++n) unstage(w, steps[n], n);
    return give_up(written.error());
  }

  Restored put;
  put_all(w, steps, put);
  // Refusals first were found in item order with the rest; keep the item order overall.
  result.restored = std::move(put.restored);
  result.removed = std::move(put.removed);
  result.skipped.insert(result.skipped.end(), put.skipped.begin(), put.skipped.end());
  say_unsaved();
  if (auto done = finish(w, result); !done) return tl::unexpected(done.error());
  if (result.restored.empty() && result.removed.empty()) {
    // Every path failed: the redo entry would only offer to undo nothing.
    (void)remove_copy(redo_folder);
    result.redo_id.clear();
  } else {
    say_later("your later version is kept in redo " + redo->id);
    std::erase_if(result.changed_later, [&](const auto& one) {
      return std::find(result.restored.begin(), result.restored.end(), one.first) ==
                 result.restored.end() &&
             std::find(result.removed.begin(), result.removed.end(), one.first) ==
                 result.removed.end();
    });
  }
  return result;
}

}  // namespace kestrove::undo
