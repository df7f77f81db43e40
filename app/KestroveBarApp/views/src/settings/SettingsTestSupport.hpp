#pragma once
// Shared set-up of the settings area's view tests: a home folder of the test's own, a store
// over a fake program, and widget look-ups by object name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QThreadPool>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/KestroveStore.hpp"

namespace KestroveViews::testing {

using namespace KestroveBar::testing;
namespace P = KestroveProtocol;

// 2026-03-10 12:00:00 UTC.
inline const P::TimePoint kNoon = P::fromUnixSeconds(1773144000);

class SettingsTest : public ::testing::Test {
 protected:
  // The process home holds the user defaults and the program's configuration that the pages
  // read from the process environment; each test gets a fresh one.
  void SetUp() override {
    home = freshDir(std::string("settings-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    savedHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
  }
  void TearDown() override {
    QApplication::closeAllWindows();
    qputenv("HOME", savedHome);
  }

  std::unique_ptr<KestroveBar::KestroveStore> makeStore(P::Env::Variables vars = {}) {
    vars.emplace("HOME", home);
    KestroveBar::StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.timers = false;
    seams.runner = runner ? runner : program.runner();
    if (tweak) tweak(seams);
    return std::make_unique<KestroveBar::KestroveStore>(std::move(seams));
  }

  template <typename T = QWidget>
  static T* child(const QWidget* root, const char* name) {
    auto* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  std::string home;
  QByteArray savedHome;
  MovableClock clock{kNoon};
  FakeProgram program;
  KestroveBar::CliRunner runner;
  std::function<void(KestroveBar::StoreSeams&)> tweak;
};

// Writes a PNG of `widget` to KESTROVE_VIEW_RENDERS, when set, for a person to look at.
inline void render(QWidget* widget, const std::string& name) {
  const char* folder = std::getenv("KESTROVE_VIEW_RENDERS");
  if (!folder || !*folder) return;
  std::filesystem::create_directories(folder);
  widget->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

}  // namespace KestroveViews::testing
