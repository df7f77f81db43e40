#include "KestroveBar/ScreenModel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/UserDefaults.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
namespace fs = std::filesystem;
using testing::FakeProgram;
using testing::freshDir;
using testing::MovableClock;
using testing::readFile;
using testing::waitFor;

constexpr std::int64_t kNow = 1773144000;

class AskingDialogs final : public Dialogs {
 public:
  bool offerMove() override { return false; }
  void askLiveViewing(std::function<void(bool)> answer) override {
    ++asked;
    pending = std::move(answer);
  }
  int asked = 0;
  std::function<void(bool)> pending;
};

void screenWrite(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

void screenDrain() {
  KestroveBar::workerPool().waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

struct ScreenFixture {
  std::string home = freshDir("screen-model");
  MovableClock clock{P::fromUnixSeconds(kNow)};
  FakeProgram program;
  AskingDialogs dialogs;
  bool access = true;
  int requests = 0;
  std::mutex captureMutex;
  std::vector<std::vector<ScreenFiles::Target>> captures;
  std::unique_ptr<ScreenModel> model;

  explicit ScreenFixture(bool makeModel = true) {
    if (makeModel) make();
  }
  void make() {
    ScreenSeams seams;
    seams.env = P::Env::fixed({{"HOME", home}}, home);
    seams.clock = &clock;
    seams.runner = program.runner();
    seams.captureAccess = [this] { return access; };
    seams.requestAccess = [this] { ++requests; };
    seams.capture = [this](const std::string&, const std::vector<ScreenFiles::Target>& targets) {
      std::lock_guard lock(captureMutex);
      captures.push_back(targets);
      for (const auto& t : targets) std::ofstream(t.path) << "jpeg";
      return true;
    };
    seams.dialogs = &dialogs;
    seams.timers = false;
    model = std::make_unique<ScreenModel>(std::move(seams));
  }
  std::string screens() { return model->screensFolder(); }
  std::string state() { return home + "/.local/state/tessiva/kestrove"; }
  void ask(const std::string& link, double asked, double until) {
    screenWrite(screens() + "/live-ask.json", "{\"link\":\"" + link +
                                            "\",\"asked\":" + std::to_string(asked) +
                                            ",\"until\":" + std::to_string(until) + "}");
  }
};

TEST(ScreenReaders, Table) {
  EXPECT_EQ(parseScreenSettings(""), (ScreenSettings{true, true}));
  EXPECT_EQ(parseScreenSettings(R"({"snapshots":false})"), (ScreenSettings{false, true}));
  EXPECT_EQ(parseScreenSettings(R"({"snapshots":0,"live":false})"), (ScreenSettings{true, false}));
  EXPECT_TRUE(parseLiveAsk(R"({"link":"l","asked":1.5,"until":2})"));
  for (const char* bad : {R"({"link":1,"asked":1,"until":2})", R"({"link":"l","until":2})",
                          R"({"link":"l","asked":"1","until":2})", "[]", "{"}) {
    EXPECT_FALSE(parseLiveAsk(bad)) << bad;
  }
  EXPECT_EQ(parseGrantUntil(R"({"until":5})"), 5.0);
  EXPECT_FALSE(parseGrantUntil(R"({"until":"5"})"));

  EXPECT_EQ(grantUntil(kNow + 300.7, kNow), kNow + 300);
  EXPECT_EQ(grantUntil(kNow + 86400, kNow), kNow + 600);
  EXPECT_EQ(grantUntil(INFINITY, kNow), kNow + 600);
  EXPECT_EQ(grantUntil(NAN, kNow), kNow + 600);
  EXPECT_EQ(grantUntil(1e300, kNow), kNow + 600);
}

TEST(ScreenModel, StartReadsSettingsAndAsksOnce) {
  ScreenFixture f(false);
  f.access = false;
  {
    f.make();
    UserDefaults defaults(P::Env::fixed({{"HOME", f.home}}, f.home));
    f.model->start();
    EXPECT_TRUE(f.model->snapshots());
    EXPECT_TRUE(f.model->live());
    EXPECT_FALSE(f.model->hasPermission());
    EXPECT_EQ(readFile(f.screens() + "/capture.json"), R"({"permission":false})");
  }
  // With a defaults store: asked on the first launch only.
  int before = f.requests;
  for (int launch = 0; launch < 2; ++launch) {
    UserDefaults defaults(P::Env::fixed({{"HOME", f.home}}, f.home));
    ScreenSeams seams;
    seams.env = P::Env::fixed({{"HOME", f.home}}, f.home);
    seams.captureAccess = [] { return false; };
    seams.requestAccess = [&] { ++f.requests; };
    seams.defaults = &defaults;
    seams.timers = false;
    ScreenModel model(std::move(seams));
    model.start();
  }
  EXPECT_EQ(f.requests, before + 1);

  ScreenFixture g(false);
  g.make();
  screenWrite(g.state() + "/screen.json", R"({"snapshots":false})");
  g.model->start();
  EXPECT_FALSE(g.model->snapshots());
  EXPECT_TRUE(g.model->live());
}

TEST(ScreenModel, PermissionIsReportedWhenItChanges) {
  ScreenFixture f;
  f.model->start();
  auto capture = f.screens() + "/capture.json";
  EXPECT_EQ(readFile(capture), R"({"permission":true})");
  struct stat st {};
  ASSERT_EQ(::stat(f.screens().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(capture);
  f.model->tick();
  EXPECT_FALSE(fs::exists(capture));  // unchanged: not written again
  f.access = false;
  f.model->tick();
  EXPECT_EQ(readFile(capture), R"({"permission":false})");
}

TEST(ScreenModel, ScanSnapshotsRecentNotableEvents) {
  ScreenFixture f;
  P::RecorderTimeline timeline;
  P::RecorderSession session;
  session.session = "s";
  session.agent = "Claude";
  auto event = [&](std::string summary, std::int64_t age, std::string kind, std::string decision,
                   bool suspicious = false) {
    P::RecorderEvent e;
    e.ts = "t";
    e.unix = kNow - age;
    e.kind = std::move(kind);
    e.decision = std::move(decision);
    e.summary = std::move(summary);
    if (suspicious) e.suspicious = "odd";
    session.events.push_back(e);
  };
  event("blocked 30s", 30, "action", "deny");
  event("blocked 130s", 130, "action", "deny");
  event("allowed odd", 40, "action", "allow", true);
  event("allowed", 40, "action", "allow");
  event("deny other kind", 40, "command", "deny");
  event("at the edge", 119, "action", "deny");
  for (int i = 0; i < 12; ++i) event("many " + std::to_string(i), 50 + i, "action", "deny");
  timeline.sessions.push_back(session);
  f.program.answer("dashboard --json", timeline.toJson().dump());

  f.model->start();
  ASSERT_TRUE(waitFor([&] { return !f.model->scanning(); }));
  screenDrain();
  ASSERT_EQ(f.captures.size(), 1u);
  ASSERT_EQ(f.captures[0].size(), 20u);  // ten events, two files each
  auto keyOf = [&](const std::string& summary) {
    for (const auto& e : session.events) {
      if (e.summary == summary) return ScreenFiles::key(e);
    }
    return std::string();
  };
  EXPECT_EQ(f.captures[0][0].path, f.screens() + "/" + keyOf("blocked 30s") + ".jpg");
  EXPECT_EQ(f.captures[0][0].size, 1800);
  EXPECT_EQ(f.captures[0][1].path, f.screens() + "/" + keyOf("blocked 30s") + "-small.jpg");
  EXPECT_EQ(f.captures[0][1].size, 720);
  EXPECT_EQ(f.captures[0][2].path, f.screens() + "/" + keyOf("allowed odd") + ".jpg");
  for (const auto& t : f.captures[0]) {
    EXPECT_EQ(t.path.find(keyOf("blocked 130s")), std::string::npos);
    EXPECT_EQ(t.path.find(keyOf("allowed") + "."), std::string::npos);
    EXPECT_EQ(t.path.find(keyOf("deny other kind")), std::string::npos);
  }

  // Nothing changed and less than 15 s passed: no scan. Later, the rest of the candidates.
  f.clock.advance(std::chrono::seconds(10));
  f.model->tick();
  EXPECT_FALSE(f.model->scanning());
  f.clock.advance(std::chrono::seconds(6));
  f.model->tick();
  ASSERT_TRUE(waitFor([&] { return !f.model->scanning(); }));
  screenDrain();
  ASSERT_EQ(f.captures.size(), 2u);
  EXPECT_EQ(f.captures[1].size(), 8u);  // the four left of the twelve; the 119 s one is too old now

  f.model->setSnapshots(false);
  f.clock.advance(std::chrono::seconds(30));
  f.model->tick();
  EXPECT_FALSE(f.model->scanning());
  EXPECT_EQ(readFile(f.state() + "/screen.json"), R"({"snapshots":false,"live":true})");
}

TEST(ScreenModel, AsksAreTakenUpOnceAndOnlyWhileFresh) {
  ScreenFixture f;
  f.model->start();
  f.ask("L1", kNow - 120, kNow + 300);
  f.model->tick();
  screenDrain();
  EXPECT_EQ(f.dialogs.asked, 0);
  f.ask("L1", kNow - 119, kNow + 86400);
  f.model->tick();
  f.model->tick();
  screenDrain();
  f.model->tick();
  EXPECT_EQ(f.dialogs.asked, 1);
  ASSERT_TRUE(f.dialogs.pending);
  f.dialogs.pending(true);
  auto grant = P::ProtocolJSON::parse(readFile(f.screens() + "/live-grant.json"));
  ASSERT_TRUE(grant);
  EXPECT_EQ((*grant)["link"], "L1");
  EXPECT_EQ((*grant)["until"], kNow + 600);  // a day was asked; ten minutes are granted
  EXPECT_FALSE(fs::exists(f.screens() + "/live-ask.json"));
  EXPECT_EQ(f.model->liveUntil(), double(kNow + 600));
  EXPECT_TRUE(f.model->frameTimerRunning());
  EXPECT_FALSE(f.model->asking());
}

TEST(ScreenModel, RefusedAndReplacedAsks) {
  ScreenFixture f;
  f.model->start();
  f.ask("L1", kNow - 5, kNow + 300);
  f.model->tick();
  screenDrain();
  ASSERT_TRUE(f.dialogs.pending);
  f.dialogs.pending(false);
  auto denied = P::ProtocolJSON::parse(readFile(f.screens() + "/live-denied.json"));
  ASSERT_TRUE(denied);
  EXPECT_EQ((*denied)["until"], kNow + 600);
  EXPECT_FALSE(fs::exists(f.screens() + "/live-grant.json"));
  EXPECT_FALSE(fs::exists(f.screens() + "/live-ask.json"));

  // Replaced while the question is open: the answer writes nothing; the new ask comes next.
  fs::remove(f.screens() + "/live-denied.json");
  f.ask("L2", kNow - 4, kNow + 300);
  f.model->tick();
  screenDrain();
  f.ask("L3", kNow - 3, kNow + 300);
  f.dialogs.pending(true);
  EXPECT_FALSE(fs::exists(f.screens() + "/live-grant.json"));
  EXPECT_FALSE(fs::exists(f.screens() + "/live-denied.json"));
  EXPECT_FALSE(f.model->asking());
  f.model->tick();
  screenDrain();
  EXPECT_EQ(f.dialogs.asked, 3);
}

TEST(ScreenModel, FramesWhileGrantedAndCleanupWhenItEnds) {
  ScreenFixture f;
  f.model->start();
  screenWrite(f.screens() + "/live-grant.json",
        "{\"link\":\"L\",\"until\":" + std::to_string(kNow + 5) + "}");
  f.model->tick();
  ASSERT_TRUE(f.model->liveUntil());
  for (int second = 0; second < 3; ++second) {
    f.model->sendFrame();
    screenDrain();
  }
  ASSERT_EQ(f.captures.size(), 3u);
  EXPECT_EQ(f.captures[0].at(0).path, f.screens() + "/live.jpg");
  EXPECT_EQ(f.captures[0].at(0).size, 1400);
  EXPECT_EQ(f.captures[0].at(0).quality, 60);

  f.clock.advance(std::chrono::seconds(6));  // past `until`: the next tick ends it
  f.model->tick();
  EXPECT_FALSE(f.model->liveUntil());
  EXPECT_FALSE(f.model->frameTimerRunning());
  EXPECT_FALSE(fs::exists(f.screens() + "/live.jpg"));
  EXPECT_FALSE(fs::exists(f.screens() + "/live-grant.json"));
  f.model->sendFrame();
  screenDrain();
  EXPECT_EQ(f.captures.size(), 3u);

  // Turning live viewing off removes grant, ask and frame at once.
  screenWrite(f.screens() + "/live-grant.json",
        "{\"link\":\"L\",\"until\":" + std::to_string(kNow + 600) + "}");
  f.model->tick();
  f.ask("L", kNow + 5, kNow + 60);
  f.model->setLive(false);
  EXPECT_FALSE(f.model->liveUntil());
  EXPECT_FALSE(fs::exists(f.screens() + "/live-grant.json"));
  EXPECT_FALSE(fs::exists(f.screens() + "/live-ask.json"));
}

}  // namespace
}  // namespace KestroveBar
