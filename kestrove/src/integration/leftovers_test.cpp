/*
 * Pins the closing text of an uninstall by building `Leftovers` values by hand and comparing the
 * whole string `what_stays` returns with the expected one. `find_leftovers` is not called, so the
 * rows themselves decide what is present and can cover both the launchd and the systemd wording in
 * one run. Since full texts are compared, the order of the lines and the shell quoting are part of
 * what is checked, not just the presence of each piece.
 */
#include "integration/leftovers.hpp"

#include <gtest/gtest.h>

namespace kestrove::install {
namespace {

// The rows turn on who owns the daemon. With `service_running` true, pid 41 gets no `kill` line,
// because stopping the unit ends it. With it false, `kill 77` follows the unit's commands even
// though a unit file exists. Without a pid there is nothing to put after `kill`, so the text
// points to Ctrl-C instead.
TEST(Leftovers, EachPieceIsNamedWithTheCommandsThatRemoveIt) {
  struct Case {
    const char* name;
    // Filled by position in the rows below, so a field inserted into or moved within `Leftovers`
    // shifts their meaning. A row that stops early leaves the remaining fields at their defaults,
    // for instance `service_running` at false.
    Leftovers left;
    std::string want;
  };
  // Opens every expected text except the one for an empty `Leftovers`, which is the empty string
  // with no heading at all.
  const std::string head =
      "\nStill here (uninstall takes out only the hooks and the MCP wrapping):\n";
  // The folder `/h/it's here` is listed raw for the reader but quoted for the shell in the `rm
  // -rf` line: the quote is closed, an escaped one added, and the quote opened again, giving
  // `'/h/it'\''s here'`.
  const Case cases[] = {
      {"nothing stays", {}, ""},
      {"linux: running through its unit, and folders",
       {false,
        true,
        41,
        "/h/.config/systemd/user/com.tessiva.kestrove.service",
        {"/h/.config/tessiva/kestrove", "/h/it's here"},
        true,
        {},
        {},
        true},
       head + "  the approval daemon, running\n"
              "  its user unit that starts it at login: "
              "/h/.config/systemd/user/com.tessiva.kestrove.service\n"
              "  /h/.config/tessiva/kestrove\n  /h/it's here\n"
              "To remove them too:\n"
              "  systemctl --user stop com.tessiva.kestrove.service\n"
              "  systemctl --user disable com.tessiva.kestrove.service\n"
              "  rm '/h/.config/systemd/user/com.tessiva.kestrove.service'\n"
              "  systemctl --user daemon-reload\n"
              "  rm -rf '/h/.config/tessiva/kestrove' '/h/it'\\''s here'\n"},
      {"macOS: the launch agent",
       {true,
        false,
        std::nullopt,
        "/h/Library/LaunchAgents/com.tessiva.kestrove.plist",
        {},
        true,
        {},
        {}},
       head + "  its launch agent that starts it at login: "
              "/h/Library/LaunchAgents/com.tessiva.kestrove.plist\n"
              "To remove them too:\n"
              "  launchctl bootout gui/$(id -u)/com.tessiva.kestrove\n"
              "  rm '/h/Library/LaunchAgents/com.tessiva.kestrove.plist'\n"},
      {"a daemon started by hand beside the unit setup wrote",
       {false,
        true,
        77,
        "/h/.config/systemd/user/com.tessiva.kestrove.service",
        {},
        true,
        {},
        {},
        false},
       head + "  the approval daemon, running\n"
              "  its user unit that starts it at login: "
              "/h/.config/systemd/user/com.tessiva.kestrove.service\n"
              "To remove them too:\n"
              "  systemctl --user stop com.tessiva.kestrove.service\n"
              "  systemctl --user disable com.tessiva.kestrove.service\n"
              "  rm '/h/.config/systemd/user/com.tessiva.kestrove.service'\n"
              "  systemctl --user daemon-reload\n"
              "  kill 77\n"},
      {"a daemon started by hand, stamped",
       {false, true, 77, std::nullopt, {}, true, {}, {}},
       head + "  the approval daemon, running\nTo remove them too:\n  kill 77\n"},
      {"a daemon started by hand, no stamp",
       {false, true, std::nullopt, std::nullopt, {}, true, {}, {}},
       head + "  the approval daemon, running\nTo remove them too:\n"
              "  (stop `kestrove daemon` where it runs: Ctrl-C in its terminal)\n"},
      {"a unit written without a manager, the MCP wrapping and the installers' copies",
       {false,
        false,
        std::nullopt,
        "/h/.config/systemd/user/com.tessiva.kestrove.service",
        {},
        false,
        {"/h/.claude.json"},
        {"/h/.claude/settings.json.kestrove.backup.1", "/h/.claude.json.kestrove.absent.2"}},
       head + "  its user unit, written but not turned on: "
              "/h/.config/systemd/user/com.tessiva.kestrove.service\n"
              "  MCP servers that still start through Tessiva Kestrove: /h/.claude.json\n"
              "  a copy the installer kept of an agent's file: "
              "/h/.claude/settings.json.kestrove.backup.1\n"
              "  a copy the installer kept of an agent's file: /h/.claude.json.kestrove.absent.2\n"
              "To remove them too:\n"
              "  kestrove uninstall --mcp\n"
              "  systemctl --user stop com.tessiva.kestrove.service\n"
              "  systemctl --user disable com.tessiva.kestrove.service\n"
              "  rm '/h/.config/systemd/user/com.tessiva.kestrove.service'\n"
              "  systemctl --user daemon-reload\n"
              "  rm '/h/.claude/settings.json.kestrove.backup.1' "
              "'/h/.claude.json.kestrove.absent.2'\n"},
  };
  // The row's name is printed on a mismatch, and the loop goes on, so one run shows all failing
  // rows.
  for (const Case& c : cases) EXPECT_EQ(what_stays(c.left), c.want) << c.name;
}

}  // namespace
}  // namespace kestrove::install
