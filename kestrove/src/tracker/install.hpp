#pragma once
// Installing the privileged tracker helper: its fixed system places, the property lists, the
// root scripts run behind one administrator prompt, and the user-side steps after it.

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove::tracker {

inline constexpr std::string_view kDaemonLabel = "com.tessiva.kestrove.tracker";

// A fixed system path; tests move every one of them below KESTROVE_SYSTEM_ROOT when it is set.
std::string system_path(std::string_view absolute);

std::string daemon_file();         // /Library/LaunchDaemons/<label>.plist
std::string helper_bundle();       // /Library/PrivilegedHelperTools/Tessiva Kestrove.app
std::string helper_executable();   // …/Contents/MacOS/Tessiva Kestrove
std::string helper_stamp_file();   // …/Contents/Resources/source.sha256
std::string second_helper_path();  // /Library/PrivilegedHelperTools/<label>
std::string daemon_log();          // /Library/Logs/<label>.log
std::string eslogger_path();       // /usr/bin/eslogger

// The helper bundle's icon (an Apple icon image), carried inside the program.
extern const std::string_view app_icon;

// "tracker-code-" and the build's tracker code identifier as 16 hexadecimal digits.
std::string code_stamp();

std::string daemon_plist(std::string_view home, std::uint32_t uid);
std::string helper_info_plist();

// A path as one single-quoted shell word.
std::string shell_quote(std::string_view path);

// The files the install script copies, each with the SHA-256 it must have once copied.
struct Staged {
  std::string program;
  std::string program_sha256;
  std::string daemon_plist;  // the staged launch daemon file
  std::string daemon_plist_sha256;
  std::string stage;  // folder with Info.plist and source.sha256
  std::string info_sha256;
  std::string stamp_sha256;
  std::string icon_sha256;
};

// Stages the helper's files in the configuration folder under `home` and takes the digests of
// what was written and of the running program, before any prompt.
tl::expected<Staged, std::string> stage(std::string_view home, std::uint32_t uid,
                                        const std::string& program);
std::string install_script(const Staged& staged);
std::string uninstall_script();

// Runs the script as root after the system password dialog.
tl::expected<void, std::string> with_admin(std::string_view script, std::string_view prompt);
void register_helper_app();
void open_full_disk_access();

}  // namespace kestrove::tracker
