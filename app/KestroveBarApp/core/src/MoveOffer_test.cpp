// The move offer: when it asks, what it copies with ditto, and what it opens.
#include <gtest/gtest.h>

#include "BarTestSupport.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;

// Gives a fixed answer and counts the questions, so a case can tell "asked and declined" from
// "never asked".
class ScriptedDialogs final : public Dialogs {
 public:
  bool offerMove() override {
    ++asked;
    return answer;
  }
  bool answer = true;
  int asked = 0;
};

// Keeps the calls in one list, so their order is checked as well: the copy has to be opened before
// the app quits.
class MoveOfferDesktop final : public Desktop {
 public:
  void openApplication(const std::string& path) override { events.push_back("open " + path); }
  void reveal(const std::string& path) override { events.push_back("reveal " + path); }
  void quit() override { events.push_back("quit"); }
  std::vector<std::string> events;
};

TEST(MoveOffer, Table) {
  struct Case {
    const char* name;
    const char* bundleUnderHome;  // relative to the test's home folder
    std::map<std::string, std::string, std::less<>> vars;
    bool answer;
    // The target folder then holds only an `old` file. The program's file staying absent shows
    // that an existing target is opened as it is, without a copy.
    bool targetExists;
    bool dittoMissing;
    int asked;
    std::vector<std::string> events;  // "T" stands for the target, "B" for the bundle
    bool copied;
  };
  const Case cases[] = {
      {"from downloads", "Downloads/Kestrove", {}, true, false, false, 1, {"open T", "quit"}, true},
      {"not now", "Downloads/Kestrove", {}, false, false, false, 1, {}, false},
      {"already in applications",
       "Downloads/Kestrove",
       {},
       true,
       true,
       false,
       1,
       {"open T", "quit"},
       false},
      {"ditto cannot start", "Downloads/Kestrove", {}, true, false, true, 1, {"reveal B"}, false},
      {"home applications", "Applications/Kestrove", {}, true, false, false, 0, {}, false},
      {"skip switch",
       "Desktop/Kestrove",
       {{"KESTROVE_SKIP_MOVE_PROMPT", "1"}},
       true,
       false,
       false,
       0,
       {},
       false},
      {"capture mode",
       "Desktop/Kestrove",
       {{"KESTROVE_CAPTURE_DIR", "/tmp/x"}},
       true,
       false,
       false,
       0,
       {},
       false},
  };
  for (const auto& c : cases) {
    auto home = freshDir("move");
    auto bundle = home + "/" + c.bundleUnderHome;
    auto apps = home + "/SystemApplications";
    auto target = apps + "/Kestrove";
    writeFile(bundle + "/Tessiva Kestrove", "program");
    if (c.targetExists) writeFile(target + "/old", "x");
    ScriptedDialogs dialogs;
    dialogs.answer = c.answer;
    MoveOfferDesktop desktop;
    // The table is const, so each case adds its own `HOME` to a copy.
    auto vars = c.vars;
    vars.emplace("HOME", home);
    StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.timers = false;
    seams.dialogs = &dialogs;
    seams.desktop = &desktop;
    seams.bundlePath = bundle;
    seams.applicationsFolder = apps;
    // A copy of the flag, so the tool function holds no reference to the table or the loop
    // variable.
    bool missing = c.dittoMissing;
    seams.tools = [missing](const std::vector<std::string>& argv,
                            const kestrove_platform::RunOptions& options) {
      auto named = argv;
      // Only the program name is swapped, for the repository's own `ditto` or for a path that
      // cannot start. The arguments the store built are run unchanged, so a successful case really
      // copies files.
      named[0] = missing ? "/nonexistent/ditto" : KESTROVE_SOURCE_DIR "/tools/macos/ditto";
      return kestrove_platform::run_capture(named, options);
    };
    // Declared after the dialogs and the desktop it points to, so it is destroyed before them.
    KestroveStore store(std::move(seams));
    store.offerMoveToApplicationsIfNeeded();
    std::vector<std::string> expected;
    for (auto e : c.events) {
      // Expands the placeholder at the end of an event: `open T` has its `T` at index 5 and
      // becomes `open ` plus the target path. `quit` ends in a lowercase letter and stays as it
      // is. The expanded target ends in `e`, so the `B` test below does not touch it again.
      if (auto at = e.find('T'); e.back() == 'T') e.replace(at, 1, target);
      if (e.back() == 'B') e.replace(e.size() - 1, 1, bundle);
      expected.push_back(e);
    }
    // A case that opens nothing gets a short while to prove it.
    waitFor([&] { return !expected.empty() && desktop.events.size() >= expected.size(); },
            expected.empty() ? 100 : 5000);
    EXPECT_EQ(dialogs.asked, c.asked) << c.name;
    EXPECT_EQ(desktop.events, expected) << c.name;
    // Looks for the program's file and not for the folder, which exists beforehand in the case
    // with a target already in place.
    EXPECT_EQ(std::filesystem::exists(target + "/Tessiva Kestrove"), c.copied) << c.name;
  }
}

}  // namespace
}  // namespace KestroveBar
