/*
 * Creates a uniquely named temporary folder and hands it to a move-only owner whose destructor
 * deletes the whole tree. On failure scratch_dir returns an error and no owner, so it removes a
 * folder it has already made itself.
 */
#include "online/scratch.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "kestrove_core/paths/components.hpp"

namespace kestrove::online {

Scratch::~Scratch() {
  // A moved-from Scratch holds an empty path, so only the last owner deletes the folder.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);  // links inside are removed, not followed
}

tl::expected<Scratch, ErrorChain> scratch_dir(std::string_view label) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::string path = kestrove_core::paths::join(
      base, fmt::format("kestrove-{}-{}-{}", label, ::getpid(), nanos < 0 ? 0 : nanos));
  if (::mkdir(path.c_str(), 0700) != 0) {
    return tl::unexpected(ErrorChain::system("cannot create a temporary folder", errno));
  }
  // The umask may have narrowed the mode, never widened it; 0700 is what the folder needs.
  if (::chmod(path.c_str(), 0700) != 0) {
    // rmdir may overwrite errno, so the chmod reason is saved before the cleanup.
    int saved = errno;
    ::rmdir(path.c_str());
    return tl::unexpected(ErrorChain::system(saved));
  }
  return Scratch(std::move(path));
}

}  // namespace kestrove::online
