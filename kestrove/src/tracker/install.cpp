/*
 * Installs and removes the root daemon and its helper bundle. stage() runs as the user: it writes
 * the small files into the config folder and records a digest of each, and of the program.
 * install_script() turns that Staged into one shell line that copies, checks, signs and loads, and
 * with_admin() runs such a line as root after a password dialog. The paths of the installed files
 * come from the small functions near the top, which the install and uninstall scripts share, so
 * both act on the same places.
 */
#include "tracker/install.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/process.hpp"
#include "service/launch_agent.hpp"

#ifndef KESTROVE_TRACKER_CODE
// A build that sets no value gets a stamp ending in sixteen zeros, the same for every such build.
#define KESTROVE_TRACKER_CODE 0
#endif

namespace kestrove::tracker {

namespace {

const std::string kBundleName = "Tessiva Kestrove.app";

// Leaves the plist and dict elements open; the caller has to append both closing tags.
std::string plist_head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n";
}
// Neither this nor string_value() escapes its text, so a value that may hold & or < must be
// escaped by the caller.
std::string key(std::string_view k) { return "    <key>" + std::string(k) + "</key>\n"; }
std::string string_value(std::string_view v) {
  return "    <string>" + std::string(v) + "</string>\n";
}

// The result is dropped: a failure here neither stops the caller nor gets reported.
void run_quietly(const std::vector<std::string>& argv) {
  (void)kestrove_platform::run_capture(argv);
}

}  // namespace

// With the variable set to "/tmp/r/", "/usr/bin/open" becomes "/tmp/r/usr/bin/open". Unset, empty
// or "/" leaves the path as it is. The argument must start with a slash, since none is added
// between the two parts.
std::string system_path(std::string_view absolute) {
  const char* root = std::getenv("KESTROVE_SYSTEM_ROOT");
  if (root == nullptr || *root == '\0') return std::string(absolute);
  std::string r = root;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + std::string(absolute);
}

std::string daemon_file() {
  return system_path("/Library/LaunchDaemons/" + std::string(kDaemonLabel) + ".plist");
}
// The name holds a space, so a shell command has to take this path through shell_quote().
std::string helper_bundle() { return system_path("/Library/PrivilegedHelperTools/" + kBundleName); }
std::string helper_executable() { return helper_bundle() + "/Contents/MacOS/Tessiva Kestrove"; }
// Holds the text of code_stamp(), not a SHA-256, whatever its name suggests.
std::string helper_stamp_file() { return helper_bundle() + "/Contents/Resources/source.sha256"; }
// Nothing is installed here; both scripts only delete this path.
std::string second_helper_path() {
  return system_path("/Library/PrivilegedHelperTools/" + std::string(kDaemonLabel));
}
std::string daemon_log() {
  return system_path("/Library/Logs/" + std::string(kDaemonLabel) + ".log");
}
std::string eslogger_path() { return system_path("/usr/bin/eslogger"); }

std::string code_stamp() {
  // Sixteen hex digits and the closing null. A code of 0x2a gives "tracker-code-000000000000002a".
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016" PRIx64,
                static_cast<std::uint64_t>(KESTROVE_TRACKER_CODE));
  return "tracker-code-" + std::string(digits);
}

// launchd passes each array entry as one argument without a shell, so spaces need no quotes; the
// home path only needs escaping for XML.
std::string daemon_plist(std::string_view home, std::uint32_t uid) {
  std::string out = plist_head();
  out += key("Label") + string_value(kDaemonLabel);
  out += key("ProgramArguments") + "    <array>\n";
  for (const std::string& a :
       {helper_executable(), std::string("tracking"), std::string("run"), std::string("--home"),
        kestrove::setup::xml_escape(home), std::string("--uid"), std::to_string(uid)})
    out += "        <string>" + a + "</string>\n";
  out += "    </array>\n";
  out += key("RunAtLoad") + "    <true/>\n";
  // launchd starts the program again whenever it ends, so killing the process does not stop it;
  // the job has to be booted out, as both scripts do.
  out += key("KeepAlive") + "    <true/>\n";
  out += key("ProcessType") + string_value("Background");
  out += key("StandardErrorPath") + string_value(daemon_log());
  out += "</dict>\n</plist>\n";
  return out;
}

std::string helper_info_plist() {
  std::string out = plist_head();
  out += key("CFBundleIdentifier") + string_value("com.tessiva.kestrove");
  out += key("CFBundleName") + string_value("Tessiva Kestrove");
  out += key("CFBundleDisplayName") + string_value("Tessiva Kestrove");
  // Must equal the file name at the end of helper_executable(), or the system finds no program in
  // the bundle.
  out += key("CFBundleExecutable") + string_value("Tessiva Kestrove");
  // Given without its extension; the script installs the file as Resources/AppIcon.icns.
  out += key("CFBundleIconFile") + string_value("AppIcon");
  out += key("CFBundlePackageType") + string_value("APPL");
  out += key("CFBundleShortVersionString") + string_value("0.1.0");
  out += key("LSBackgroundOnly") + "    <true/>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

// Inside single quotes the shell leaves every character alone except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Needs no root rights. The program itself is not copied here: Staged carries its path, and the
// script copies straight from there.
tl::expected<Staged, std::string> stage(std::string_view home, std::uint32_t uid,
                                        const std::string& program) {
  namespace fs = std::filesystem;
  std::string config = std::string(home) + "/.config/tessiva/kestrove";
  std::string folder = config + "/tracker-stage";
  if (auto made = kestrove_platform::make_own_folder(config); !made) {
    // A code of 0 marks a failure whose message is already complete; for the others the path is
    // added to the system's text.
    if (made.error().code == 0) return tl::unexpected(made.error().message);
    return tl::unexpected("cannot create " + config + ": " + made.error().text());
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tl::unexpected("cannot create " + folder + ": " + ec.message());
  Staged s;
  s.program = program;
  s.daemon_plist = config + "/tracker.plist";
  s.stage = folder;
  std::string plist = daemon_plist(home, uid);
  std::string info = helper_info_plist();
  std::string stamp = code_stamp();
  // The pairs only view plist, info and stamp, which must therefore stay alive and unchanged
  // through the loop. The first failed write ends staging, and files written before it stay in
  // place.
  for (const auto& [path, text] : {std::pair<std::string, std::string_view>{s.daemon_plist, plist},
                                   {folder + "/Info.plist", info},
                                   {folder + "/source.sha256", stamp},
                                   {folder + "/AppIcon.icns", app_icon}}) {
    if (auto written = kestrove_core::paths::replace_file(path, text); !written)
      return tl::unexpected("cannot write " + path + ": " + written.error().message());
  }
  // The digests come from what this program wrote and from its own file, taken now: the
  // script checks every copy once it sits in a root-owned place, so a file swapped in the
  // user's folder while the password dialog is up is never installed.
  s.daemon_plist_sha256 = kestrove_ml::hash::sha256_bytes(plist);
  s.info_sha256 = kestrove_ml::hash::sha256_bytes(info);
  s.stamp_sha256 = kestrove_ml::hash::sha256_bytes(stamp);
  s.icon_sha256 = kestrove_ml::hash::sha256_bytes(app_icon);
  // If the program is replaced after this, by an update for instance, the copy no longer matches
  // and the script stops before it loads anything; staging again takes a new digest.
  auto own = kestrove_ml::hash::sha256_file(program);
  if (!own) return tl::unexpected("cannot read " + program);
  s.program_sha256 = *own;
  return s;
}

// The order carries the meaning: files are copied first and the copies checked, not the sources.
// Signing comes after the checks because it rewrites the executable, whose digest would then no
// longer match. The daemon file goes in near the end, so launchd is not pointed at a bundle that
// failed a check.
std::string install_script(const Staged& s) {
  const std::string label(kDaemonLabel);
  const std::string app = shell_quote(helper_bundle());
  const std::string contents = helper_bundle() + "/Contents";
  const std::string plist = shell_quote(daemon_file());
  const std::string exe = shell_quote(helper_executable());
  const std::string info = shell_quote(contents + "/Info.plist");
  const std::string stamp = shell_quote(helper_stamp_file());
  const std::string icon = shell_quote(contents + "/Resources/AppIcon.icns");
  // Takes a path that is already quoted. shasum reads the file from standard input, so its output
  // is the digest and a dash, and cut keeps the digest.
  auto check = [](const std::string& quoted, const std::string& sha) {
    return "[ \"$(/usr/bin/shasum -a 256 < " + quoted + " | cut -d ' ' -f 1)\" = " + sha + " ]";
  };
  // Booting out may return before the old job is gone, so the first step polls for up to about 15
  // seconds, and its closing "true" lets a first installation, with no job to stop, go on. Loading
  // gets a second try after three seconds. The last step also ends in "true", so a failed enable
  // or kickstart does not turn a loaded daemon into a failed installation.
  std::vector<std::string> steps = {
      "{ launchctl bootout system/" + label + " 2>/dev/null; i=0; while launchctl print system/" +
          label + " >/dev/null 2>&1 && [ $i -lt 15 ]; do sleep 1; i=$((i+1)); done; true; }",
      "rm -rf " + app + " " + shell_quote(second_helper_path()),
      "mkdir -p " + shell_quote(contents + "/MacOS") + " " + shell_quote(contents + "/Resources"),
      "cp " + shell_quote(s.program) + " " + exe,
      "cp " + shell_quote(s.stage + "/Info.plist") + " " + info,
      "cp " + shell_quote(s.stage + "/source.sha256") + " " + stamp,
      "if [ -f " + shell_quote(s.stage + "/AppIcon.icns") + " ]; then cp " +
          shell_quote(s.stage + "/AppIcon.icns") + " " + icon + "; fi",
      check(exe, s.program_sha256),
      check(info, s.info_sha256),
      check(stamp, s.stamp_sha256),
      "{ [ ! -f " + icon + " ] || " + check(icon, s.icon_sha256) + "; }",
      "chown -R root:0 " + app,
      // Readable by everyone: the user's next `tracking on` reads the stamp to see that the
      // installation is current (without asking for the password again), and the system
      // settings read the name and icon to show the helper.
      "chmod 755 " + app + " " + shell_quote(contents) + " " + shell_quote(contents + "/MacOS") +
          " " + shell_quote(contents + "/Resources") + " " + exe,
      "chmod 644 " + info + " " + stamp,
      "{ [ ! -f " + icon + " ] || chmod 644 " + icon + "; }",
      // Braced: a bare "|| true" inside a chain of "&&" would also swallow every failure
      // before it, and the script would go on to load a daemon from a half-made bundle.
      "{ " + system_path("/usr/bin/codesign") + " --force --sign - " + app +
          " 2>/dev/null || true; }",
      "cp " + shell_quote(s.daemon_plist) + " " + plist,
      // A daemon file that fails its check is not left behind: its presence means "installed".
      "{ " + check(plist, s.daemon_plist_sha256) + " || { rm -f " + plist + "; false; }; }",
      "chown root:0 " + plist,
      "chmod 644 " + plist,
      "{ launchctl bootstrap system " + plist + " || { sleep 3; launchctl bootstrap system " +
          plist + "; }; }",
      "{ launchctl enable system/" + label + "; launchctl kickstart -k system/" + label +
          "; true; }",
  };
  std::string out;
  // Steps a, b and c become "a && b && c", so the first failure skips the rest. A new step that
  // uses ";" or "||" needs braces to count as one link of the chain.
  for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? " && " : "") + steps[i];
  return out;
}

// Joined with ";" rather than "&&", so the files go even when no job was loaded. Missing files are
// no error for rm -f, and the script can be run twice.
std::string uninstall_script() {
  return "launchctl bootout system/" + std::string(kDaemonLabel) + " 2>/dev/null; rm -f " +
         shell_quote(daemon_file()) + "; rm -rf " + shell_quote(helper_bundle()) + " " +
         shell_quote(second_helper_path());
}

tl::expected<void, std::string> with_admin(std::string_view script, std::string_view prompt) {
  // The script sits inside an AppleScript string, so its backslashes and double quotes need a
  // second layer of escaping on top of shell_quote(). A '\'' in the script is sent as '\\'', and
  // AppleScript hands the shell the first form again.
  auto escape = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '"')
        out += "\\\"";
      else
        out += c;
    }
    return out;
  };
  std::string apple = "do shell script \"" + escape(script) + "\" with prompt \"" + escape(prompt) +
                      "\" with administrator privileges";
  // An error here means that osascript gave no exit status at all; a status other than 0 is
  // handled apart from it below.
  auto status = kestrove::setup::quiet(system_path("/usr/bin/osascript"), {"-e", apple});
  if (!status) return tl::unexpected(status.error());
  if (*status != 0)
    return tl::unexpected(std::string("not approved (the password dialog was cancelled)"));
  return {};
}

void register_helper_app() {
  run_quietly({system_path("/System/Library/Frameworks/CoreServices.framework/Frameworks/"
                           "LaunchServices.framework/Support/lsregister"),
               "-f", helper_bundle()});
  run_quietly({system_path("/usr/bin/touch"), helper_bundle()});
}

// Registers the bundle first, so the settings can show its name and icon, then opens the Full Disk
// Access pane. The last call reveals the bundle in Finder without launching it, ready to be
// dragged into the list.
void open_full_disk_access() {
  register_helper_app();
  run_quietly({system_path("/usr/bin/open"),
               "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
  run_quietly({system_path("/usr/bin/open"), "-R", helper_bundle()});
}

}  // namespace kestrove::tracker
