/*
 * Gives a settings file that does not read a second name before a save takes its place. The
 * caller's `reads` judges the text; when it refuses, a hard link named after the path and the time
 * is made beside the file. An error result means that no such name could be made, and its message
 * already says that nothing was saved, so a caller has to check it before writing.
 */
#include "kestrove_core/paths/settings_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"

namespace kestrove_core::paths {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether the file at `path` holds settings that a save would lose.
bool needs_keeping(const std::string& path, const SettingsReads& reads) {
  auto text = read_regular_file(path);
  // A missing file has nothing to lose. With any other read error the content is unknown, so it
  // counts as worth keeping.
  if (!text) return text.error() != std::errc::no_such_file_or_directory;
  return !blank(*text) && !reads(*text);
}

}  // namespace

tl::expected<void, std::string> keep_unread_settings(const std::string& path,
                                                     const SettingsReads& reads,
                                                     std::int64_t now_unix) {
  if (!needs_keeping(path, reads)) return {};
  // A name already taken (two damaged files in one second) gets a count after the time.
  std::string kept = fmt::format("{}.bad-{}", path, now_unix);
  // link fails with EEXIST instead of replacing, so a file kept earlier stays. At time 7 the names
  // tried are `.bad-7`, `.bad-7-2` and so on up to `.bad-7-100`.
  for (int n = 2; ::link(path.c_str(), kept.c_str()) != 0; ++n) {
    if (errno != EEXIST || n > 100) {
      const std::error_code error(errno, std::generic_category());
      return tl::unexpected(fmt::format(
          "{} did not read and could not be kept beside it as {} ({}); nothing was saved",
          display(path), display(kept), error.message()));
    }
    kept = fmt::format("{}.bad-{}-{}", path, now_unix, n);
  }
  return {};
}

tl::expected<void, std::string> keep_unread_settings(const std::string& path,
                                                     const SettingsReads& reads) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return keep_unread_settings(path, reads, now);
}

}  // namespace kestrove_core::paths
