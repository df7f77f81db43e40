#include "screens/screens.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "share/share_links.hpp"
#include "undo/testing.hpp"

namespace kestrove::screens {
namespace {

namespace fs = std::filesystem;
using kestrove_core::json::Json;
using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

constexpr std::int64_t kNow = 1'800'000'000;

// A clock the test moves by hand. The spacing between asks is process-wide, so every test
// starts its steady clock far past the previous test's.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::int64_t epoch = 0;
    epoch += 100'000;
    steady_base_ = std::chrono::steady_clock::time_point(std::chrono::seconds(epoch));
    env_.set("KESTROVE_TALK_DIR", std::nullopt);
    env_.set("KESTROVE_DESKTOP", "macos");  // the visitor's texts as written
    set_clock(Clock{
        [this] { return kNow + offset_; },
        [this] { return steady_base_ + std::chrono::seconds(offset_); },
        [this] {
          return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)) + wall_extra_ +
                 std::chrono::seconds(offset_);
        },
    });
  }
  void TearDown() override {
    set_clock(std::nullopt);
    set_ask_phone(nullptr);
  }

  const std::string& home() const { return dir_.path(); }
  std::string screens() const { return screens_dir(home()); }
  void later(std::int64_t seconds) { offset_ += seconds; }
  std::string asked(const std::string& link, std::int64_t expires = kNow + 3600) {
    auto r = ask(home(), link, expires);
    if (!r) return "<dropped>";
    return *r ? **r : "error: " + r->error();
  }
  void pair() {
    write_file(home() + "/.tessiva-talk/kestrove/tessiva-kestrove.json", R"({"owner":"o1"})");
  }

  TempDir dir_;
  ScopedEnv env_;
  std::int64_t offset_ = 0;
  std::chrono::milliseconds wall_extra_{0};
  std::chrono::steady_clock::time_point steady_base_;
};

TEST_F(Screens, AskingToWatch) {
  EXPECT_EQ(state(home(), "A").dump(),
            R"({"enabled":true,"granted":false,"until":null,"asked":false})");
  EXPECT_EQ(asked("A"), "Asked the owner on their Mac.");
  EXPECT_EQ(read_file(ask_path(home())), R"({"link":"A","asked":)" + std::to_string(kNow) +
                                             R"(,"until":)" + std::to_string(kNow + 600) + "}");
  EXPECT_TRUE(state(home(), "A")["asked"].get<bool>());
  EXPECT_FALSE(state(home(), "B")["asked"].get<bool>());

  // The same link again within 120 s: still waiting, nothing written.
  later(100);
  fs::remove(ask_path(home()));
  write(ask_path(home()), Ask{"A", kNow, kNow + 600});
  EXPECT_EQ(asked("A"), "Still waiting for the owner to answer.");
  EXPECT_EQ(read_ask(ask_path(home()))->asked, kNow);
  // Another link 5 s after an accepted ask is turned away.
  later(-95);
  EXPECT_EQ(asked("B"), "error: The owner was just asked. Try again in a few seconds.");
  // 130 s after the first ask the link is asked again.
  later(125);
  EXPECT_EQ(asked("A"), "Asked the owner on their Mac.");
  EXPECT_EQ(read_ask(ask_path(home()))->asked, kNow + 130);

  // A link that ends in 4 minutes: a yes could only last until then.
  later(30);
  EXPECT_EQ(asked("C", kNow + 160 + 240), "Asked the owner on their Mac.");
  EXPECT_EQ(read_ask(ask_path(home()))->until, kNow + 160 + 240);

  // Switched off: refused first.
  write_file(home() + "/.local/state/tessiva/kestrove/screen.json", R"({"live":false})");
  EXPECT_EQ(asked("C"), "error: The owner has not turned on live screen viewing.");
  EXPECT_EQ(state(home(), "C").dump(),
            R"({"enabled":false,"granted":false,"until":null,"asked":true})");
}

TEST_F(Screens, RefusalWindowInStartedMinutes) {
  struct Row {
    std::int64_t ago;
    std::string want;
  };
  const std::vector<Row> rows = {
      {7 * 60, "error: The owner said no. You can ask again in 3 min."},
      {9 * 60 + 10, "error: The owner said no. You can ask again in 1 min."},
      {10 * 60, "Asked the owner on their Mac."},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(write(denied_path(home()), Grant{"A", kNow + offset_ - row.ago + 600}));
    EXPECT_EQ(asked("A"), row.want) << row.ago;
    later(30);
  }
  // A refusal of another link does not stop this one (the gap has passed too).
  ASSERT_TRUE(write(denied_path(home()), Grant{"B", kNow + offset_ + 600}));
  fs::remove(ask_path(home()));
  EXPECT_EQ(asked("A"), "Asked the owner on their Mac.");
}

TEST_F(Screens, GrantsFramesAndReasons) {
  const std::string live = screens() + "/live.jpg";
  ASSERT_TRUE(write(grant_path(home()), Grant{"A", kNow + 300}));
  write_file(live, "jpeg bytes");
  auto age = [&](std::chrono::milliseconds ms) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = kNow + offset_;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
    wall_extra_ = ms;
  };

  age(std::chrono::milliseconds(6000));
  EXPECT_EQ(frame(home(), "A"), "jpeg bytes");
  age(std::chrono::milliseconds(6500));
  EXPECT_EQ(frame(home(), "A"), std::nullopt);
  EXPECT_EQ(why_no_frame(home(), "A"), "starting");
  age(std::chrono::milliseconds(-1000));  // written in the future
  EXPECT_EQ(frame(home(), "A"), std::nullopt);
  age(std::chrono::milliseconds(0));
  EXPECT_EQ(asked("A"), "You can watch now.");
  EXPECT_EQ(state(home(), "A").dump(), R"({"enabled":true,"granted":true,"until":)" +
                                           std::to_string(kNow + 300) + R"(,"asked":false})");

  write_file(screens() + "/capture.json", R"({"permission":false})");
  EXPECT_EQ(why_no_frame(home(), "A"), "no-permission");
  write_file(screens() + "/capture.json", R"({"permission":"no"})");
  EXPECT_EQ(why_no_frame(home(), "A"), "starting");

  // Link B's grant replaces A's.
  ASSERT_TRUE(write(grant_path(home()), Grant{"B", kNow + 300}));
  EXPECT_EQ(frame(home(), "A"), std::nullopt);
  EXPECT_EQ(why_no_frame(home(), "A"), "not-granted");
  EXPECT_FALSE(state(home(), "A")["granted"].get<bool>());
  EXPECT_EQ(frame(home(), "B"), "jpeg bytes");

  // A grant ends at its `until`.
  later(300);
  EXPECT_EQ(granted(home(), "B"), std::nullopt);
  write_file(home() + "/.local/state/tessiva/kestrove/screen.json",
             R"({"live":false,"snapshots":true})");
  EXPECT_EQ(why_no_frame(home(), "B"), "off");

  // Records missing a key, or not JSON, count as absent.
  write_file(grant_path(home()), R"({"link":"B"})");
  EXPECT_EQ(read_grant(grant_path(home())), std::nullopt);
  write_file(ask_path(home()), "not json");
  EXPECT_EQ(read_ask(ask_path(home())), std::nullopt);
}

TEST_F(Screens, ThePhonesAnswer) {
  pair();
  struct Row {
    std::optional<bool> answer;
    bool granted, denied;
  };
  for (const Row& row :
       {Row{true, true, false}, Row{false, false, true}, Row{std::nullopt, false, false}}) {
    fs::remove_all(screens());
    later(60);
    std::string question;
    set_ask_phone([&](const std::string&, const std::string& q) {
      question = q;
      return row.answer;
    });
    EXPECT_EQ(asked("A"), "Asked the owner on their phone and on their Mac.");
    for (int i = 0; i < 500 && exists(ask_path(home())); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(question, "Let someone with your share link watch your screen for 10 minutes?");
    EXPECT_FALSE(exists(ask_path(home())));
    EXPECT_EQ(exists(grant_path(home())), row.granted);
    EXPECT_EQ(exists(denied_path(home())), row.denied);
    if (row.granted) {
      EXPECT_EQ(*read_grant(grant_path(home())), (Grant{"A", kNow + offset_ + 600}));
    }
    if (row.denied) {
      EXPECT_EQ(*read_grant(denied_path(home())), (Grant{"A", kNow + offset_ + 600}));
    }
  }

  // The Mac answered first (or another link asked): the phone's answer changes nothing.
  fs::remove_all(screens());
  later(60);
  set_ask_phone([&](const std::string&, const std::string&) {
    (void)write(ask_path(home()), Ask{"B", kNow + offset_, kNow + offset_ + 600});
    return std::optional<bool>(true);
  });
  EXPECT_EQ(asked("A"), "Asked the owner on their phone and on their Mac.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_ask(ask_path(home()))->link, "B");
  EXPECT_FALSE(exists(grant_path(home())));
}

TEST_F(Screens, SnapshotKeys) {
  write_file(screens() + "/k-1.jpg", "full");
  write_file(screens() + "/k-1-small.jpg", "small");
  write_file(screens() + "/" + std::string(64, 'k') + ".jpg", "long");
  write_file(screens() + "/" + std::string(65, 'k') + ".jpg", "too long");
  EXPECT_EQ(snapshot(home(), "k-1", false), "full");
  EXPECT_EQ(snapshot(home(), "k-1", true), "small");
  EXPECT_EQ(snapshot(home(), std::string(64, 'k'), false), "long");
  for (const std::string& bad :
       std::vector<std::string>{"", std::string(65, 'k'), "../k-1", "k.1", "a/b", "k-1 "})
    EXPECT_EQ(snapshot(home(), bad, false), std::nullopt) << bad;
  EXPECT_EQ(snapshot(home(), "k-2", false), std::nullopt);
  EXPECT_EQ(screenshot_key(1700000000, ""), "1700000000-cbf29ce484222325");
  EXPECT_EQ(screenshot_key(-5, "a"), "-5-af63dc4c8601ec8c");
}

TEST_F(Screens, AttachingScreenshots) {
  Json timeline = Json::object();
  Json events = Json::array();
  for (int i = 0; i < 30; ++i) {
    Json e = Json::object();
    e["unix"] = 1000 + i;
    e["summary"] = "edit " + std::to_string(i);
    e["screen"] = "stale";
    events.push_back(e);
    write_file(
        screens() + "/" + screenshot_key(1000 + i, "edit " + std::to_string(i)) + "-small.jpg",
        std::string(1, static_cast<char>(i)) + "\xff");
  }
  write_file(screens() + "/" + screenshot_key(1002, "edit 2") + ".jpg", "full");
  Json event_without_fields = Json::object();
  events.push_back(event_without_fields);
  write_file(screens() + "/" + screenshot_key(0, "") + "-small.jpg", "z");
  timeline["sessions"] = Json::array({Json{{"events", events}}});

  Json shared = timeline;
  attach(home(), shared, false);
  auto& got = shared["sessions"][0]["events"];
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(got[i]["screen"], dashboard::base64url(std::string(1, static_cast<char>(i)) + "\xff"))
        << i;
  for (int i = 24; i < 30; ++i) EXPECT_EQ(got[i]["screen"], "stale") << i;
  EXPECT_FALSE(got[30].contains("screen"));

  Json local = timeline;
  attach(home(), local, true);
  auto& mine = local["sessions"][0]["events"];
  EXPECT_EQ(mine[2]["screen_url"], "/api/screen/" + screenshot_key(1002, "edit 2"));
  EXPECT_FALSE(mine[3].contains("screen_url"));

  // Snapshots switched off: shared timelines get none; the owner's own still do.
  write_file(home() + "/.local/state/tessiva/kestrove/screen.json", R"({"snapshots":false})");
  Json off = timeline;
  attach(home(), off, false);
  EXPECT_EQ(off, timeline);
  Json still = timeline;
  attach(home(), still, true);
  EXPECT_TRUE(still["sessions"][0]["events"][2].contains("screen_url"));

  Json not_a_timeline = Json::array({1, 2});
  attach(home(), not_a_timeline, false);
  EXPECT_EQ(not_a_timeline, Json::array({1, 2}));
}

TEST_F(Screens, StopAndClear) {
  ASSERT_TRUE(write(grant_path(home()), Grant{"A", kNow + 300}));
  ASSERT_TRUE(write(denied_path(home()), Grant{"B", kNow + 300}));
  ASSERT_TRUE(write(ask_path(home()), Ask{"C", kNow, kNow + 300}));
  write_file(screens() + "/live.jpg", "x");
  write_file(screens() + "/capture.json", "{}");
  write_file(screens() + "/1-ab.jpg", "shot");
  stop(home());
  EXPECT_FALSE(exists(grant_path(home())));
  EXPECT_FALSE(exists(ask_path(home())));
  EXPECT_FALSE(exists(screens() + "/live.jpg"));
  EXPECT_TRUE(exists(denied_path(home())));
  EXPECT_TRUE(exists(screens() + "/1-ab.jpg"));

  fs::remove(denied_path(home()));
  fs::remove(screens() + "/1-ab.jpg");
  write_file(screens() + "/live.jpg", "x");
  fs::create_directories(screens() + "/sub");
  EXPECT_EQ(clear(home()), std::vector<std::string>{screens() + "/live.jpg"});
  EXPECT_TRUE(exists(screens() + "/capture.json"));
  EXPECT_TRUE(exists(screens() + "/sub"));
  EXPECT_TRUE(clear(home() + "/nowhere").empty());
}

}  // namespace
}  // namespace kestrove::screens
