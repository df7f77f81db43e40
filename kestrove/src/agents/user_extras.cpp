/*
 * Turns the user's extra agents into JSON and rewrites their file as one locked step.
 * change_user_extras opens and locks the sibling lock file, reads the current list, passes it to
 * the caller's change and replaces the file with the result. Each failure returns before the later
 * steps, and the descriptor's owner releases the lock on every way out.
 */
#include "agents/user_extras.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove::agents {

namespace {

using kestrove_core::json::Json;

Json strings(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

Json to_json(const ExtraAgent& extra) {
  Json out = Json::object();
  out["id"] = extra.id;
  out["display_name"] = extra.display_name;
  out["bundle_ids"] = strings(extra.bundle_ids);
  out["cli_names"] = strings(extra.cli_names);
  out["script_markers"] = strings(extra.script_markers);
  return out;
}

Json to_json(const std::vector<ExtraAgent>& extras) {
  Json out = Json::array();
  for (const ExtraAgent& e : extras) out.push_back(to_json(e));
  return out;
}

tl::expected<void, std::string> change_user_extras(std::string_view home, bool create_folder,
                                                   const ExtrasChange& change) {
  const std::string file = kestrove_core::protect::extra_files(home)[1];
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (create_folder) {
    if (auto made = kestrove_platform::make_own_folder(folder); !made) {
      return tl::unexpected(made.error().text());
    }
  }
  const std::string lock_path = file + ".lock";
  // O_CLOEXEC matters for the lock too: a flock belongs to the open file, so a child that
  // inherited it could keep the lock held after this process closes its own copy.
  kestrove_platform::UniqueFd lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    // Saved before the change runs, since the callback may overwrite errno.
    int err = errno;
    if ((err == ENOENT || err == ENOTDIR) && !create_folder) {
      // No configuration folder: there are no entries, and a change that adds none has
      // nothing to write.
      auto changed = change({});
      if (!changed) return tl::unexpected(changed.error());
      if (changed->empty()) return {};
    }
    // Also reached when the folder is missing but the change gave entries: they cannot be stored,
    // so the caller gets an error instead of a silent loss.
    return tl::unexpected("cannot lock " + lock_path + ": " + os_text(err));
  }
  int rc;
  // Blocks until the other holder lets go; a signal only restarts the wait.
  do {
    rc = ::flock(lock.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return tl::unexpected("cannot lock " + lock_path + ": " + os_text(errno));
  // Read only once the lock is held; a list read earlier could miss another command's entry and
  // then overwrite it.
  auto changed = change(kestrove_core::protect::read_extras(file));
  if (!changed) return tl::unexpected(changed.error());
  auto written =
      kestrove_core::paths::replace_file(file, kestrove_core::json::to_pretty(to_json(*changed)));
  if (!written) return tl::unexpected(written.error().message());
  return {};
}

}  // namespace kestrove::agents
