#include "dashboard/timeline_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "activity/rules.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_platform/unique_fd.hpp"
#include "online/settings.hpp"
#include "recorder/folders.hpp"
#include "screens/screens.hpp"
#include "undo/store.hpp"

namespace kestrove::dashboard {
namespace {

void add_stat(std::string& out, std::string_view name, const struct stat& st) {
  out += name;
  out += '\0';
  out += std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
         std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
         std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
}

// The folder itself and each of its entries, in name order; a missing folder adds its name.
void add_folder(std::string& out, const std::string& folder) {
  out += folder;
  out += '\n';
  kestrove_platform::UniqueFd fd(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return;
  add_stat(out, ".", st);
  int listing = ::dup(fd.get());
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) add_stat(out, name, st);
  }
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

TimelineCache::TimelineCache(Seams seams, std::chrono::seconds max_age)
    : seams_(std::move(seams)), max_age_(max_age) {}

SharedText TimelineCache::get() {
  std::string sources = seams_.sources();
  std::unique_lock lock(mutex_);
  const std::uint64_t failures_seen = failures_;
  while (building_) {
    built_.wait(lock);
    if (failures_ != failures_seen) return nullptr;
  }
  if (text_ && text_sources_ == sources && seams_.now() - text_time_ < max_age_) return text_;

  // A stale text is let go before the build, so two are never held at once.
  text_.reset();
  building_ = true;
  const std::uint64_t generation = generation_;
  const auto started = seams_.now();
  lock.unlock();
  SharedText built;
  try {
    if (auto text = seams_.build()) built = std::make_shared<const std::string>(std::move(*text));
  } catch (const std::exception&) {
    // A build that throws has failed like one that reports it.
  }
  // A build's intermediate data is freed by now, but the allocator keeps such pages for its
  // thread: every worker that builds would hold a build's worth for good. They go back now.
  release_free_memory();
  lock.lock();
  building_ = false;
  if (!built) {
    ++failures_;
  } else if (generation == generation_) {
    text_ = built;
    text_sources_ = std::move(sources);
    text_time_ = started;
  }
  built_.notify_all();
  return built;
}

void TimelineCache::clear() {
  std::lock_guard lock(mutex_);
  text_.reset();
  ++generation_;
}

std::string timeline_sources(const std::string& home) {
  std::set<std::string> folders = {
      recorder::state_folder(home), screens::screens_dir(home), online::config_dir(home),
      std::filesystem::path(activity::policy_path(home)).parent_path().string()};
  if (auto audit = kestrove_audit::paths::PlatformPaths::from_env().directory())
    folders.insert(audit->string());
  if (auto store = undo::store_dir()) folders.insert(*store);
  std::string out;
  for (const auto& folder : folders) add_folder(out, folder);
  return out;
}

}  // namespace kestrove::dashboard
