/*
 * Records which program file this process runs from, as its resolved path, size and modification
 * time, in a small JSON file under the home folder. Size and time are taken through `stamp_of`,
 * which is also what a later comparison uses, so both sides round and follow links alike.
 */
#include "setup/daemon_stamp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/current_exe.hpp"

namespace kestrove::setup {

namespace {

constexpr const char* kStateFolder = ".local/state/tessiva/kestrove";

std::string state_folder(const std::string& home) {
  std::string out = home;
  // "/home/me" and "/home/me/" give the same folder; an empty home gives a relative path.
  if (!out.empty() && out.back() != '/') out += '/';
  return out + kStateFolder;
}

}  // namespace

std::string daemon_stamp_path(const std::string& home) { return state_folder(home) + "/daemon.json"; }

std::optional<std::pair<std::uint64_t, std::int64_t>> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return std::pair<std::uint64_t, std::int64_t>(static_cast<std::uint64_t>(st.st_size),
                                                static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

void write_daemon_stamp(const std::string& home) {
  auto exe = kestrove_platform::current_exe();
  if (!exe) return;
  std::error_code ec;
  std::string canonical = std::filesystem::canonical(*exe, ec).string();
  // The path must be UTF-8 to go into JSON, so another path ends the call before a document is
  // built.
  if (ec || !kestrove_core::text::is_utf8(canonical)) return;
  auto stamp = stamp_of(canonical);
  if (!stamp) return;
  kestrove_core::json::Json doc = kestrove_core::json::Json::object();
  doc["pid"] = static_cast<std::uint32_t>(::getpid());
  doc["exe"] = canonical;
  doc["exe_len"] = stamp->first;
  doc["exe_mtime"] = stamp->second;
  // A failure here is not looked at: without the folder the replacement below fails too, and its
  // result is dropped.
  std::filesystem::create_directories(state_folder(home), ec);
  (void)kestrove_core::paths::replace_file(daemon_stamp_path(home),
                                           kestrove_core::json::to_compact(doc));
}

}  // namespace kestrove::setup
