/*
 * Checks the scan timing at three levels: `due` alone with made-up times, the loop in a thread of
 * the test with a 50 ms check interval, and the daemon as a child process. The last two see the
 * result only through the saved scan file, and wait for it with `eventually` because the scan ends
 * at no fixed moment.
 */
#include "agents/inventory_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agents/scan_file.hpp"
#include "agents/testing.hpp"
#include "testing/child.hpp"

namespace kestrove::agents {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using kestrove::testing::eventually;
using Clock = std::chrono::steady_clock;

TEST(InventoryDue, FirstLookStaleScanOrChangedSignature) {
  // Any origin will do, since `due` only uses the difference between `now` and the last scan.
  const Clock::time_point t0{};
  const InventoryTimes times;
  const ExtrasSignature none = {std::nullopt, std::nullopt};
  const ExtrasSignature one = {std::nullopt, std::pair<std::int64_t, std::int64_t>{10, 5}};
  const ExtrasSignature other_ns = {std::nullopt, std::pair<std::int64_t, std::int64_t>{10, 6}};
  struct Case {
    const char* name;
    std::optional<Clock::time_point> last_scan;
    Clock::duration since;
    ExtrasSignature last, current;
    bool want;
  } cases[] = {
      {"never scanned", std::nullopt, 0s, none, none, true},
      {"nothing changed", t0, 60s, none, none, false},
      {"21,599.9 s are not more than 21,599 whole seconds", t0, 21599s + 900ms, one, one, false},
      {"21,600 s are", t0, 21600s, one, one, true},
      {"a file appeared", t0, 60s, none, one, true},
      {"a file went", t0, 60s, one, none, true},
      {"nanoseconds differ", t0, 60s, one, other_ns, true},
      {"lengths differ", t0, 60s, one, ExtrasSignature{std::nullopt}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(due(c.last_scan, t0 + c.since, c.last, c.current, times), c.want) << c.name;
  }
}

TEST(InventoryThread, ScansAtOnceAndAgainWhenTheUserExtrasChange) {
  TempDir dir;
  StandInTools tools;
  std::string home = dir / "home";
  command(home + "/.local/bin", "ollama");
  Folders folders{{home + "/Applications"}, {home + "/.local/bin"}};
  const std::string file = scan_path(home);

  // Declared after `home` and `folders`, which it uses by reference, so it is destroyed before
  // them: the jthread requests a stop and joins while both still exist.
  std::jthread thread([&](std::stop_token stop) {
    run_inventory(home, folders, InventoryTimes{50ms, std::chrono::seconds(21599)}, stop);
  });
  ASSERT_TRUE(eventually([&] { return read_scan(home).has_value(); }));
  EXPECT_EQ(read_scan(home)->unknown.size(), 1u);

  // Nothing changed: the file stays as it is (the scans' times would differ).
  std::filesystem::remove(file);
  // Six check intervals of 50 ms; a needless rescan in that time would bring the file back.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The new file changes its signature entry from none to a time, so the next look scans. The
  // spaces around the display name must be gone in the result.
  write_file(home + "/.config/tessiva/kestrove/agents.json",
             R"([{"id":"user-ollama","display_name":" Ollama ","bundle_ids":[],)"
             R"("cli_names":["ollama"],"script_markers":[]}])");
  ASSERT_TRUE(eventually([&] {
    auto scan = read_scan(home);
    return scan && scan->tracked.size() == 1;
  }));
  EXPECT_EQ(read_scan(home)->tracked[0].tracked_as, "Ollama");
}

TEST(InventoryThread, TheDaemonStartsItAndItScansAtOnce) {
  TempDir dir;
  std::string home = dir / "home";
  command(home + "/.local/bin", "aider");
  kestrove::testing::Child daemon = kestrove::testing::spawn(
      {"daemon", "--foreground"}, {{"HOME", home}, {"KESTROVE_SOCK", dir / "k.sock"}});
  // `spawn` names its thread before the first scan, so once the file is there the search for the
  // name below cannot come too early.
  ASSERT_TRUE(eventually([&] { return read_scan(home).has_value(); }));
  EXPECT_EQ(read_scan(home)->tracked.at(0).tracked_as, "Aider");
  bool named = false;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.pid) + "/task")) {
    // The kernel ends `comm` with a newline and keeps at most 15 characters of a name, which is
    // exactly the length of this one.
    named = named || read_file(task.path().string() + "/comm") == "kestrove-agents\n";
  }
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace kestrove::agents
