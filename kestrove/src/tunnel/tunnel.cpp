/*
 * Runs the tunnel command: cli() reads HOME, picks status, setup or remove, and turns a returned
 * ErrorChain into an error line and exit code 1. Setup is a chain in which one step feeds the
 * next: cloudflared's path, the sign-in certificate, the tunnel id, the DNS route, the config
 * file, then the two services. Nothing is kept in memory between runs; files under the home folder
 * carry the state, and the config file's presence is what counts as set up. During setup, launch
 * agents and systemd units are both built from the command lines of agents_of(), and freedesktop()
 * decides which kind is written.
 */
#include "tunnel/tunnel.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/desktop_words.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/process.hpp"
#include "service/launch_agent.hpp"
#include "service/user_units.hpp"

#ifndef KESTROVE_SHARE_HOST
// Can be overridden when compiling. The host goes into the DNS route, the ingress rule and the
// printed link, so after a change an existing route and config file keep the old host until setup
// runs again.
#define KESTROVE_SHARE_HOST "share.tessiva.com"
#endif
#ifndef KESTROVE_SHARE_DOMAIN
// Used in the sign-in prompt to tell the user which account to pick; no cloudflared argument is
// built from it.
#define KESTROVE_SHARE_DOMAIN "tessiva.com"
#endif

namespace kestrove::tunnel {

namespace fs = std::filesystem;

namespace {

using Result = tl::expected<void, ErrorChain>;

// stat() follows symbolic links, so a link to a binary counts, while a folder, a dangling link or
// an unreachable path gives false. The execute bit is not looked at.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// cloudflared's own folder: the sign-in certificate, the tunnel credentials and our config lie
// side by side in it.
std::string folder(const std::string& home) { return (fs::path(home) / ".cloudflared").string(); }

// Builds text for messages, with one space between arguments and no quoting; processes are started
// from the argument vector instead.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// An error from here means that there is no run result at all. A command that ran and failed comes
// back as a value, so callers must check exit_status as well.
tl::expected<kestrove_platform::RunResult, ErrorChain> capture(
    const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = kestrove_platform::run_capture(argv, {});
  if (!r) return tl::unexpected(ErrorChain::text(r.error()).context("cloudflared " + joined(args)));
  return *r;
}

// The std::string is made within the same expression, while the temporary from display() is still
// alive.
std::string text_of(const std::string& bytes) {
  return std::string(kestrove_core::text::trim(kestrove_core::paths::display(bytes)));
}

void print_line(const std::string& line) { std::printf("%s\n", line.c_str()); }

// Both service managers and the "did not start" message take the path from here, so the log a user
// is pointed to is the one being written. The Library folder is used on freedesktop systems too.
std::string log_path(const std::string& home, std::string_view label) {
  return (fs::path(home) / "Library/Logs/Tessiva" / (std::string(label) + ".log")).string();
}

bool freedesktop() {
  return kestrove_platform::desktop() == kestrove_platform::Desktop::Freedesktop;
}

// Presence is what counts: a variable set to an empty value also skips the service manager.
bool skip_service_manager() { return std::getenv("KESTROVE_SKIP_LAUNCHCTL") != nullptr; }

// What the two services run: the dashboard of this program, and cloudflared on our tunnel.
std::vector<std::pair<std::string_view, std::vector<std::string>>> agents_of(
    const std::string& home, const std::string& program, const std::string& id,
    const std::string& exe) {
  // The dashboard stands first so that it is started before the tunnel that forwards to it, and
  // start_units() relies on there being exactly two entries. The labels are views of constants, so
  // they outlive the returned vector.
  return {{kDashboardLabel, {exe, "dashboard"}},
          {kTunnelLabel,
           {program, "--config", config_path(home), "tunnel", "--no-autoupdate", "run", id}}};
}

// The user units of the two services, started and checked: success only once both run.
Result start_units(const std::string& home, const std::string& program, const std::string& id,
                   const std::string& exe) {
  const auto agents = agents_of(home, program, id, exe);
  // Both units are written before the manager is asked anything, so they are in place even when it
  // is skipped or does not answer.
  for (const auto& [label, args] : agents) {
    if (auto ok = service::write_unit(home, label, unit_of(label, args, home)); !ok) {
      return tl::unexpected(ok.error());
    }
  }
  if (skip_service_manager()) return {};
  // Without a manager nothing would start the services, so this is a failure, and the message
  // hands over both commands.
  if (!service::manager_answers()) {
    return tl::unexpected(ErrorChain::text("no service manager: run `" + joined(agents[0].second) +
                                           "` and `" + joined(agents[1].second) + "` yourself"));
  }
  std::vector<std::string> stopped;
  for (const auto& [label, args] : agents) {
    // The wait of up to ten seconds follows only a restart that reported success. The loop goes on
    // after a failure so that the message can name both services.
    if (!service::restart_unit(label) || !service::wait_active(label, std::chrono::seconds(10))) {
      stopped.push_back(std::string(label == kDashboardLabel ? "the dashboard" : "cloudflared") +
                        " (its log: " + log_path(home, label) + ")");
    }
  }
  if (stopped.empty()) return {};
  // One entry gives "did not start: the dashboard (…)"; two are joined with "and". There are two
  // agents, so no third entry can occur.
  std::string names = stopped[0];
  if (stopped.size() > 1) names += " and " + stopped[1];
  return tl::unexpected(ErrorChain::text("did not start: " + names));
}

Result write_agents(const std::string& home, const std::string& program, const std::string& id,
                    const std::string& exe) {
  if (freedesktop()) return start_units(home, program, id, exe);
  std::error_code ec;
  // ofstream does not create folders, so LaunchAgents must exist before the files are written.
  // Folders that already exist are no error.
  for (const char* sub : {"Library/LaunchAgents", "Library/Logs/Tessiva"}) {
    fs::create_directories(fs::path(home) / sub, ec);
    if (ec)
      return tl::unexpected(ErrorChain::system(ec).context("cannot create " + home + "/" + sub));
  }
  const auto agents = agents_of(home, program, id, exe);
  for (const auto& [label, args] : agents) {
    const std::string path = plist_path(home, label);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << launch_agent(label, args, home);
    // Closing flushes the buffer, so a late write error such as a full disk is visible in the
    // stream state tested next.
    out.close();
    if (!out) return tl::unexpected(ErrorChain::text("cannot write " + path));
  }
  // Starts after both files are written: a failed write returns earlier and leaves running agents
  // alone. load() reports nothing back, so success here stands for the written files, unlike in
  // start_units().
  for (const auto& [label, args] : agents) load(home, label);
  return {};
}

Result status(const std::string& home, bool json) {
  if (json) {
    kestrove_core::json::Json out = kestrove_core::json::Json::object();
    // The keys are printed in the order they are set here, and the tests compare the line as exact
    // text.
    out["set_up"] = is_set_up(home);
    out["hostname"] = std::string(public_host());
    auto program = cloudflared(home);
    // JSON has to be UTF-8 but a path may hold any bytes, so such a path is reported as an error
    // instead of being altered.
    if (program && kestrove_core::text::is_utf8(*program)) {
      out["cloudflared"] = *program;
    } else if (program) {
      return tl::unexpected(ErrorChain::text("cloudflared's path is not valid text"));
    } else {
      out["cloudflared"] = nullptr;
    }
    print_line(kestrove_core::json::to_compact(out));
    return {};
  }
  if (is_set_up(home)) {
    print_line(common::for_desktop(std::string(public_host()) + " is set up on this Mac."));
  } else {
    print_line("Not set up. Run: kestrove tunnel setup");
  }
  return {};
}

// Can be repeated: a present certificate skips step 1, a live tunnel is reused, and the route and
// files are overwritten. The first failure returns at once and leaves earlier steps done, so the
// next run continues from them.
Result setup(const std::string& home) {
  auto program = cloudflared(home);
  if (!program) {
    return tl::unexpected(ErrorChain::text(
        "cloudflared is not installed. Install it with `brew install cloudflared`, then run this "
        "again."));
  }
  const std::string host(public_host());
  // Only the file's presence is checked; a certificate that Cloudflare no longer accepts shows up
  // as a failure of a later step.
  if (!regular_file(folder(home) + "/cert.pem")) {
    print_line("Step 1/4: sign in to Cloudflare in the browser (the account that has " +
               std::string(public_domain()) + ").");
    // stdout is buffered when it is a pipe, and the child writes to the same stream directly.
    // Without the flush its text could appear before this line.
    std::fflush(stdout);
    namespace platform = kestrove_platform;
    // Login runs on the inherited streams instead of through capture(), so its prompts reach the
    // user while this process waits for the exit.
    auto pid = platform::start_child(
        {*program, "tunnel", "login"}, platform::current_environment(),
        {platform::kInheritStream, platform::kInheritStream, platform::kInheritStream, true});
    if (!pid) {
      return tl::unexpected(ErrorChain::text(pid.error()).context("cloudflared tunnel login"));
    }
    if (platform::wait_child(*pid) != 0) {
      return tl::unexpected(ErrorChain::text("Cloudflare sign-in did not finish"));
    }
  }
  print_line("Step 2/4: tunnel " + std::string(kTunnelName));
  std::fflush(stdout);
  auto found = find_tunnel(*program);
  // Two levels: the outer error means the listing failed, an empty inner value means no live
  // tunnel and leads to the creation below.
  if (!found) return tl::unexpected(found.error());
  std::optional<std::string> id = *found;
  if (!id) {
    auto created = capture(*program, {"tunnel", "create", std::string(kTunnelName)});
    if (!created) return tl::unexpected(created.error());
    if (created->exit_status != 0) {
      return tl::unexpected(
          ErrorChain::text("could not create the tunnel: " + text_of(created->err)));
    }
    // The id is taken from a second listing, so the wording of the create command's output does
    // not matter.
    auto again = find_tunnel(*program);
    if (!again) return tl::unexpected(again.error());
    if (!*again) return tl::unexpected(ErrorChain::text("tunnel was created but is not listed"));
    id = **again;
  }
  print_line("  tunnel id " + *id);

  print_line("Step 3/4: " + host + " → tunnel");
  std::fflush(stdout);
  // The overwrite flag lets a repeated setup repoint a DNS record that already exists for the
  // host, such as one for an earlier tunnel.
  auto routed = capture(*program, {"tunnel", "route", "dns", "--overwrite-dns", *id, host});
  if (!routed) return tl::unexpected(routed.error());
  // Both streams are joined because the line that names the host may be on either.
  const std::string said =
      kestrove_core::paths::display(routed->out) + kestrove_core::paths::display(routed->err);
  if (routed->exit_status != 0) {
    return tl::unexpected(ErrorChain::text("could not point " + host + " at the tunnel: " +
                                           std::string(kestrove_core::text::trim(said))));
  }
  std::vector<std::string> lines;
  // The end of the text acts as a last separator: "a\nb" gives "a" and "b", while "a\n" gives "a"
  // and an empty line. After the last piece `at` is size + 1, which ends the loop.
  for (std::size_t at = 0; at <= said.size();) {
    auto end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  // Searching from the end shows the last line that names the host. If there is none, nothing is
  // printed and setup goes on.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find(host) != std::string::npos) {
      print_line("  " + std::string(kestrove_core::text::trim(*it)));
      break;
    }
  }

  print_line("Step 4/4: start the dashboard and the tunnel");
  std::fflush(stdout);
  std::error_code ec;
  fs::create_directories(folder(home), ec);
  if (ec) return tl::unexpected(ErrorChain::system(ec).context("cannot create " + folder(home)));
  // Must precede the services, since cloudflared is started with this path as --config. From here
  // on is_set_up() is true, even if a service then fails to start.
  if (auto ok = kestrove_core::paths::replace_file(config_path(home), config_yaml(home, *id));
      !ok) {
    return tl::unexpected(
        ErrorChain::system(ok.error()).context("cannot write " + config_path(home)));
  }
  // The dashboard service runs this same binary, so its path is fixed in the service file;
  // refresh_dashboard() can change it later.
  auto exe = kestrove_platform::current_exe();
  if (!exe)
    return tl::unexpected(ErrorChain::system(exe.error()).context("cannot find this program"));
  if (auto ok = write_agents(home, *program, *id, *exe); !ok) return ok;

  print_line("");
  print_line("✓ Share links now open at https://" + host +
             "/l/…  (only encrypted links; nothing else is reachable).");
  print_line("  Make one: kestrove dashboard --link   ·   Undo this: kestrove tunnel remove");
  return {};
}

// File errors are dropped, and a missing file is not one, so a repeated remove succeeds too. The
// certificate, credentials, DNS record and logs stay.
Result remove(const std::string& home) {
  const bool skip = skip_service_manager();
  // The tunnel goes first, so outside requests end before the dashboard they are forwarded to.
  for (std::string_view label : {kTunnelLabel, kDashboardLabel}) {
    std::error_code ec;
    if (freedesktop()) {
      // Stopped while the unit file still exists, because disabling a unit looks that file up.
      if (!skip) service::stop_unit(label);
      fs::remove(service::unit_path(home, label), ec);
      continue;
    }
    // The target has the form gui/<uid>/<label> and needs no plist, so it works when the file is
    // already gone. `setup::` names the namespace here: lookup before `::` passes over the
    // function setup().
    if (!skip) {
      (void)setup::quiet(
          "launchctl", {"bootout", "gui/" + std::to_string(kestrove_ipc::transport::current_uid()) +
                                       "/" + std::string(label)});
    }
    fs::remove(plist_path(home, label), ec);
  }
  std::error_code ec;
  fs::remove(config_path(home), ec);
  print_line("Stopped and removed. The Cloudflare tunnel itself is kept; delete it with:");
  print_line("  cloudflared tunnel delete " + std::string(kTunnelName));
  return {};
}

}  // namespace

std::string_view public_host() { return KESTROVE_SHARE_HOST; }
std::string_view public_domain() { return KESTROVE_SHARE_DOMAIN; }

std::optional<std::string> cloudflared(const std::string& home) {
  // A wrong path is not noticed here; it surfaces when the first cloudflared command is started.
  if (const char* set = std::getenv("KESTROVE_CLOUDFLARED"); set && *set) return std::string(set);
  std::vector<std::string> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      std::string part(rest.substr(0, colon));
      // An empty PATH entry means the current folder, which would differ for a service, so it is
      // skipped: "/a::/b" gives /a/cloudflared and /b/cloudflared.
      if (!part.empty()) candidates.push_back((fs::path(part) / "cloudflared").string());
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  candidates.emplace_back("/opt/homebrew/bin/cloudflared");
  candidates.emplace_back("/usr/local/bin/cloudflared");
  candidates.push_back((fs::path(home) / ".local/bin/cloudflared").string());
  for (const auto& c : candidates) {
    if (regular_file(c)) return c;
  }
  return std::nullopt;
}

// All or nothing: one malformed element also discards the good ones before it.
std::vector<ListedTunnel> parse_list(std::string_view text) {
  auto parsed = kestrove_core::json::parse_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<ListedTunnel> out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return {};
    auto id = item.find("id");
    auto name = item.find("name");
    if (id == item.end() || name == item.end() || !id->is_string() || !name->is_string()) return {};
    ListedTunnel t{id->get<std::string>(), name->get<std::string>(), std::nullopt};
    // A missing field and a null both leave deleted_at empty; another non-string value voids the
    // listing.
    if (auto d = item.find("deleted_at"); d != item.end() && !d->is_null()) {
      if (!d->is_string()) return {};
      t.deleted_at = d->get<std::string>();
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::string> live_tunnel(const std::vector<ListedTunnel>& listed) {
  for (const auto& t : listed) {
    if (t.name != kTunnelName) continue;
    // Go writes an unset time as 0001-01-01T00:00:00Z, so that prefix counts as not deleted, while
    // "2026-01-02T00:00:00Z" does not match and the search goes on.
    if (!t.deleted_at || t.deleted_at->rfind("0001", 0) == 0) return t.id;
  }
  return std::nullopt;
}

tl::expected<std::optional<std::string>, ErrorChain> find_tunnel(const std::string& program) {
  auto listed = kestrove_platform::run_capture({program, "tunnel", "list", "--output", "json"}, {});
  if (!listed) {
    return tl::unexpected(ErrorChain::text(listed.error()).context("cloudflared tunnel list"));
  }
  // cloudflared's own messages belong on the terminal.
  std::fwrite(listed->err.data(), 1, listed->err.size(), stderr);
  if (listed->exit_status != 0) {
    return tl::unexpected(ErrorChain::text("cloudflared could not list tunnels"));
  }
  // Only standard output is parsed, so warnings on standard error cannot spoil the JSON.
  return live_tunnel(parse_list(listed->out));
}

std::string config_path(const std::string& home) { return folder(home) + "/kestrove.yml"; }

std::string config_yaml(const std::string& home, const std::string& id) {
  return common::for_desktop(
             "# Written by `kestrove tunnel setup`. Only /l/ (encrypted share links) reaches this "
             "Mac.\n") +
         "tunnel: " + id + "\ncredentials-file: " + folder(home) + "/" + id +
         ".json\n"
         "ingress:\n"
         "  - hostname: " +
         std::string(public_host()) +
         "\n"
         "    path: ^/l/\n"
         "    service: http://127.0.0.1:" +
         std::to_string(kDashboardPort) +
         "\n"
         "  - service: http_status:404\n";
}

bool is_set_up(const std::string& home) { return regular_file(config_path(home)); }

std::string plist_path(const std::string& home, std::string_view label) {
  return (fs::path(home) / "Library/LaunchAgents" / (std::string(label) + ".plist")).string();
}

// Arguments, home and log path are escaped because they may hold & or quotes. The label is
// inserted as it is, so it must contain no XML special characters.
std::string launch_agent(std::string_view label, const std::vector<std::string>& arguments,
                         const std::string& home) {
  using setup::xml_escape;
  const std::string log = xml_escape(log_path(home, label));
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  out += "    <key>Label</key>\n    <string>" + std::string(label) + "</string>\n";
  out += "    <key>ProgramArguments</key>\n    <array>\n";
  for (const auto& a : arguments) out += "        <string>" + xml_escape(a) + "</string>\n";
  out += "    </array>\n";
  out += "    <key>EnvironmentVariables</key>\n    <dict>\n        <key>HOME</key>\n";
  out += "        <string>" + xml_escape(home) + "</string>\n    </dict>\n";
  // RunAtLoad starts the job when it is loaded, which includes login; KeepAlive has launchd start
  // it again whenever it exits.
  out += "    <key>RunAtLoad</key>\n    <true/>\n";
  out += "    <key>KeepAlive</key>\n    <true/>\n";
  out += "    <key>ProcessType</key>\n    <string>Background</string>\n";
  out += "    <key>StandardOutPath</key>\n    <string>" + log + "</string>\n";
  out += "    <key>StandardErrorPath</key>\n    <string>" + log + "</string>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

void load(const std::string& home, std::string_view label) {
  if (skip_service_manager()) return;
  setup::restart_launch_agent(label, plist_path(home, label));
}

kestrove_platform::UnitSpec unit_of(std::string_view label,
                                    const std::vector<std::string>& arguments,
                                    const std::string& home) {
  kestrove_platform::UnitSpec spec;
  // Any label but the dashboard's gets the tunnel's description.
  spec.description = label == kDashboardLabel ? "Tessiva Kestrove dashboard"
                                              : "Tessiva Kestrove share-link tunnel";
  spec.arguments = arguments;
  spec.environment = {{"HOME", home}};
  spec.out_log = spec.err_log = log_path(home, label);
  return spec;
}

void refresh_dashboard(const std::string& home, const std::string& program) {
  // Tested before anything else, so with the variable set even the file stays untouched.
  if (skip_service_manager()) return;
  if (freedesktop()) {
    // No unit means no setup, and a refresh must not install one.
    if (!regular_file(service::unit_path(home, kDashboardLabel))) return;
    auto written = service::write_unit(home, kDashboardLabel,
                                       unit_of(kDashboardLabel, {program, "dashboard"}, home));
    if (written && service::manager_answers()) (void)service::restart_unit(kDashboardLabel);
    return;
  }
  const std::string path = plist_path(home, kDashboardLabel);
  if (!regular_file(path)) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << launch_agent(kDashboardLabel, {program, "dashboard"}, home);
  out.close();
  // After a failed write the agent is not reloaded, and the caller is not told.
  if (out) load(home, kDashboardLabel);
}

int cli(const std::string& action, bool json) {
  // The lambda lets each action return a Result, so errors are printed and turned into an exit
  // code in one place.
  auto result = [&]() -> Result {
    const char* env = std::getenv("HOME");
    if (!env || !*env) return tl::unexpected(ErrorChain::text("HOME is not set"));
    const std::string home(env);
    if (action == "status") return status(home, json);
    if (action == "setup") return setup(home);
    if (action == "remove") return remove(home);
    return tl::unexpected(
        ErrorChain::text("unknown action `" + action + "` (setup, status, remove)"));
  }();
  // Pushes out buffered progress lines first, so that the error line comes after them.
  std::fflush(stdout);
  if (!result) {
    std::fprintf(stderr, "error: %s\n", result.error().full().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kestrove::tunnel
