/*
 * Renders file status as a comparable string, then checks each item of an entry against it, where
 * any doubt counts as touched.
 */
#include "undo/stamp.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "undo/files.hpp"

namespace kestrove::undo {

std::string stamp(const struct stat& st) {
  // Nanoseconds are zero-padded to nine digits, so 5 s and 42 ns end the stamp as 5.000000042.
  return fmt::format("{}:{}:{}:{}.{:09}", static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_ctim.tv_sec),
                     static_cast<long>(st.st_ctim.tv_nsec));
}

bool untouched(const Item& item) {
  switch (item.state) {
    case State::Absent: {
      struct stat st {};
      // An embedded NUL would cut c_str() short and test another path. Only ENOENT proves absence;
      // a failure such as EACCES gives false.
      return item.path.find('\0') == std::string::npos && ::lstat(item.path.c_str(), &st) != 0 &&
             errno == ENOENT;
    }
    case State::File:
    case State::Symlink: {
      auto st = files::examine(item.path);
      if (!item.seen || !st || stamp(*st) != *item.seen) return false;
      if (!item.target) return true;
      // Written through the link: the file it leads to tells.
      auto file = files::examine(*item.target);
      return item.target_seen && file && stamp(*file) == *item.target_seen;
    }
    case State::Dir:
    case State::Skipped:
      return false;
  }
  return false;
}

bool never_ran(const Entry& entry) {
  // Without the empty check the loop would pass vacuously and return true.
  if (entry.items.empty() || entry.undone_unix) return false;
  for (const Item& item : entry.items) {
    if (!untouched(item)) return false;
  }
  return true;
}

}  // namespace kestrove::undo
