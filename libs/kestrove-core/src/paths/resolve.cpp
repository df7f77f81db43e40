#include "kestrove_core/paths/resolve.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_core::paths {

Entry lookup_entry(const std::string& absolute) {
  Entry out;
  if (absolute.find('\0') != std::string::npos) return out;
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) != 0) return out;
  if (S_ISDIR(st.st_mode)) {
    out.kind = Entry::Kind::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    // The size lstat gives may be 0 (some file systems) or stale: grow until it fits.
    std::string buf(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      ssize_t n = ::readlink(absolute.c_str(), buf.data(), buf.size());
      if (n < 0) return out;
      if (static_cast<std::size_t>(n) < buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        break;
      }
      buf.resize(buf.size() * 2);
    }
    out.kind = Entry::Kind::Link;
    out.target = std::move(buf);
  } else {
    out.kind = Entry::Kind::Other;
  }
  return out;
}

tl::expected<std::string, PathError> resolve_path(std::string_view absolute,
                                                  const EntryLookup& lookup, bool follow_last) {
  // Components still to walk, front first; link targets are pushed in front of the rest.
  // A trailing "/" (or "/.") makes the kernel follow a link at the end whatever the call.
  if (absolute.ends_with('/') || absolute.ends_with("/.")) follow_last = true;
  std::deque<std::string> todo;
  for (std::string_view part : split(absolute).parts) todo.emplace_back(part);
  std::string reached = "/";         // existing and free of links
  std::vector<std::string> missing;  // written components past the last existing one
  std::size_t links = 0;
  auto up = [](std::string& path) {
    std::size_t slash = path.find_last_of('/');
    path.resize(slash == 0 ? 1 : slash);
  };
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!missing.empty()) {
        missing.pop_back();
      } else {
        up(reached);
      }
      continue;
    }
    if (!missing.empty()) {
      missing.push_back(std::move(part));
      continue;
    }
    std::string next = join(reached, part);
    Entry entry = lookup(next);
    switch (entry.kind) {
      case Entry::Kind::Missing:
        missing.push_back(std::move(part));
        break;
      case Entry::Kind::Folder:
      case Entry::Kind::Other:
        reached = std::move(next);
        break;
      case Entry::Kind::Link: {
        if (todo.empty() && !follow_last) {
          reached = std::move(next);
          break;
        }
        if (++links > kMaxLinks) {
          return tl::unexpected(PathError::link_loop(std::string(absolute)));
        }
        Components target = split(entry.target);
        if (target.absolute) reached = "/";
        for (auto it = target.parts.rbegin(); it != target.parts.rend(); ++it) {
          todo.emplace_front(*it);
        }
        break;
      }
    }
  }
  for (const std::string& part : missing) reached = join(reached, part);
  return reached;
}

}  // namespace kestrove_core::paths
