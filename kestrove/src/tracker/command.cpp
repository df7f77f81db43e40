#include "tracker/command.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/desktop_words.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "tracker/install.hpp"
#include "tracker/status.hpp"

namespace kestrove::tracker {

namespace {

std::int64_t now_unix() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : s;
}

bool installed() {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(daemon_file(), ec));
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

bool is_current(const std::string& home, std::uint32_t uid) {
  auto plist = kestrove_core::paths::read_regular_file(daemon_file());
  if (!plist || *plist != daemon_plist(home, uid)) return false;
  auto stamp = kestrove_core::paths::read_regular_file(helper_stamp_file());
  if (!stamp || trim(*stamp) != code_stamp()) return false;
  std::error_code ec;
  return std::filesystem::exists(helper_executable(), ec);
}

bool needs_fda(const std::string& home) {
  auto record = read_status(home);
  return record && record->state == "needs_full_disk_access";
}

tl::expected<std::string, std::string> turn_on(const std::string& home, std::uint32_t uid,
                                               bool json) {
  auto program = kestrove_platform::current_exe();
  if (!program) return tl::unexpected("cannot find this program: " + program.error().message());
  bool said_fda = needs_fda(home);
  if (is_current(home, uid) && (said_fda || is_running(home))) {
    register_helper_app();
    if (!is_running(home) && needs_fda(home)) open_full_disk_access();
    return status_message(home, now_unix(), json);
  }
  auto staged = stage(home, uid, *program);
  if (!staged) return tl::unexpected(staged.error());
  if (auto done = with_admin(install_script(*staged),
                             "Tessiva Kestrove needs your Mac password once to see what every AI "
                             "app does.");
      !done)
    return tl::unexpected(done.error());
  std::error_code ec;
  std::filesystem::remove(staged->daemon_plist, ec);
  register_helper_app();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  if (!is_running(home)) {
    open_full_disk_access();
    if (!json) {
      std::printf(
          "Installed. One more step: in System Settings \xE2\x86\x92 Privacy & Security "
          "\xE2\x86\x92 "
          "Full Disk Access,\nadd \"eslogger\" (drag it in from the Finder window that opened) and "
          "turn it on.\n");
    }
  }
  return status_message(home, now_unix(), json);
}

tl::expected<std::string, std::string> turn_off(const std::string& home, bool json) {
  if (auto done = with_admin(uninstall_script(),
                             "Tessiva Kestrove needs your Mac password to stop tracking.");
      !done)
    return tl::unexpected(done.error());
  (void)remove_status(home);
  return status_message(home, now_unix(), json);
}

constexpr const char* kOffText = "Whole-Mac tracking is off. Turn it on: kestrove tracking on";

}  // namespace

std::string status_message(const std::string& home, std::int64_t now, bool json) {
  auto record = read_status(home);
  bool is_installed = installed();
  std::string state;
  if (!is_installed) {
    state = "off";
  } else if (!record) {
    state = "starting";
  } else if (record->state == "running" && now - record->unix >= 301) {
    state = "stopped";
  } else if (record->state == "running" && now - record->unix >= 120) {
    state = "starting";
  } else {
    state = record->state;
  }
  if (json) {
    kestrove_core::json::Json out = kestrove_core::json::Json::object();
    out["installed"] = is_installed;
    out["state"] = state;
    out["detail"] = record ? record->detail : std::string();
    return kestrove_core::json::to_compact(out);
  }
  if (state == "off") return common::for_desktop(kOffText);
  if (state == "running") return common::for_desktop("Tracking every AI app on this Mac.");
  if (state == "stopped") {
    return common::for_desktop("Whole-Mac tracking stopped. Start it again: kestrove tracking on");
  }
  if (state == "needs_full_disk_access")
    return "Almost: turn on Full Disk Access for eslogger (kestrove tracking fda shows it).";
  return "Tracking: " + state;
}

int cli(const std::string& action, const std::optional<std::string>& home_arg,
        std::optional<std::uint32_t> uid_arg, bool json) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
  };
  if (action == "run") {
    if (!home_arg) return fail("--home is required");
    if (!uid_arg) return fail("--uid is required");
    return run(*home_arg, *uid_arg);
  }
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == '\0') return fail("HOME is not set");
  std::string home = home_env;
  std::uint32_t uid = kestrove_ipc::transport::current_uid();
  // Apple's event logger is all the tracker reads: elsewhere switching it would only fail later
  // on a missing macOS tool.
  if (action != "status" && !common::mac_desktop()) return fail(common::for_desktop(kOffText));
  tl::expected<std::string, std::string> message;
  if (action == "status") {
    message = status_message(home, now_unix(), json);
  } else if (action == "on") {
    message = turn_on(home, uid, json);
  } else if (action == "off") {
    message = turn_off(home, json);
  } else if (action == "fda") {
    open_full_disk_access();
    message = status_message(home, now_unix(), json);
  } else {
    return fail("unknown action `" + action + "` (status, on, off, fda)");
  }
  if (!message) return fail(message.error());
  if (!message->empty()) std::printf("%s\n", message->c_str());
  return 0;
}

}  // namespace kestrove::tracker
