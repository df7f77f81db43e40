/*
 * Adds the file names that patterns match to the arguments of a command tree. expand hands each
 * argument's pattern to match, which goes down the folders one path component at a time and lists
 * them through a callback; list_folder reads a real folder in the form match takes. One Budget
 * lasts for a whole expand call, so all patterns in the tree share its limits. Passing a limit is
 * an error, while matching nothing is not.
 */
#include "kestrove_core/shell/pathnames.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

namespace kestrove_core::shell::pathnames {

namespace {

// Whether a component holds a pattern character that no backslash escapes.
bool is_pattern(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '\\') {
      ++i;
    } else if (component[i] == '*' || component[i] == '?' || component[i] == '[') {
      return true;
    }
  }
  return false;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::vector<std::string_view> components(std::string_view pattern) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = pattern.find('/', start);
    out.push_back(pattern.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

struct Found {
  std::string written;  // as the shell would pass it
  std::string path;     // absolute
};

}  // namespace

tl::expected<std::vector<std::string>, std::string> match(std::string_view pattern,
                                                          const ResolveFolder& resolve,
                                                          const ListFolder& list, Budget& budget) {
  const std::vector<std::string_view> parts = components(pattern);
  std::size_t first = 0;
  while (first < parts.size() && !is_pattern(parts[first])) ++first;
  if (first == parts.size()) return std::vector<std::string>{};
  // The fixed leading part, as written and as a folder.
  std::string written;
  for (std::size_t i = 0; i < first; ++i) {
    if (i > 0) written += '/';
    written += unescape(parts[i]);
  }
  const bool absolute = pattern.starts_with('/');
  std::optional<std::string> folder =
      absolute && first == 1 ? std::optional<std::string>("/") : resolve(written);
  if (!folder) return std::vector<std::string>{};
  if (absolute && first == 1) written = "/";
  std::vector<Found> level{{written, *folder}};
  for (std::size_t i = first; i < parts.size() && !level.empty(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty()) {
      // "x//y" or a trailing "/": what is kept must be a folder, which the step before checked.
      for (Found& f : level) f.written += '/';
      continue;
    }
    const bool wild = is_pattern(part);
    const std::string literal = wild ? std::string() : unescape(part);
    const std::string glob(part);
    std::vector<Found> next;
    for (const Found& f : level) {
      auto entries = list(f.path);
      if (!entries) continue;
      budget.entries += entries->size();
      if (budget.entries > kMaxEntriesRead) {
        return tl::unexpected(fmt::format(
            "file name patterns read more than {} folder entries in one command", kMaxEntriesRead));
      }
      for (const Entry& e : *entries) {
        if (e.name == "." || e.name == "..") continue;
        if (!last && !e.folder) continue;
        // FNM_PERIOD lets a leading dot match only a dot written in the pattern, so `*` leaves out
        // .ssh.
        const bool hit = wild ? ::fnmatch(glob.c_str(), e.name.c_str(), FNM_PERIOD) == 0
                              : e.name == literal;
        if (!hit) continue;
        const std::string shown =
            f.written.empty() ? e.name
            : f.written.back() == '/' ? f.written + e.name
                                      : f.written + "/" + e.name;
        next.push_back(Found{shown, join(f.path, e.name)});
        // Checked at each component, so folders matched halfway count against the limit before the
        // next step lists them.
        if (next.size() > kMaxNamesPerWord) {
          return tl::unexpected(fmt::format(
              "a file name pattern matches more than {} names", kMaxNamesPerWord));
        }
      }
    }
    level = std::move(next);
  }
  std::vector<std::string> out;
  out.reserve(level.size());
  for (Found& f : level) out.push_back(std::move(f.written));
  std::sort(out.begin(), out.end());
  budget.names += out.size();
  if (budget.names > kMaxNamesPerCommand) {
    return tl::unexpected(fmt::format("file name patterns match more than {} names in one command",
                                      kMaxNamesPerCommand));
  }
  return out;
}

// The word with the pattern stays and its matches follow it as literal words, so without matches
// the command keeps its words. After an error the tree must not be used: earlier commands are
// already expanded and the current one's words have been moved out.
tl::expected<void, std::string> expand(CommandTree& tree, const ResolveFolder& resolve,
                                       const ListFolder& list) {
  Budget budget;
  for (const SimpleCommand* seen : tree.simple_commands()) {
    // The tree is ours to change; the walk only hands out read-only pointers.
    auto& command = const_cast<SimpleCommand&>(*seen);
    if (std::none_of(command.args.begin(), command.args.end(),
                     [](const Word& w) { return !w.pattern.empty(); })) {
      continue;
    }
    std::vector<Word> args;
    std::vector<std::size_t> new_index(command.args.size());
    for (std::size_t i = 0; i < command.args.size(); ++i) {
      new_index[i] = args.size();
      args.push_back(std::move(command.args[i]));
      if (args.back().pattern.empty()) continue;
      // match reads the pattern through a view into args, so it has to finish before the names are
      // added, which may reallocate args.
      auto names = match(args.back().pattern, resolve, list, budget);
      if (!names) return tl::unexpected(std::move(names.error()));
      for (const std::string& name : *names) args.push_back(Word::literal(name));
    }
    // Sites refer to arguments by index, and added words shift them: `a* $(x)` with two matches
    // gives new_index {0, 3}, so the site moves from 1 to 3.
    for (Substitution& s : command.substitutions) {
      if (s.site.kind == SubstSite::Kind::Argument && s.site.index < new_index.size()) {
        s.site.index = new_index[s.site.index];
      }
    }
    command.args = std::move(args);
  }
  return {};
}

std::optional<std::vector<Entry>> list_folder(const std::string& folder) {
  // O_DIRECTORY refuses anything else before an open could block on it.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  // Once fdopendir succeeds the stream owns fd and closedir closes it; only on failure is fd
  // closed by hand.
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Entry> out;
  while (const dirent* d = ::readdir(dir)) {
    Entry e{d->d_name, d->d_type == DT_DIR};
    // Some file systems report no type, and a link's type says nothing of its target. fstatat
    // without flags follows links, so a link to a folder counts as a folder and a broken one does
    // not.
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st {};
      e.folder = ::fstatat(fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(e));
    // Past the bound the caller refuses the pattern anyway; stop reading a huge folder.
    if (out.size() > kMaxEntriesRead) break;
  }
  ::closedir(dir);
  return out;
}

}  // namespace kestrove_core::shell::pathnames
