#pragma once
// Short silent clips for the onboarding steps, the how-it-works panel, the week and some
// sheets: a looping video when one is installed, an animated image otherwise, else a drawn
// picture. A video plays only while it is visible in a window, not while its page scrolls and
// never under the reduce-motion setting; it is always muted.

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/Env.hpp"

class QAudioOutput;
class QMediaPlayer;
class QMovie;
class QScrollArea;
class QTimer;
class QVideoWidget;

namespace KestroveViews {

namespace OnboardingGifFiles {
// The folder the app's resources live in: the program's folder stands for the bundle, so its
// "Contents/Resources"; none when the program's path is unknown.
std::optional<std::string> resourcesFolder();
// The folders searched, in order: KESTROVE_MEDIA_DIR (set and not empty), then the resources
// folder's "onboarding", then the resources folder itself.
std::vector<std::string> folders(const KestroveProtocol::Env& env,
                                 const std::optional<std::string>& resources);
// "onboarding-" + name + "." + ext in the first folder that has it.
std::optional<std::string> url(const std::string& name, const std::string& ext,
                               const KestroveProtocol::Env& env,
                               const std::optional<std::string>& resources = resourcesFolder());

enum class Kind { video, animatedImage, fallback };
struct Choice {
  Kind kind = Kind::fallback;
  std::string path;
};
// The light video (light look only), the video, the animated image, else the fallback.
Choice choose(const std::string& name, bool light, const KestroveProtocol::Env& env,
              const std::optional<std::string>& resources = resourcesFolder());
}  // namespace OnboardingGifFiles

// Whether a video plays: in a window, with something of it visible, nothing hiding it, no
// scrolling, reduce motion off and the clip ready.
struct PlayConditions {
  bool inWindow = false;
  bool visibleArea = false;
  bool hidden = false;
  bool scrolling = false;
  bool reduceMotion = false;
  bool ready = false;
};
bool shouldPlay(const PlayConditions& c);

// A muted video that loops, fitted inside its view.
class LoopingVideo : public QWidget {
 public:
  LoopingVideo(const std::string& path, const QString& label, QWidget* parent = nullptr);
  ~LoopingVideo() override;
  // Loads another clip; the clip already shown is not reloaded.
  void load(const std::string& path);
  const std::string& path() const { return path_; }
  bool playing() const;
  bool scrolling() const { return scrolling_; }
  PlayConditions conditions() const;
  void updatePlayback();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void watchScrolling();
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  QVideoWidget* video_;
  QTimer* settle_;
  QPointer<QScrollArea> scroller_;
  std::vector<QMetaObject::Connection> watches_;
  std::string path_;
  bool ready_ = false;
  bool scrolling_ = false;
};

// An animated image that scales with its view; still under reduce motion.
class AnimatedGif : public QLabel {
 public:
  AnimatedGif(const std::string& path, const QString& label, QWidget* parent = nullptr);
  void load(const std::string& path);
  const std::string& loaded() const { return loaded_; }
  bool animating() const;
  QMovie* movie() const { return movie_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QMovie* movie_ = nullptr;
  std::string loaded_;
};

// The onboarding slot: the clip at 1.6 : 1 on glass, or the foil mark in a 140-pt band.
class OnboardingMedia : public QWidget {
 public:
  OnboardingMedia(std::string name, QString caption, QWidget* parent = nullptr,
                  const KestroveProtocol::Env& env = KestroveProtocol::Env::process());
  OnboardingGifFiles::Kind kind() const { return choice_.kind; }
  const std::string& path() const { return choice_.path; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  std::string name_;
  QString caption_;
  KestroveProtocol::Env env_;
  OnboardingGifFiles::Choice choice_;
  QWidget* shown_ = nullptr;
};

// The themed media of the week and the sheets: the clip at `aspect`, or the `fallback` symbol
// in the accent colour, padded 18.
class GoldGif : public QWidget {
 public:
  GoldGif(std::string name, QString label, std::string fallback, double aspect,
          QWidget* parent = nullptr,
          const KestroveProtocol::Env& env = KestroveProtocol::Env::process());
  OnboardingGifFiles::Kind kind() const { return choice_.kind; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string fallback_;
  double aspect_;
  OnboardingGifFiles::Choice choice_;
  QWidget* shown_ = nullptr;
};

}  // namespace KestroveViews
