#pragma once
// Moving decoration: the privacy ticker and the gold sparkle, plus the privacy line and the
// now-protecting banner. Motion is driven by one QVariantAnimation each and painted from
// cached pictures; nothing runs while they stand still.

#include <QElapsedTimer>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

class QLabel;

#include "KestroveKit/Palette.hpp"

class QVariantAnimation;

namespace KestroveKit {

// Whether the desktop asks for less motion: its animation switch, read from the settings
// portal on the session bus. No bus, no portal or no such setting: motion is allowed.
bool reduceMotion();
// Tests pin the answer; nullopt asks the portal again.
void setReduceMotionForTesting(std::optional<bool> value);

// The short privacy line with a lock.
class PrivacyShortLine : public QWidget {
 public:
  explicit PrivacyShortLine(QWidget* parent = nullptr);
};

// Sizes of the ticker, in points.
namespace TickerGeometry {
inline constexpr double kSpeed = 28;  // points per second
double fade(double stripWidth);
int copies(double stripWidth, double setWidth);
double loopSeconds(double setWidth);
}  // namespace TickerGeometry

// The strip in which the privacy sentences scroll right to left, fading at both ends.
class TickerStrip : public QWidget {
 public:
  TickerStrip(QStringList lines, QWidget* parent = nullptr);
  void setRunning(bool running);
  bool running() const { return running_; }
  // True while the loop animation runs.
  bool moving() const;
  double setWidth() const { return setWidth_; }
  int copies() const { return copies_; }
  double fadeWidth() const { return fade_; }
  double loopSeconds() const;
  double offset() const { return offset_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void makeText();
  void rebuild();
  void restart();
  QStringList lines_;
  std::optional<Look> builtLook_;
  QSize builtFor_;
  double setWidth_ = 1;
  double lineHeight_ = 18;
  int copies_ = 0;
  double fade_ = 0;
  QPixmap track_;
  QPixmap leftFade_;
  QPixmap rightFade_;
  QColor edge_;
  double offset_ = 0;
  bool running_ = true;
  QVariantAnimation* animation_;
};

// Hairline over a 36-pt ticker strip of the three privacy sentences.
class PrivacyTicker : public QWidget {
 public:
  explicit PrivacyTicker(bool isActive, QWidget* parent = nullptr);
  void setActive(bool isActive);
  TickerStrip* strip() const { return strip_; }
  static QString accessibleLabel();

 private:
  TickerStrip* strip_;
};

// One dot of the still sparkle picture, in points, y measured upwards from the bottom edge.
struct SparkleDot {
  double d;
  double x;
  double y;
  double alpha;
};
// The 40 dots of the 320 x 240 still picture, the same on every run.
std::vector<SparkleDot> staticSparkleDots();
QImage staticSparkleImage(double dpr = 1.0);

// A faint gold sparkle behind a page: drifting dots when motion is allowed and the layer is
// active, else the still picture. Never takes clicks.
class GoldDustLayer : public QWidget {
 public:
  explicit GoldDustLayer(bool isActive, QWidget* parent = nullptr);
  void setActive(bool isActive);
  bool motion() const { return motion_; }
  // True while dots move: with motion, and after it until the last dot has lived out its time.
  bool animating() const;
  int particleCount() const { return static_cast<int>(particles_.size()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Particle {
    int cell;
    double x, y, vx, vy;
    double age, lifetime;
    double scale, angle, spin;
  };
  void updateMotion();
  void step();
  bool active_;
  bool motion_ = false;
  std::vector<Particle> particles_;
  std::vector<double> nextBirth_;
  std::mt19937 random_;
  QElapsedTimer clock_;
  qint64 lastMs_ = 0;
  QImage still_;
  QPixmap stillScaled_;  // the still picture at the layer's size, drawn by a plain copy
  QVariantAnimation* animation_;
};

// The card that announces a newly protected AI app.
class NowProtectingBanner : public QWidget {
 public:
  // The app's name; the "name" property, when set later, replaces it.
  explicit NowProtectingBanner(const QString& name, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setName(const QString& name);
  QLabel* line_;
};

}  // namespace KestroveKit
