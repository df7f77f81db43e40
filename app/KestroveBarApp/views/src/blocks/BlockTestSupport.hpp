#pragma once
// Helpers of the building blocks' tests: fresh folders, renders to look at, and a store on
// fake seams.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"

namespace KestroveViews {

inline std::string testFolder(const std::string& name) {
  return KestroveBar::testing::freshDir("blocks-" + name);
}

// Writes `image` as `name`.png into KESTROVE_VIEW_RENDERS when that is set.
inline void saveRender(const QImage& image, const std::string& name) {
  const char* dir = std::getenv("KESTROVE_VIEW_RENDERS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"), "PNG");
}

// A store on fake seams in a fresh home: a connection the test feeds by hand, a movable clock
// and a fake program.
class BlockStoreTest : public ::testing::Test {
 protected:
  using Vars = std::map<std::string, std::string, std::less<>>;

  void SetUp() override {
    home = testFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::unique_ptr<KestroveBar::KestroveStore> makeStore(Vars vars = {}, bool withChannel = true) {
    vars.emplace("HOME", home);
    vars.emplace("KESTROVE_NO_AUTOSTART", "1");
    KestroveBar::StoreSeams seams;
    seams.env = KestroveProtocol::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.calendar = &calendar;
    seams.timers = false;
    seams.reconnectPause = std::chrono::milliseconds(20);
    if (withChannel) {
      seams.channels = [this] {
        std::lock_guard lock(channelsMutex);
        channels.push_back(std::make_shared<KestroveBar::testing::FakeChannel>());
        return channels.back();
      };
    }
    seams.runner = program.runner();
    seams.runningAgents = [] { return std::vector<KestroveProtocol::AgentStop::AgentProcess>{}; };
    seams.terminateAgents = [](const auto& list) { return static_cast<int>(list.size()); };
    if (tweak) tweak(seams);
    return std::make_unique<KestroveBar::KestroveStore>(std::move(seams));
  }

  std::unique_ptr<KestroveBar::KestroveStore> connectedStore(Vars vars = {}) {
    auto store = makeStore(std::move(vars));
    store->start();
    EXPECT_TRUE(KestroveBar::testing::waitFor([&] { return store->connected(); }));
    return store;
  }

  std::shared_ptr<KestroveBar::testing::FakeChannel> lastChannel() {
    std::lock_guard lock(channelsMutex);
    return channels.empty() ? nullptr : channels.back();
  }

  void deliver(const KestroveProtocol::ApprovalRequest& request) {
    lastChannel()->push(KestroveProtocol::IpcMessage{request});
  }

  std::string home;
  KestroveBar::testing::MovableClock clock{KestroveProtocol::fromUnixSeconds(1773144000)};
  KestroveProtocol::FixedOffsetCalendar calendar{0};
  KestroveBar::testing::FakeProgram program;
  std::function<void(KestroveBar::StoreSeams&)> tweak;
  std::mutex channelsMutex;
  std::vector<std::shared_ptr<KestroveBar::testing::FakeChannel>> channels;
};

// Presses a button as a person would: a disabled one ignores it.
inline void click(QAbstractButton* button) { button->click(); }

}  // namespace KestroveViews
