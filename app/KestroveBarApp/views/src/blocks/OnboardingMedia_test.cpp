/*
 * Tests the file lookup, the play rule and the widgets built on them, with test folders whose
 * media files each test writes itself. The first two tests need no widget; the fixture tests
 * render the fallbacks, load an animated image and a video, and override the reduce-motion
 * setting. Tests that rely on a GIF reader or on the ffmpeg tool skip themselves when it is not
 * there.
 */
#include "KestroveViews/OnboardingMedia.hpp"

#include <QMovie>
#include <QScrollBar>
#include <QVBoxLayout>
#include <fstream>

#include "BlockTestSupport.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/Scroll.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
namespace Files = OnboardingGifFiles;

// A two-frame 1 x 1 animated image.
void writeGif(const std::string& path) {
  const unsigned char frame[] = {0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00,
                                 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};
  const unsigned char head[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00,
                                0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21,
                                0xFF, 0x0B, 'N',  'E',  'T',  'S',  'C',  'A',  'P',  'E',
                                '2',  '.',  '0',  0x03, 0x01, 0x00, 0x00, 0x00};
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head), sizeof head);
  out.write(reinterpret_cast<const char*>(frame), sizeof frame);
  // The second copy of the same frame is what makes the image an animation.
  out.write(reinterpret_cast<const char*>(frame), sizeof frame);
  out.put(0x3B);
}

// The lookup asks only whether a file exists, so the content does not matter.
void touch(const std::string& path) { KestroveBar::testing::writeFile(path, "x"); }

TEST(OnboardingMediaFiles, LookupOrderAndChoices) {
  const std::string root = testFolder("media-lookup");
  const std::string media = root + "/media";
  const std::string resources = root + "/app/Contents/Resources";
  const auto env = P::Env::fixed({{"KESTROVE_MEDIA_DIR", media}}, root);
  const auto noMedia = P::Env::fixed({{"KESTROVE_MEDIA_DIR", ""}}, root);

  EXPECT_EQ(Files::folders(env, resources),
            (std::vector<std::string>{media, resources + "/onboarding", resources}));
  // Without a resources folder and with nothing taken from the variable, the list must be empty
  // and not hold a blank entry.
  EXPECT_EQ(Files::folders(noMedia, std::nullopt), std::vector<std::string>{});

  // The files appear one at a time. The second lies in a later folder and must not change the
  // result; the third lies in an earlier folder and must.
  touch(resources + "/onboarding/onboarding-ask.mp4");
  EXPECT_EQ(Files::url("ask", "mp4", env, resources), resources + "/onboarding/onboarding-ask.mp4");
  touch(resources + "/onboarding-ask.mp4");
  EXPECT_EQ(Files::url("ask", "mp4", env, resources), resources + "/onboarding/onboarding-ask.mp4");
  touch(media + "/onboarding-ask.mp4");
  EXPECT_EQ(Files::url("ask", "mp4", env, resources), media + "/onboarding-ask.mp4")
      << "the media folder wins over the bundle";
  // The extension is part of the file name that is looked for, so the three mp4 files do not
  // answer a gif request.
  EXPECT_EQ(Files::url("ask", "gif", env, resources), std::nullopt);

  struct Row {
    const char* name;
    bool light;
    Files::Kind kind;
    const char* file;
  };
  // "risks" has no light variant and "menu" has only a gif, so both looks share one file; "dark"
  // has a separate video for each look.
  touch(media + "/onboarding-risks.mp4");
  touch(media + "/onboarding-menu.gif");
  touch(media + "/onboarding-dark-light.mp4");
  touch(media + "/onboarding-dark.mp4");
  const Row rows[] = {
      {"risks", true, Files::Kind::video, "onboarding-risks.mp4"},
      {"risks", false, Files::Kind::video, "onboarding-risks.mp4"},
      {"menu", true, Files::Kind::animatedImage, "onboarding-menu.gif"},
      {"menu", false, Files::Kind::animatedImage, "onboarding-menu.gif"},
      {"dark", true, Files::Kind::video, "onboarding-dark-light.mp4"},
      {"dark", false, Files::Kind::video, "onboarding-dark.mp4"},
      {"none", true, Files::Kind::fallback, ""},
  };
  for (const auto& row : rows) {
    const auto choice = Files::choose(row.name, row.light, env, resources);
    EXPECT_EQ(choice.kind, row.kind) << row.name << row.light;
    if (*row.file) {
      EXPECT_EQ(choice.path, media + "/" + row.file) << row.name << row.light;
    }
  }
}

TEST(OnboardingMediaFiles, PlayConditions) {
  // The one set that allows playback. Each case below spoils a single field, so a condition
  // dropped from shouldPlay() makes its own line fail.
  const PlayConditions all{true, true, false, false, false, true};
  EXPECT_TRUE(shouldPlay(all));
  auto off = [&](auto change) {
    PlayConditions c = all;
    change(c);
    return shouldPlay(c);
  };
  EXPECT_FALSE(off([](PlayConditions& c) { c.inWindow = false; }));
  EXPECT_FALSE(off([](PlayConditions& c) { c.visibleArea = false; }));
  EXPECT_FALSE(off([](PlayConditions& c) { c.hidden = true; }));
  EXPECT_FALSE(off([](PlayConditions& c) { c.scrolling = true; }));
  EXPECT_FALSE(off([](PlayConditions& c) { c.reduceMotion = true; }));
  EXPECT_FALSE(off([](PlayConditions& c) { c.ready = false; }));
}

class OnboardingMediaTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so an override made by one test does not leak into the
  // next.
  void TearDown() override { KestroveKit::setReduceMotionForTesting(std::nullopt); }
};

TEST_F(OnboardingMediaTest, WithoutMediaTheSlotShowsTheFoilMarkAndGoldGifItsSymbol) {
  // No media file is written into this folder, so both widgets have to fall back.
  const auto env = P::Env::fixed({{"KESTROVE_MEDIA_DIR", testFolder("media-none")}}, "/");
  OnboardingMedia slot("ask", "An AI app asks first", nullptr, env);
  EXPECT_EQ(slot.kind(), Files::Kind::fallback);
  // The fallback height is fixed; the clip ratio would have given 313 for this width.
  EXPECT_EQ(slot.heightForWidth(500), 140);
  EXPECT_EQ(slot.accessibleName(), "An AI app asks first");
  slot.resize(500, 140);
  saveRender(slot.grab().toImage(), "onboarding-media-fallback");

  GoldGif gif("week", "Your week", "sparkles", 2.0, nullptr, env);
  EXPECT_EQ(gif.kind(), Files::Kind::fallback);
  EXPECT_EQ(gif.heightForWidth(300), 150);
  gif.resize(300, 150);
  const QImage image = gif.grab().toImage();
  int painted = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 0;
  EXPECT_GT(painted, 100);
}

// The fallbacks the week page and the sheets pass: each shows its symbol in the accent colour
// when no media file exists, at twice the size, in both looks.
TEST_F(OnboardingMediaTest, GoldGifDrawsEveryFallbackThePagesPass) {
  const auto env = P::Env::fixed({{"KESTROVE_MEDIA_DIR", testFolder("media-none")}}, "/");
  for (const char* fallback : {"chart.bar", "checkmark.seal.fill", "clock.arrow.circlepath",
                               "lock.laptopcomputer", "sparkles"}) {
    for (auto look : {KestroveKit::Look::dark, KestroveKit::Look::light}) {
      QWidget host;
      KestroveKit::forceLook(&host, look);
      auto* gif = new GoldGif("no-such-media", "Your week", fallback, 1.6, &host, env);
      ASSERT_EQ(gif->kind(), Files::Kind::fallback);
      host.resize(240, 150);
      gif->resize(240, 150);
      // 480 x 300 pixels stand for 240 x 150 logical units, so the symbol is drawn at double
      // density.
      QImage image(QSize(240, 150) * 2, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(2);
      image.fill(Qt::transparent);
      // Leaving out the window background keeps the image transparent around the symbol, so the
      // backdrop cannot add to the count.
      gif->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      const QColor accent = KestroveKit::KestrovePalette::accent.resolve(look);
      int inked = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QColor c = image.pixelColor(x, y);
          // Counts fully opaque pixels that are at most 7 levels from the accent in each channel;
          // blended edge pixels drop out.
          inked += c.alpha() == 255 && std::abs(c.red() - accent.red()) < 8 &&
                   std::abs(c.green() - accent.green()) < 8 &&
                   std::abs(c.blue() - accent.blue()) < 8;
        }
      }
      const bool light = look == KestroveKit::Look::light;
      saveRender(image, std::string("gold-gif-") + fallback + (light ? "-light" : "-dark"));
      EXPECT_GT(inked, 2000) << fallback << (light ? " light" : " dark");
    }
  }
}

TEST_F(OnboardingMediaTest, AnimatedImageStaysStillUnderReduceMotion) {
  // Without a reader the movie would be invalid and never run, which says nothing about the
  // widget.
  if (!QMovie::supportedFormats().contains("gif")) GTEST_SKIP() << "no GIF reader in this Qt";
  const std::string folder = testFolder("media-gif");
  writeGif(folder + "/onboarding-menu.gif");
  const auto env = P::Env::fixed({{"KESTROVE_MEDIA_DIR", folder}}, "/");

  KestroveKit::setReduceMotionForTesting(false);
  OnboardingMedia moving("menu", "menu", nullptr, env);
  ASSERT_EQ(moving.kind(), Files::Kind::animatedImage);
  // The clip sits inside the glass and not directly in the slot; findChild() searches the whole
  // tree below.
  auto* gif = moving.findChild<AnimatedGif*>();
  ASSERT_NE(gif, nullptr);
  EXPECT_TRUE(gif->animating());
  // 320 / 1.6 = 200, the ratio used for clips.
  EXPECT_EQ(moving.heightForWidth(320), 200);

  KestroveKit::setReduceMotionForTesting(true);
  AnimatedGif still(folder + "/onboarding-menu.gif", "menu");
  EXPECT_FALSE(still.animating());
  const std::string loaded = still.loaded();
  // Takes the early return in load(), as path and movie are both in place.
  still.load(loaded);
  EXPECT_EQ(still.loaded(), loaded);
}

TEST_F(OnboardingMediaTest, VideoWaitsForItsConditionsAndPausesWhileScrolling) {
  const std::string folder = testFolder("media-video");
  // The content cannot be decoded, which is enough here: the test is about the conditions around
  // the player, not about frames.
  KestroveBar::testing::writeFile(folder + "/onboarding-ask.mp4", "not a video");
  KestroveKit::setReduceMotionForTesting(false);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  auto* video = new LoopingVideo(folder + "/onboarding-ask.mp4", "ask");
  video->setMinimumSize(160, 100);
  layout->addWidget(video);
  auto* filler = new QWidget;
  // Content much taller than the 300 high view gives the scroll bar a range, so setting it to 50
  // is a real movement.
  filler->setMinimumHeight(2000);
  layout->addWidget(filler);
  KestroveKit::FillScroll scroll(column);
  scroll.resize(300, 300);
  EXPECT_FALSE(video->conditions().inWindow);
  scroll.show();
  auto c = video->conditions();
  EXPECT_TRUE(c.inWindow);
  EXPECT_TRUE(c.visibleArea);
  EXPECT_FALSE(c.hidden);
  EXPECT_FALSE(video->scrolling());
  // valueChanged is emitted inside setValue(), so scrolling() can be checked straight after it.
  scroll.verticalScrollBar()->setValue(50);
  EXPECT_TRUE(video->scrolling());
  EXPECT_FALSE(video->playing());
  // The flag falls only when the settle timer fires, 250 ms after the last movement, so the test
  // has to wait for it.
  EXPECT_TRUE(KestroveBar::testing::waitFor([&] { return !video->scrolling(); }, 30000));
  KestroveKit::setReduceMotionForTesting(true);
  EXPECT_TRUE(video->conditions().reduceMotion);
  // The clip is not connected to the reduce-motion setting, so it is asked to evaluate its
  // conditions again.
  video->updatePlayback();
  EXPECT_FALSE(video->playing());
  // The same clip is never loaded twice.
  video->load(folder + "/onboarding-ask.mp4");
  EXPECT_EQ(video->path(), folder + "/onboarding-ask.mp4");
}

TEST_F(OnboardingMediaTest, RealClipPlaysOnlyWhileShown) {
  const std::string folder = testFolder("media-clip");
  const std::string clip = folder + "/onboarding-ask.mp4";
  // Makes one second of a 64 x 40 test pattern at 10 frames per second. -y overwrites a clip from
  // an earlier run, and the empty input keeps ffmpeg from waiting for keys.
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x40:rate=10 "
      "-t 1 -pix_fmt yuv420p '" +
      clip + "' </dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make a clip";
  KestroveKit::setReduceMotionForTesting(false);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* video = new LoopingVideo(clip, "ask");
  layout->addWidget(video);
  window.resize(200, 140);
  window.show();
  // Loading is asynchronous: playback begins once the player reports a status that sets ready_.
  ASSERT_TRUE(KestroveBar::testing::waitFor([&] { return video->playing(); }, 30000));
  video->hide();
  EXPECT_FALSE(video->playing());
  video->show();
  // ready_ survives hiding, so showing the clip starts it again at once, without another load.
  EXPECT_TRUE(video->playing());
  window.hide();
  video->updatePlayback();
  EXPECT_FALSE(video->playing());
}

}  // namespace
}  // namespace KestroveViews
