#include "KestroveBar/ScreenFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "KestroveProtocol/KestrovePaths.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveBar::ScreenFiles {

namespace fs = std::filesystem;
namespace P = KestroveProtocol;

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string key(const P::RecorderEvent& event) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a64(event.summary)));
  return std::to_string(event.unix) + "-" + hex;
}

std::string folder(const P::Env& env) { return P::KestrovePaths::stateDirectory(env) + "/screens"; }

void ensureFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  ::mkdir(path.c_str(), 0700);
  // A folder made earlier (by us or the dashboard) with the home's default mode is narrowed;
  // a link or somebody else's folder is left alone.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 0777) != 0700) {
    ::chmod(path.c_str(), 0700);
  }
}

std::optional<std::string> url(const std::string& folder, const P::RecorderEvent& event,
                               bool small) {
  auto path = folder + "/" + key(event) + (small ? "-small.jpg" : ".jpg");
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

bool run(const P::ProcessRunner& runner, const std::vector<std::string>& argv) {
  kestrove_platform::RunOptions options;
  options.max_output = 0;
  auto result = runner(argv, options);
  return result && result->exit_status == 0;
}

namespace {

std::string freshId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Holds the name with an empty 0600 file so that the tool writes into a private file.
void reservePrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

bool capture(const std::string& folder, const std::vector<Target>& targets,
             const P::ProcessRunner& runner) {
  ensureFolder(folder);
  auto shot = folder + "/.shot-" + freshId() + ".jpg";
  reservePrivate(shot);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } cleanup{shot};
  if (!run(runner, {"screencapture", "-x", "-m", "-t", "jpg", shot})) return false;
  std::error_code ec;
  if (!fs::exists(shot, ec) || fs::file_size(shot, ec) == 0) return false;
  for (const auto& target : targets) {
    auto dir = fs::path(target.path).parent_path();
    auto temp =
        (dir / ("." + freshId() + "-" + fs::path(target.path).filename().string())).string();
    reservePrivate(temp);
    if (!run(runner, {"sips", "-Z", std::to_string(target.size), "-s", "format", "jpeg", "-s",
                      "formatOptions", std::to_string(target.quality), shot, "--out", temp})) {
      fs::remove(temp, ec);
      continue;
    }
    ::chmod(temp.c_str(), 0600);
    fs::rename(temp, target.path, ec);
    if (ec) fs::remove(temp, ec);
  }
  return true;
}

void writeJSON(const std::string& path, const P::Json& object) {
  ensureFolder(fs::path(path).parent_path().string());
  std::string text;
  try {
    text = object.dump();
  } catch (const std::exception&) {
    return;  // not serialisable: nothing is written
  }
  if (kestrove_core::paths::replace_file(path, text)) ::chmod(path.c_str(), 0600);
}

void prune(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  struct Entry {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Entry> shots;
  for (const auto& entry : it) {
    auto name = entry.path().filename().string();
    if (entry.path().extension() != ".jpg" || name == "live.jpg" || name.starts_with(".")) continue;
    std::error_code mec;
    auto t = entry.last_write_time(mec);
    shots.push_back({entry.path(), mec ? std::nullopt : std::optional(t)});
  }
  if (shots.size() <= kKeep) return;
  std::stable_sort(shots.begin(), shots.end(), [](const Entry& a, const Entry& b) {
    if (!a.modified || !b.modified) return a.modified.has_value() && !b.modified.has_value();
    return *a.modified > *b.modified;
  });
  for (std::size_t i = kKeep; i < shots.size(); ++i) fs::remove(shots[i].path, ec);
}

}  // namespace KestroveBar::ScreenFiles
