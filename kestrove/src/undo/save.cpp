#include "undo/save.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/clone.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "undo/faults.hpp"
#include "undo/files.hpp"
#include "undo/reach.hpp"
#include "undo/stamp.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

constexpr const char* kNotCopyable = "not a regular file, folder or symbolic link";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Outcome of copying one file: done, a failure, or "this is no regular file after all".
struct FileCopy {
  bool special = false;
  std::optional<Error> failure;
};

std::optional<Error> copy_contents(int in, int out, const struct stat& st);

// `clone_first`: try a copy-on-write clone through the same two descriptors before copying,
// and refuse a file past kMaxCopyBytes that could not be cloned.
FileCopy copy_file(const std::string& source, int folder, const std::string& name,
                   bool clone_first = false) {
  // Non-blocking and checked after opening: a pipe swapped in since it was examined must not
  // hang the hook that is copying.
  Fd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return {false, Error::system(errno)};
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return {false, Error::system(errno)};
  if (!S_ISREG(st.st_mode)) return {true, std::nullopt};
  // Copies may hold secrets: private while written, the original's bits at the end.
  Fd out{
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return {false, Error::system(errno)};
  bool cloned = false;
#if defined(__linux__)
  cloned = clone_first && ::ioctl(out.fd, FICLONE, in.fd) == 0;
#endif
  if (clone_first && !cloned && static_cast<std::uint64_t>(st.st_size) > kMaxCopyBytes) {
    ::unlinkat(folder, name.c_str(), 0);
    return {false, Error::text(fmt::format("too big to copy (1 files, {} MB)",
                                           static_cast<std::uint64_t>(st.st_size) / 1'000'000))};
  }
  if (!cloned) {
    // A test's injected failure (a full disk, say) stands in for the copy's own.
    if (auto fails = faults::write_fails(name)) return {false, Error::system(*fails)};
    if (std::optional<Error> failure = copy_contents(in.fd, out.fd, st)) return {false, failure};
  }
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return {false, Error::system(errno)};
  // The copy keeps the original's time, so an unchanged large file can be told unchanged
  // without reading it whole.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.fd, times);
  return {};
}

// A clone was tried before (`save` clones first); here copy_file_range copies inside the
// kernel, which may share the blocks where the file system can, and a plain read and write
// loop is the fallback where it is not offered. Both go on from where the other stopped, so a
// file that grew since it was examined is copied whole. None on success.
std::optional<Error> copy_contents(int in, int out, const struct stat& st) {
#if defined(__linux__)
  for (auto left = static_cast<std::uint64_t>(st.st_size); left > 0;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return Error::system(errno);
    }
    if (n <= 0) break;  // not offered here, or the file shrank: the plain way goes on
    left -= static_cast<std::uint64_t>(n);
  }
#else
  (void)st;
#endif
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Error::system(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error::system(errno);
      done += w;
    }
  }
  return std::nullopt;
}

tl::expected<void, Error> make_link_like(const std::string& source, int folder,
                                         const std::string& name, const struct stat& st) {
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
  if (n < 0) return tl::unexpected(Error::system(errno));
  if (static_cast<std::size_t>(n) >= target.size())
    return tl::unexpected(Error::system(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), folder, name.c_str()) != 0) {
    return tl::unexpected(Error::system(errno));
  }
  return {};
}

// A real folder `name` inside `folder`, made if missing and opened; an existing link is not
// accepted in its place.
tl::expected<int, Error> make_folder(int folder, const std::string& name) {
  if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(Error::system(errno));
  }
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(Error::system(errno == ELOOP ? EEXIST : errno));
  return fd;
}

struct Size {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool over() const { return bytes > kMaxCopyBytes || files > kMaxCopyFiles; }
};

// One walk of a copy: its rules (none for a plain copy), where it is below the top, and what
// it has met so far.
struct Walk {
  const CopyRules* rules = nullptr;
  Copied out;
  Size size;
};

bool denied(const Error& error) {
  return error.code == std::errc::permission_denied ||
         error.code == std::errc::operation_not_permitted;
}

// Copies `source` to the member `name` of the open `folder`: the destination side is reached
// only through descriptors, so no link there is ever followed.
tl::expected<void, Error> copy_into(const std::string& source, int folder, const std::string& name,
                                    const std::string& relative, bool top, Walk& walk) {
  const CopyRules* rules = walk.rules;
  if (rules && !top && rules->leave_out && rules->leave_out(source, relative)) return {};
  auto unreadable = [&](const Error& error) -> tl::expected<void, Error> {
    if (rules && rules->pass_too_long && !top && error.code == std::errc::filename_too_long) {
      walk.out.too_long.push_back(source);
      return {};
    }
    if (rules && rules->pass_unreadable && !top) {
      // Gone since the listing: simply not there. May not be read: passed over, and said.
      if (error.code == std::errc::no_such_file_or_directory) return {};
      if (denied(error)) {
        walk.out.unreadable.push_back(source);
        return {};
      }
    }
    return tl::unexpected(error);
  };
  auto st = files::examine(source);
  if (!st) return unreadable(st.error());
  if (S_ISDIR(st->st_mode)) {
    auto names = files::list_members(source);
    if (!names) return unreadable(names.error());
    auto made = make_folder(folder, name);
    if (!made) return tl::unexpected(made.error());
    Fd inside{*made};
    for (const std::string& member : *names) {
      auto copied = copy_into(source + "/" + member, inside.fd, member,
                              relative.empty() ? member : relative + "/" + member, false, walk);
      if (!copied) return copied;
    }
    // Applied last, so a read-only folder could still be filled.
    if (::fchmod(inside.fd, st->st_mode & 07777) != 0) {
      return tl::unexpected(Error::system(errno));
    }
    return {};
  }
  if (rules) {
    walk.size.files += 1;
    walk.size.bytes += S_ISREG(st->st_mode) ? static_cast<std::uint64_t>(st->st_size) : 0;
    if (walk.size.bytes > rules->max_bytes || walk.size.files > rules->max_files) {
      return tl::unexpected(Error::text(fmt::format("too big to copy ({} files, {} MB)",
                                                    walk.size.files, walk.size.bytes / 1'000'000)));
    }
  }
  if (S_ISLNK(st->st_mode)) return make_link_like(source, folder, name, *st);
  bool special = !S_ISREG(st->st_mode);
  if (!special) {
    FileCopy copied = copy_file(source, folder, name);
    if (copied.failure) return unreadable(*copied.failure);
    special = copied.special;
  }
  if (special) {
    if (top) return tl::unexpected(Error::text(kNotCopyable));
    walk.out.left_out.push_back(source);
  }
  return {};
}

// Counts files and bytes under `source`, stopping as soon as a limit is passed.
tl::expected<Size, Error> measure(const std::string& source, const struct stat& top) {
  Size size;
  if (!S_ISDIR(top.st_mode)) {
    size.files = 1;
    size.bytes = static_cast<std::uint64_t>(top.st_size);
    return size;
  }
  std::vector<std::string> stack{source};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    auto names = files::list_members(folder);
    if (!names) return tl::unexpected(names.error());
    for (const std::string& name : *names) {
      std::string member = folder + "/" + name;
      auto st = files::examine(member);
      // Too long to open: the copy passes it over too, so it costs nothing.
      if (!st && st.error().code == std::errc::filename_too_long) continue;
      if (!st) return tl::unexpected(st.error());
      if (S_ISDIR(st->st_mode)) {
        stack.push_back(std::move(member));
      } else {
        size.files += 1;
        size.bytes += static_cast<std::uint64_t>(st->st_size);
      }
      if (size.over()) return size;
    }
  }
  return size;
}

std::string left_out_note(const LeftOut& left_out) {
  return fmt::format("left out {} item{} that {} not a regular file, folder or symbolic link: {}",
                     left_out.size(), left_out.size() == 1 ? "" : "s",
                     left_out.size() == 1 ? "is" : "are", left_out.front());
}

}  // namespace

tl::expected<void, Error> remove_any(const std::string& path) {
  auto st = files::examine(path);
  if (!st) {
    if (st.error().code == std::errc::no_such_file_or_directory) return {};
    return tl::unexpected(st.error());
  }
  if (S_ISDIR(st->st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return tl::unexpected(Error::system(ec));
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(Error::system(errno));
  return {};
}

tl::expected<void, Error> clone(const std::string& source, const std::string& destination) {
  auto cloned = kestrove_platform::clone_path(source, destination);
  if (!cloned) return tl::unexpected(Error::system(cloned.error()));
  return {};
}

namespace {

// The folder that will hold `destination`, made if missing and opened.
tl::expected<int, Error> open_parent(const std::string& destination) {
  std::filesystem::path target(destination);
  std::string parent = target.has_parent_path() ? target.parent_path().string() : ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(Error::system(errno));
  return fd;
}

}  // namespace

tl::expected<LeftOut, Error> copy_tree(const std::string& source, const std::string& destination) {
  auto folder = open_parent(destination);
  if (!folder) return tl::unexpected(folder.error());
  Fd parent{*folder};
  return copy_tree_at(source, parent.fd, std::filesystem::path(destination).filename().string());
}

tl::expected<LeftOut, Error> copy_tree_at(const std::string& source, int folder,
                                          const std::string& name) {
  Walk walk;
  if (auto copied = copy_into(source, folder, name, "", true, walk); !copied) {
    return tl::unexpected(copied.error());
  }
  return std::move(walk.out.left_out);
}

tl::expected<Copied, Error> copy_with(const std::string& source, const std::string& destination,
                                      const CopyRules& rules) {
  auto folder = open_parent(destination);
  if (!folder) return tl::unexpected(folder.error());
  Fd parent{*folder};
  return copy_with_at(source, parent.fd, std::filesystem::path(destination).filename().string(),
                      rules);
}

tl::expected<Copied, Error> copy_with_at(const std::string& source, int folder,
                                         const std::string& name, const CopyRules& rules) {
  Walk walk;
  walk.rules = &rules;
  if (auto copied = copy_into(source, folder, name, "", true, walk); !copied) {
    return tl::unexpected(copied.error());
  }
  return std::move(walk.out);
}

tl::expected<void, Error> remove_copy(const std::string& path) {
  if (remove_any(path)) return {};
  // A read-only folder cannot lose its members: open each one up (never through a link), then
  // try again.
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    auto st = files::examine(folder);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    (void)::chmod(folder.c_str(), (st->st_mode & 07777) | S_IRWXU);
    for (const std::string& name : files::member_names(folder))
      stack.push_back(folder + "/" + name);
  }
  return remove_any(path);
}

namespace {

// Whether `source` may be copied plainly: "too big to copy (N files, M MB)" past the limits.
tl::expected<void, Error> small_enough(const std::string& source) {
  auto st = files::examine(source);
  if (!st) return tl::unexpected(st.error());
  auto size = measure(source, *st);
  if (!size) return tl::unexpected(size.error());
  if (size->over()) {
    return tl::unexpected(Error::text(
        fmt::format("too big to copy ({} files, {} MB)", size->files, size->bytes / 1'000'000)));
  }
  return {};
}

}  // namespace

namespace {

// The rules of a save: the limits are checked before the copy, and a path too long to open
// is passed over and listed rather than losing the whole folder for it.
CopyRules save_rules() {
  CopyRules rules;
  rules.pass_too_long = true;
  return rules;
}

}  // namespace

std::string too_long_note(std::size_t count) {
  return fmt::format("{} file{} could not be saved (name{} too long)", count,
                     count == 1 ? "" : "s", count == 1 ? "" : "s");
}

std::optional<std::string> unsaved_note(const Entry& entry) {
  std::size_t count = 0;
  for (const Item& item : entry.items) count += item.unsaved ? item.unsaved->size() : 0;
  if (count == 0) return std::nullopt;
  return too_long_note(count);
}

tl::expected<Copied, Error> save(const std::string& source, const std::string& destination) {
#if defined(__linux__)
  // A regular file (what most saves are) is cloned or copied through one open of each side,
  // not a clone tried and taken away again before the copy opens both anew.
  if (auto st = files::examine(source); st && S_ISREG(st->st_mode)) {
    auto folder = open_parent(destination);
    if (!folder) return tl::unexpected(folder.error());
    Fd parent{*folder};
    FileCopy copied =
        copy_file(source, parent.fd, std::filesystem::path(destination).filename().string(), true);
    if (copied.failure) return tl::unexpected(*copied.failure);
    if (!copied.special) return Copied{};
    // No regular file any more: the general way below says what it is.
  }
#endif
  if (clone(source, destination)) return Copied{};
  if (auto small = small_enough(source); !small) return tl::unexpected(small.error());
  return copy_with(source, destination, save_rules());
}

tl::expected<Copied, Error> save_at(const std::string& source, int folder,
                                    const std::string& name) {
  if (kestrove_platform::clone_path_at(source, folder, name)) return Copied{};
  if (auto small = small_enough(source); !small) return tl::unexpected(small.error());
  return copy_with_at(source, folder, name, save_rules());
}

tl::expected<std::string, Error> create_entry_folder(const std::string& store,
                                                     const std::string& first_id) {
  // The store holds copies of the person's files and is where undo takes them back from: a link
  // or a folder others may write is refused, never written into.
  auto root = kestrove_platform::open_own_folder(store, kestrove_platform::IfMissing::kCreate);
  if (!root) return tl::unexpected(Error::text(root.error().message));
  if (auto narrowed = kestrove_platform::narrow_own_folder(root->get(), store); !narrowed) {
    return tl::unexpected(Error::text(narrowed.error()));
  }
  if (auto claimed = claim_store(store); !claimed) return tl::unexpected(claimed.error());
  std::string id = first_id;
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    int err = make_entry_folder(store, id);
    if (err == 0) return id;
    // Two processes may draw the same id in one second; the loser takes another.
    if (err != EEXIST || attempt >= 100) {
      return tl::unexpected(Error::system(err).context("cannot create the undo store"));
    }
    std::string fresh = new_id();
    id = fresh == id
             ? fmt::format("{}-{:06x}", fresh.substr(0, fresh.find('-')), random() & 0xFFFFFFu)
             : fresh;
  }
}

namespace {

// A write through a link changes the file it leads to, not the link: for a link to a regular
// file that file's contents are saved too (as `<copy>.file`), with both names in the item.
void save_linked_file(const std::string& copy, Item& item) {
  char* real = ::realpath(item.path.c_str(), nullptr);
  if (!real) return;  // a dangling link: the link is all there is
  std::string file = real;
  std::free(real);
  auto st = files::examine(file);
  if (!st || !S_ISREG(st->st_mode) || !kestrove_core::text::is_utf8(file)) return;
  std::string seen = stamp(*st);
  if (auto saved = save(file, copy + ".file"); !saved) {
    item.note = std::string(kLinkedFileNotSaved) + saved.error().message();
    return;
  }
  item.target = file;
  item.target_seen = std::move(seen);
  item.target_parents = reach::parent_ids(file);
}

}  // namespace

tl::expected<Entry, Error> snapshot(const std::string& store, const std::vector<std::string>& paths,
                                    const std::string& agent, const std::string& session,
                                    const std::string& cwd, const std::string& summary,
                                    const std::optional<std::string>& undoes,
                                    const std::function<void(Entry&)>& finish,
                                    const FolderMade& made) {
  auto id = create_entry_folder(store, new_id());
  if (!id) return tl::unexpected(id.error());
  if (made) {
    if (auto noted = made(*id); !noted) {
      (void)remove_copy(store + "/" + *id);
      return tl::unexpected(noted.error());
    }
  }
  // Only when it differs: setting the same mode again is still a write to the disk's journal.
  if (struct stat st{}; ::stat(store.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) {
    ::chmod(store.c_str(), 0700);
  }
  std::string folder = store + "/" + *id;

  Entry entry;
  entry.id = *id;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Item item;
    item.path = paths[i];
    auto st = files::examine(paths[i]);
    // Stamped before the copy, so a copy that touched the original could only make the
    // entry look changed, never unchanged.
    std::optional<std::string> seen = st ? std::optional(stamp(*st)) : std::nullopt;
    if (!st) {
      item.state = State::Absent;
    } else if (auto saved = save(paths[i], folder + "/" + std::to_string(i)); !saved) {
      item.state = State::Skipped;
      item.note = saved.error().message();
    } else {
      item.state = S_ISLNK(st->st_mode)   ? State::Symlink
                   : S_ISDIR(st->st_mode) ? State::Dir
                                          : State::File;
      if (item.state != State::Dir) item.seen = std::move(seen);
      if (!saved->left_out.empty()) item.note = left_out_note(saved->left_out);
      if (!saved->too_long.empty()) {
        // Said first: it is what an undo of this item cannot give back.
        item.note = too_long_note(saved->too_long.size()) +
                    (item.note.empty() ? std::string() : "; " + item.note);
        item.unsaved.emplace();
        for (const std::string& path : saved->too_long) {
          item.unsaved->push_back(kestrove_core::paths::display(path));
        }
      }
      if (item.state == State::Symlink) save_linked_file(folder + "/" + std::to_string(i), item);
    }
    item.parents = reach::parent_ids(paths[i]);
    entry.items.push_back(std::move(item));
  }
  entry.unix = unix_now();
  entry.agent = agent;
  entry.session = session;
  entry.cwd = cwd;
  if (cwd.starts_with('/')) entry.cwd_id = reach::folder_id(cwd);
  entry.summary = summary;
  entry.undoes = undoes;
  if (finish) finish(entry);
  if (auto written = write_entry(folder, entry); !written) return tl::unexpected(written.error());
  return entry;
}

}  // namespace kestrove::undo
