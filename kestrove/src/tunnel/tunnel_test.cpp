// `kestrove tunnel` as whole processes with the cloudflared and launchctl stand-ins and a
// private home whose path holds characters a property list must escape.
#include "tunnel/tunnel.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "kestrove_platform/process.hpp"
#include "kestrove_platform/systemd_unit.hpp"
#include "undo/testing.hpp"

namespace kestrove::tunnel {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::write_file;

constexpr const char* kId = "11111111-2222-3333-4444-555555555555";

class TunnelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a child that has closed its pipe then fails with an error instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(home());
  }
  // The YAML file and the messages carry these characters as they are; the property lists need
  // &amp; and &quot; in their place.
  std::string home() const { return dir_ / "home & \"q\""; }
  std::string log() const { return dir_ / "calls.log"; }
  std::string state() const { return dir_ / "tunnels.json"; }

  struct Result {
    int status;
    std::string out, err;
  };
  // `env -i` starts from an empty environment, so variables of the machine that runs the tests
  // cannot change a result. What the program needs is listed here in full.
  Result run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"env",
                                     "-i",
                                     "HOME=" + home(),
                                     "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
                                     "KESTROVE_DESKTOP=macos",
                                     "KESTROVE_STUB_LOG=" + log(),
                                     "KESTROVE_STUB_CLOUDFLARED_STATE=" + state()};
    // Extra settings come after the defaults and before the program. env applies assignments in
    // order, so a later one wins: passing "HOME=" leaves HOME set but empty.
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions o;
    // Ends a run that hangs, for instance in a wait for a child.
    o.timeout = std::chrono::seconds(60);
    auto r = kestrove_platform::run_capture(argv, o);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // If the program could not be run, status -1 is returned, which no normal exit gives, so the
    // caller's own status check fails as well.
    return r ? Result{r->exit_status, r->out, r->err} : Result{-1, "", ""};
  }
  std::string calls() const { return fs::exists(log()) ? read_file(log()) : ""; }

  undo::testing::TempDir dir_;
};

// The expected property list, spelled out apart from launch_agent() so that a change there shows
// up as a difference. Nothing is escaped here: arguments and home must be passed in escaped form.
std::string plist(const std::string& label, const std::vector<std::string>& args,
                  const std::string& escaped_home) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>" +
      label +
      "</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n";
  for (const auto& a : args) out += "        <string>" + a + "</string>\n";
  out +=
      "    </array>\n"
      "    <key>EnvironmentVariables</key>\n"
      "    <dict>\n"
      "        <key>HOME</key>\n"
      "        <string>" +
      escaped_home +
      "</string>\n"
      "    </dict>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>KeepAlive</key>\n"
      "    <true/>\n"
      "    <key>ProcessType</key>\n"
      "    <string>Background</string>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>" +
      escaped_home + "/Library/Logs/Tessiva/" + label +
      ".log</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>" +
      escaped_home + "/Library/Logs/Tessiva/" + label +
      ".log</string>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

TEST_F(TunnelRun, SetupSignsInCreatesRoutesAndWritesEverything) {
  const std::string host(public_host());
  // The variable keeps launchctl from being called, yet both property lists are still written.
  auto r = run({"tunnel", "setup"}, {"KESTROVE_SKIP_LAUNCHCTL=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The output is a pipe here, so the login line, which the child writes itself, stands in its
  // place only because setup flushes before starting it. The "Added CNAME" line is the one picked
  // from the route command's output, trimmed and indented by two spaces.
  EXPECT_EQ(r.out, "Step 1/4: sign in to Cloudflare in the browser (the account that has " +
                       std::string(public_domain()) +
                       ").\n"
                       "You have successfully logged in.\n"
                       "Step 2/4: tunnel tessiva-kestrove\n"
                       "  tunnel id " +
                       kId + "\nStep 3/4: " + host +
                       " → tunnel\n"
                       "  INF Added CNAME " +
                       host + " which will route to this tunnel tunnelID=" + kId +
                       "\nStep 4/4: start the dashboard and the tunnel\n"
                       "\n"
                       "✓ Share links now open at https://" +
                       host +
                       "/l/…  (only encrypted links; nothing else is reachable).\n"
                       "  Make one: kestrove dashboard --link   ·   Undo this: kestrove tunnel "
                       "remove\n");
  // Two listings: the first finds no tunnel, the second, after the creation, supplies the id used
  // for the route.
  EXPECT_EQ(calls(),
            "cloudflared [tunnel] [login]\n"
            "cloudflared [tunnel] [list] [--output] [json]\n"
            "cloudflared [tunnel] [create] [tessiva-kestrove]\n"
            "cloudflared [tunnel] [list] [--output] [json]\n"
            "cloudflared [tunnel] [route] [dns] [--overwrite-dns] [" +
                std::string(kId) + "] [" + host + "]\n");

  // The home path appears unescaped in credentials-file, unlike in the property lists below.
  EXPECT_EQ(read_file(home() + "/.cloudflared/kestrove.yml"),
            "# Written by `kestrove tunnel setup`. Only /l/ (encrypted share links) reaches this "
            "Mac.\n"
            "tunnel: " +
                std::string(kId) + "\ncredentials-file: " + home() + "/.cloudflared/" + kId +
                ".json\n"
                "ingress:\n"
                "  - hostname: " +
                host +
                "\n"
                "    path: ^/l/\n"
                "    service: http://127.0.0.1:8791\n"
                "  - service: http_status:404\n");

  const std::string escaped = dir_ / "home &amp; &quot;q&quot;";
  const std::string tools(KESTROVE_TOOLS_DIR);
  // The dashboard's program must be the very path under which the test started the binary, which
  // checks what current_exe() returned.
  EXPECT_EQ(read_file(home() + "/Library/LaunchAgents/com.tessiva.kestrove.dashboard.plist"),
            plist("com.tessiva.kestrove.dashboard", {KESTROVE_BIN, "dashboard"}, escaped));
  // cloudflared was found through PATH, so its full path in the tools folder is expected, not the
  // bare name.
  EXPECT_EQ(read_file(home() + "/Library/LaunchAgents/com.tessiva.kestrove.tunnel.plist"),
            plist("com.tessiva.kestrove.tunnel",
                  {tools + "/cloudflared", "--config", escaped + "/.cloudflared/kestrove.yml",
                   "tunnel", "--no-autoupdate", "run", kId},
                  escaped));
  // Setup makes the log folder itself; no service has run at this point.
  EXPECT_TRUE(fs::is_directory(home() + "/Library/Logs/Tessiva"));

  auto status = run({"tunnel", "status"});
  EXPECT_EQ(status.out, host + " is set up on this Mac.\n");

  // Again: no sign-in, the listed tunnel is reused.
  fs::remove(log());
  auto again = run({"tunnel", "setup"}, {"KESTROVE_SKIP_LAUNCHCTL=1"});
  ASSERT_EQ(again.status, 0) << again.err;
  // rfind with position 0 tests for a prefix: the output has to begin with step 2, since the
  // certificate from the first run skips step 1.
  EXPECT_EQ(again.out.rfind("Step 2/4: tunnel tessiva-kestrove\n", 0), 0u) << again.out;
  // A single listing and no creation: the id came from the tunnel that the first run left in the
  // state file.
  EXPECT_EQ(calls(),
            "cloudflared [tunnel] [list] [--output] [json]\n"
            "cloudflared [tunnel] [route] [dns] [--overwrite-dns] [" +
                std::string(kId) + "] [" + host + "]\n");
}

// The rule for a live tunnel is seen from outside: if setup calls `create`, no listed tunnel was
// accepted.
TEST_F(TunnelRun, WhichListedTunnelCounts) {
  struct Case {
    std::string listing;
    bool creates;
  };
  // The zero time and a missing deletion time count as live. A real deletion time, a name that
  // merely begins with ours and text that is not JSON lead to a new tunnel.
  const std::vector<Case> cases = {
      {R"([{"id":"live-1","name":"tessiva-kestrove","deleted_at":"0001-01-01T00:00:00Z"}])", false},
      {R"([{"id":"live-2","name":"tessiva-kestrove"}])", false},
      {R"([{"id":"gone","name":"tessiva-kestrove","deleted_at":"2026-01-02T00:00:00Z"}])", true},
      {R"([{"id":"other","name":"tessiva-kestrove-2","deleted_at":null}])", true},
      {"not json at all", true},
  };
  // Any regular file will do as the certificate, so sign-in is skipped in all cases.
  write_file(home() + "/.cloudflared/cert.pem", "signed in");
  for (const auto& c : cases) {
    // Written anew in each round, because a creation in the round before has changed the state.
    write_file(state(), c.listing);
    fs::remove(log());
    auto r = run({"tunnel", "setup"}, {"KESTROVE_SKIP_LAUNCHCTL=1"});
    // Success also proves that the created tunnel turned up in the second listing, even where the
    // state began as unreadable text.
    EXPECT_EQ(r.status, 0) << c.listing << r.err;
    EXPECT_EQ(calls().find("[tunnel] [create]") != std::string::npos, c.creates) << c.listing;
  }
  // Only the first four characters decide, so a bare "0001" is live too.
  EXPECT_EQ(
      live_tunnel(parse_list(R"([{"id":"a","name":"tessiva-kestrove","deleted_at":"0001"}])")),
      "a");
  // An element without an id voids the whole listing.
  EXPECT_EQ(parse_list(R"([{"name":"tessiva-kestrove"}])").size(), 0u);
}

// Step 1 is passed by the certificate file, so each case fails at the cloudflared command it
// names.
TEST_F(TunnelRun, FailuresNameTheirStep) {
  write_file(home() + "/.cloudflared/cert.pem", "signed in");
  struct Case {
    std::vector<std::string> env;
    std::string err;
  };
  const std::string host(public_host());
  // The order matters, since the cases share one home and one state file: the route case gets past
  // the creation and leaves a tunnel behind, after which setup would no longer call `create`.
  const std::vector<Case> cases = {
      {{"KESTROVE_STUB_CLOUDFLARED_FAIL=list"}, "error: cloudflared could not list tunnels\n"},
      {{"KESTROVE_STUB_CLOUDFLARED_FAIL=create"},
       "error: could not create the tunnel: stub cloudflared: create failed on request\n"},
      {{"KESTROVE_STUB_CLOUDFLARED_FAIL=route"},
       "error: could not point " + host +
           " at the tunnel: stub cloudflared: route failed on request\n"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.emplace_back("KESTROVE_SKIP_LAUNCHCTL=1");
    auto r = run({"tunnel", "setup"}, env);
    EXPECT_EQ(r.status, 1);
    // The listing's own complaint reaches the terminal before the error line.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err) << r.err;
    // The config file is written in step 4, so a failure in step 2 or 3 must leave the status at
    // "not set up".
    EXPECT_FALSE(fs::exists(home() + "/.cloudflared/kestrove.yml"));
  }
  // The path from the variable is taken without a check, so the error comes from starting the
  // first command. With the certificate in place that is the listing, not the login.
  auto missing = run({"tunnel", "setup"}, {"KESTROVE_CLOUDFLARED=" + std::string(dir_ / "nope")});
  EXPECT_EQ(missing.status, 1);
  // Only the beginning is compared, as the rest is the reason reported for the failed start.
  EXPECT_EQ(missing.err.rfind("error: cloudflared tunnel list: ", 0), 0u) << missing.err;

  // The tools folder is left out of PATH. The case needs a machine without cloudflared in
  // /usr/bin, /bin, /opt/homebrew/bin and /usr/local/bin, which are searched as well.
  auto none = run({"tunnel", "setup"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(none.err,
            "error: cloudflared is not installed. Install it with `brew install cloudflared`, then "
            "run this again.\n");
}

TEST_F(TunnelRun, StatusJsonAndRemove) {
  const std::string host(public_host());
  // A missing cloudflared is not an error for status: the key is still printed, with null.
  auto without = run({"tunnel", "status", "--json"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(without.out, R"({"set_up":false,"hostname":")" + host +
                             R"(","cloudflared":null})"
                             "\n");
  // Without an action the default `status` applies, so --json may directly follow `tunnel`.
  auto with = run({"tunnel", "--json"});
  EXPECT_EQ(with.out, R"({"set_up":false,"hostname":")" + host + R"(","cloudflared":")" +
                          std::string(KESTROVE_TOOLS_DIR) + "/cloudflared\"}\n");
  EXPECT_EQ(run({"tunnel"}).out, "Not set up. Run: kestrove tunnel setup\n");

  // Puts in place the files that the removal below must delete.
  ASSERT_EQ(run({"tunnel", "setup"}, {"KESTROVE_SKIP_LAUNCHCTL=1"}).status, 0);
  fs::remove(log());
  const std::string removed =
      "Stopped and removed. The Cloudflare tunnel itself is kept; delete it with:\n"
      "  cloudflared tunnel delete tessiva-kestrove\n";
  auto r = run({"tunnel", "remove"}, {"KESTROVE_SKIP_LAUNCHCTL=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, removed);
  // With the variable set the files go, but launchd is not asked.
  EXPECT_EQ(calls(), "") << "no launchctl call";
  EXPECT_FALSE(fs::exists(home() + "/.cloudflared/kestrove.yml"));
  EXPECT_FALSE(fs::exists(home() + "/Library/LaunchAgents/com.tessiva.kestrove.tunnel.plist"));
  EXPECT_FALSE(fs::exists(home() + "/Library/LaunchAgents/com.tessiva.kestrove.dashboard.plist"));
  // The sign-in stays, so a later setup can begin at step 2.
  EXPECT_TRUE(fs::exists(home() + "/.cloudflared/cert.pem"));

  // Nothing set up and launchd asked: the same text, both agents booted out.
  auto again = run({"tunnel", "remove"});
  // Success although no file is left: deleting a missing file is not an error.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, removed);
  const std::string uid = std::to_string(::getuid());
  // The tunnel is booted out before the dashboard it forwards to.
  EXPECT_EQ(calls(), "launchctl [bootout] [gui/" + uid + "/com.tessiva.kestrove.tunnel]\n" +
                         "launchctl [bootout] [gui/" + uid + "/com.tessiva.kestrove.dashboard]\n");

  EXPECT_EQ(run({"tunnel", "open"}).err, "error: unknown action `open` (setup, status, remove)\n");
  // An empty HOME is treated like a missing one; otherwise the paths would be built relative to
  // the current folder.
  EXPECT_EQ(run({"tunnel"}, {"HOME="}).err, "error: HOME is not set\n");
}

TEST_F(TunnelRun, RefreshOnlyTouchesAnExistingDashboardAgent) {
  undo::testing::ScopedEnv env;
  env.set("KESTROVE_DESKTOP", "macos");
  // Has to be absent, not empty, because its mere presence skips launchd.
  env.set("KESTROVE_SKIP_LAUNCHCTL", std::nullopt);
  env.set("PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin");
  env.set("KESTROVE_STUB_LOG", log());
  refresh_dashboard(home(), "/new/kestrove");
  // Without an agent not even a folder is created.
  EXPECT_FALSE(fs::exists(home() + "/Library"));

  // With launchd skipped an existing file stays as it was.
  const std::string path = plist_path(home(), kDashboardLabel);
  // Content that no real agent has, so a rewrite would be noticed.
  write_file(path, "old");
  env.set("KESTROVE_SKIP_LAUNCHCTL", "1");
  refresh_dashboard(home(), "/new/kestrove");
  // The variable is tested before the file is written, so the old text survives.
  EXPECT_EQ(read_file(path), "old");

  // Otherwise the file is written anew for the given program and reloaded.
  env.set("KESTROVE_SKIP_LAUNCHCTL", std::nullopt);
  refresh_dashboard(home(), "/new/kestrove");
  // The expected text comes from launch_agent() itself; its exact form is checked in the setup
  // test.
  EXPECT_EQ(read_file(path), launch_agent(kDashboardLabel, {"/new/kestrove", "dashboard"}, home()));
  EXPECT_NE(calls().find("launchctl [bootstrap] [gui/"), std::string::npos) << calls();
}


// On a freedesktop system: systemd user units through the stand-in `systemctl --user`, whose
// services here only wait (the real dashboard would need its fixed port).
TEST_F(TunnelRun, UserUnitsStartAndOnlyBothRunningIsSuccess) {
  // The linux folder comes first, so its systemctl is found before one installed in /usr/bin.
  const std::string tools = std::string(KESTROVE_SOURCE_DIR) + "/tools/linux:" +
                            std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin";
  const std::vector<std::string> linux = {"KESTROVE_DESKTOP=freedesktop", "PATH=" + tools,
                                          "KESTROVE_STUB_SYSTEMD_DIR=" + (dir_ / "systemd")};
  // Puts the shared settings before the extra ones, so an extra one would win if both set the same
  // variable.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), linux.begin(), linux.end());
    return extra;
  };
  const std::string units = home() + "/.config/systemd/user/";
  // The logs have the same place under home as on macOS.
  const std::string logs = home() + "/Library/Logs/Tessiva/";

  auto failed = run({"tunnel", "setup"}, with({"KESTROVE_STUB_SYSTEMD_RUN=exit 1"}));
  EXPECT_EQ(failed.status, 1);
  // The success text must not appear when a service is down.
  EXPECT_EQ(failed.out.find("Share links now open"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.err, "error: did not start: the dashboard (its log: " + logs +
                            "com.tessiva.kestrove.dashboard.log) and cloudflared (its log: " +
                            logs + "com.tessiva.kestrove.tunnel.log)\n");

  fs::remove(log());
  // The services now outlast the ten-second check. The tunnel and sign-in from the failed run are
  // reused.
  auto r = run({"tunnel", "setup"}, with({"KESTROVE_STUB_SYSTEMD_RUN=exec sleep 60"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("✓ Share links now open"), std::string::npos) << r.out;
  std::string systemctl;
  // The range expression returns a vector by value, and the loop keeps it alive until it ends.
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(calls());
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    // The is-active calls are left out because their number depends on how quickly a service comes
    // up.
    if (line.rfind("systemctl", 0) == 0 && line.find("is-active") == std::string::npos) {
      systemctl += line + "\n";
    }
  }
  // The manager is asked once, then each unit is reloaded, enabled and restarted, the dashboard
  // completely before the tunnel.
  EXPECT_EQ(systemctl,
            "systemctl [--user] [show-environment]\n"
            "systemctl [--user] [daemon-reload]\n"
            "systemctl [--user] [enable] [com.tessiva.kestrove.dashboard.service]\n"
            "systemctl [--user] [restart] [com.tessiva.kestrove.dashboard.service]\n"
            "systemctl [--user] [daemon-reload]\n"
            "systemctl [--user] [enable] [com.tessiva.kestrove.tunnel.service]\n"
            "systemctl [--user] [restart] [com.tessiva.kestrove.tunnel.service]\n");
  const std::string program = std::string(KESTROVE_TOOLS_DIR) + "/cloudflared";
  // Built with the same unit_of(), so this checks the arguments setup passes and the place of the
  // file, not the wording of the unit.
  auto tunnel_unit = kestrove_platform::systemd_unit(unit_of(
      kTunnelLabel,
      {program, "--config", home() + "/.cloudflared/kestrove.yml", "tunnel", "--no-autoupdate",
       "run", kId},
      home()));
  ASSERT_TRUE(tunnel_unit);
  EXPECT_EQ(read_file(units + "com.tessiva.kestrove.tunnel.service"), *tunnel_unit);
  // Runs only where systemd is installed; elsewhere, as on macOS, this check is skipped.
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    for (const char* name : {"com.tessiva.kestrove.tunnel.service", "com.tessiva.kestrove.dashboard.service"}) {
      auto verify = kestrove_platform::run_capture({"systemd-analyze", "verify", units + name});
      ASSERT_TRUE(verify);
      EXPECT_EQ(verify->exit_status, 0) << name << ": " << verify->err;
    }
  }

  fs::remove(log());
  auto removed = run({"tunnel", "remove"}, linux);
  EXPECT_EQ(removed.status, 0);
  // The two lines must be adjacent and in this order: stop first, then disable.
  EXPECT_NE(calls().find("systemctl [--user] [stop] [com.tessiva.kestrove.tunnel.service]\n"
                         "systemctl [--user] [disable] [com.tessiva.kestrove.tunnel.service]\n"),
            std::string::npos)
      << calls();
  EXPECT_FALSE(fs::exists(units + "com.tessiva.kestrove.tunnel.service"));
  EXPECT_FALSE(fs::exists(units + "com.tessiva.kestrove.dashboard.service"));

  // No user service manager: the two programs to run are named, nothing is claimed.
  auto alone = run({"tunnel", "setup"}, {"KESTROVE_DESKTOP=freedesktop", "PATH=" + tools});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err.rfind("error: no service manager: run `", 0), 0u) << alone.err;
  // The search text starts at " dashboard`", so the path of this program before it is not
  // compared, while the cloudflared command is checked in full.
  EXPECT_NE(alone.err.find(" dashboard` and `" + program + " --config " + home() +
                           "/.cloudflared/kestrove.yml tunnel --no-autoupdate run " + kId +
                           "` yourself\n"),
            std::string::npos)
      << alone.err;
}

}  // namespace
}  // namespace kestrove::tunnel
