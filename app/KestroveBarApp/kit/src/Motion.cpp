/*
 * Draws and paces the app's decorative motion: a band of privacy sentences that scrolls in a loop
 * and a layer of drifting gold dots, with a fixed privacy row and a banner beside them. Both
 * moving widgets run on an endless QVariantAnimation ticked by one shared driver, and both consult
 * reduceMotion() before they move. The strip goes from makeText(), which measures, to rebuild(),
 * which renders pixmaps, to restart(), which sets them moving. The dust goes from updateMotion(),
 * which decides whether dots are born, to step(), which moves them, and paintEvent(), which shows
 * a still picture while births are off.
 */
#include "KestroveKit/Motion.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

#include "KestroveKit/Contrast.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveKit {

namespace P = KestrovePalette;
namespace S = KestroveProtocol::UIStrings;

namespace {

// A pinned answer for reduceMotion(); while empty, the desktop is asked. It holds for the whole
// process until std::nullopt releases it.
std::optional<bool> reduceMotionPinned;

// The portal can wrap its answer in more than one D-Bus variant, so layers are peeled until a
// plain value is left. A value without a wrapper comes back unchanged.
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

// The app's only animations are this slow decoration: the ticker moves 28 pt a second and the
// dust a few. Driving them 30 times a second instead of 60 halves the wake-ups and repaints
// without a visible step.
class DecorationDriver final : public QAnimationDriver {
 public:
  explicit DecorationDriver(QObject* parent) : QAnimationDriver(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(33);
    // An installed driver takes over from Qt's own timing, so without this call the animations on
    // this thread would stand still.
    connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
  }

 protected:
  void start() override {
    QAnimationDriver::start();
    timer_.start();
  }
  void stop() override {
    timer_.stop();
    QAnimationDriver::stop();
  }

 private:
  QTimer timer_;
};

// The local static makes and installs the driver once, however many strips and layers are built.
// It needs a live application object, which becomes its parent, and it paces the thread's other Qt
// animations too.
void ensureDecorationDriver() {
  static DecorationDriver* driver = [] {
    auto* d = new DecorationDriver(qApp);
    d->install();
    return d;
  }();
  (void)driver;
}

}  // namespace

void setReduceMotionForTesting(std::optional<bool> value) { reduceMotionPinned = value; }

// Inverts the desktop's enable-animations setting. No session bus, an error, a timeout or an
// answer that is not a bool gives false, so motion stays on when the wish is unknown. Unless
// pinned, the setting is asked for afresh with a blocking call, so this belongs where motion
// starts or stops, not in a frame.
bool reduceMotion() {
  if (reduceMotionPinned) return *reduceMotionPinned;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
  // A short wait: a desktop without the portal must not hold up the window.
  QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  QVariant value = unwrap(reply.arguments().first());
  if (value.typeId() != QMetaType::Bool) return false;
  return !value.toBool();
}

// ---- Privacy line ----

PrivacyShortLine::PrivacyShortLine(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  row->addWidget(new SymbolView("lock", P::accent, 9, this));
  row->addWidget(new KitLabel(qs(S::v5PrivacyShort), systemFont(12), P::text, 0.65, this));
  setAccessibleName(qs(S::v5PrivacyShort));
}

// ---- Ticker ----

namespace TickerGeometry {
// The fade takes 8% of the strip up to a cap: 500 points give 40, while 1000 give 70 rather than
// 80.
double fade(double stripWidth) { return std::min(stripWidth * 0.08, 70.0); }
// One loop shifts the track left by a whole set, so it must cover the strip plus one set; the 2
// gives that and a spare. A 900-point strip with a 400-point set gets ceil(2.25) + 2 = 5 copies.
int copies(double stripWidth, double setWidth) {
  return static_cast<int>(std::ceil(stripWidth / std::max(setWidth, 1.0))) + 2;
}
// Dividing by a fixed speed makes a longer text take longer instead of moving faster.
double loopSeconds(double setWidth) { return setWidth / kSpeed; }
}  // namespace TickerGeometry

namespace {
const QString kSeparator = QStringLiteral("     \u00b7     ");
}

TickerStrip::TickerStrip(QStringList lines, QWidget* parent)
    : QWidget(parent), lines_(std::move(lines)), animation_(new QVariantAnimation(this)) {
  ensureDecorationDriver();
  animation_->setLoopCount(-1);
  animation_->setEasingCurve(QEasingCurve::Linear);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    double next = v.toDouble();
    double dpr = devicePixelRatioF();
    // Repaint only when the track moves by a whole device pixel.
    bool moved = std::lround(next * dpr) != std::lround(offset_ * dpr);
    // Stored even when no repaint follows, so a repaint with another cause draws the latest
    // position. At a pixel ratio of 2, -10.1 and -10.2 both round to pixel -20, while -10.3 rounds
    // to -21 and repaints.
    offset_ = next;
    if (moved) update();
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  makeText();
}

// Measures one set of sentences for the current look and leaves the drawing to rebuild(). The last
// sentence is followed by a separator too, so the joint between two copies looks like the other
// gaps.
void TickerStrip::makeText() {
  Look look = lookOf(this);
  builtLook_ = look;
  bool light = look == Look::light;
  QFont sentenceFont = systemFont(13, QFont::Medium);
  QFont separatorFont = systemFont(13, QFont::Bold);
  QFontMetricsF sm(sentenceFont), pm(separatorFont);
  double width = 0;
  for (const QString& line : lines_) {
    width += sm.horizontalAdvance(line) + pm.horizontalAdvance(kSeparator);
  }
  // Rounded up to a whole point, and at least 1 even for an empty list, because it is both the
  // step between copies and the length of the loop.
  setWidth_ = std::max(std::ceil(width), 1.0);
  lineHeight_ = std::ceil(std::max(sm.height(), pm.height())) + 2;
  edge_ = light ? QColor(Qt::white) : QColor(Qt::black);
  builtFor_ = QSize();  // the picture of the track is made again for the new text
}

// Renders for the present size, pixel ratio and look from what makeText() measured. It ends in
// restart(), which throws the text back to its start, so resizeEvent() checks builtFor_ to avoid a
// needless jump.
void TickerStrip::rebuild() {
  builtFor_ = size();
  double w = width();
  copies_ = TickerGeometry::copies(w, setWidth_);
  fade_ = TickerGeometry::fade(w);
  double dpr = devicePixelRatioF();
  bool light = builtLook_ == Look::light;
  QColor sentence = light ? QColor(0, 0, 0) : QColor(255, 255, 255);
  sentence.setAlphaF(light ? 0.8f : 0.85f);
  QColor separator = KestrovePalette::accentText.resolve(light ? Look::light : Look::dark);
  QFont sentenceFont = systemFont(13, QFont::Medium);
  QFont separatorFont = systemFont(13, QFont::Bold);
  QFontMetricsF sm(sentenceFont), pm(separatorFont);

  // The track is drawn once into a picture; motion only moves that picture.
  QPixmap track(QSize(static_cast<int>(std::ceil(copies_ * setWidth_ * dpr)),
                      static_cast<int>(std::ceil(lineHeight_ * dpr))));
  track.setDevicePixelRatio(dpr);
  track.fill(Qt::transparent);
  {
    // The inner block ends the painter before the finished pixmap is handed to track_.
    QPainter p(&track);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Centres the sentence font in the line, then goes down by its ascent, since drawText() takes
    // a baseline: a line of 20, a height of 16 and an ascent of 13 give 2 + 13 = 15.
    double baseline = (lineHeight_ - sm.height()) / 2 + sm.ascent();
    for (int i = 0; i < copies_; ++i) {
      // Copies start at multiples of the rounded set width, not where the last text ended. The
      // loop moves by exactly that width, and any difference would show as a jump.
      double x = i * setWidth_;
      for (const QString& line : lines_) {
        p.setFont(sentenceFont);
        p.setPen(sentence);
        p.drawText(QPointF(x, baseline), line);
        x += sm.horizontalAdvance(line);
        p.setFont(separatorFont);
        p.setPen(separator);
        p.drawText(QPointF(x, baseline), kSeparator);
        x += pm.horizontalAdvance(kSeparator);
      }
    }
  }
  track_ = track;

  // The fades are drawn once too; a frame is then three plain copies.
  auto fadePicture = [&](bool left) {
    // A very narrow strip gives a fade below one pixel; the minimum of 1 keeps the pixmap from
    // being null, which could not be painted on.
    QPixmap picture(QSize(std::max(1, static_cast<int>(std::ceil(fade_ * dpr))),
                          std::max(1, static_cast<int>(std::ceil(height() * dpr)))));
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    QColor clear = edge_;
    // The clear end keeps the edge colour at zero alpha, so only the opacity changes along the
    // gradient.
    clear.setAlpha(0);
    QLinearGradient gradient(0, 0, fade_, 0);
    gradient.setColorAt(0, left ? edge_ : clear);
    gradient.setColorAt(1, left ? clear : edge_);
    p.fillRect(QRectF(0, 0, fade_, height()), gradient);
    return picture;
  };
  leftFade_ = fadePicture(true);
  rightFade_ = fadePicture(false);
  restart();
}

double TickerStrip::loopSeconds() const { return TickerGeometry::loopSeconds(setWidth_); }

bool TickerStrip::moving() const { return animation_->state() == QAbstractAnimation::Running; }

void TickerStrip::setRunning(bool running) {
  // An unchanged value must not reach restart(), which would send moving text back to offset 0.
  if (running == running_) return;
  running_ = running;
  restart();
}

// Stops and rewinds in every case, then starts if the strip is wanted, visible, has a width and
// motion is allowed; otherwise the text rests at offset 0. reduceMotion() stands last so that the
// desktop is asked only when nothing else rules motion out.
void TickerStrip::restart() {
  animation_->stop();
  offset_ = 0;
  update();
  if (!running_ || !isVisible() || width() <= 0 || reduceMotion()) return;
  animation_->setStartValue(0.0);
  // After a shift of one whole set the second copy lies where the first began, so the return to 0
  // cannot be seen.
  animation_->setEndValue(-setWidth_);
  animation_->setDuration(static_cast<int>(std::lround(loopSeconds() * 1000)));
  animation_->start();
}

void TickerStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (size() != builtFor_ && width() > 0) rebuild();
}

void TickerStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Rebuilt even at an unchanged size: a rebuild made while hidden left the animation stopped, and
  // the pixel ratio may have changed since.
  if (width() > 0) rebuild();
}

void TickerStrip::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // When the program hides the strip, isVisible() is already false here, so restart() stops the
  // animation without starting it again.
  restart();
}

void TickerStrip::paintEvent(QPaintEvent*) {
  // A look change arrives as a plain repaint and is noticed here. makeText() has to run before
  // rebuild(), which takes the look and the edge colour from it.
  if (lookOf(this) != builtLook_) {
    makeText();
    if (width() > 0) rebuild();
  }
  if (width() <= 0) return;
  if (size() != builtFor_) rebuild();
  QPainter p(this);
  // Rounded down to a whole point so that centring does not blur the text: a height of 36 and a
  // line of 19 give 8, not 8.5.
  double y = std::floor((height() - lineHeight_) * 0.5);
  p.drawPixmap(QPointF(offset_, y), track_);
  p.drawPixmap(QPointF(0, 0), leftFade_);
  p.drawPixmap(QPointF(width() - fade_, 0), rightFade_);
}

namespace {
QStringList privacyLines() {
  QStringList lines;
  for (std::string_view line : S::v5PrivacyLines()) lines << qs(line);
  return lines;
}
}  // namespace

PrivacyTicker::PrivacyTicker(bool isActive, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new Hairline(this));
  strip_ = new TickerStrip(privacyLines(), this);
  strip_->setFixedHeight(36);
  strip_->setRunning(isActive);
  column->addWidget(strip_);
  // The sentences are painted as a picture, so assistive tools get them from this name, as one
  // string.
  setAccessibleName(accessibleLabel());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PrivacyTicker::setActive(bool isActive) { strip_->setRunning(isActive); }

QString PrivacyTicker::accessibleLabel() { return privacyLines().join(QStringLiteral(". ")); }

// ---- Sparkle ----

namespace {
constexpr int kCells = 8;
const QColor kDust(201, 164, 76);
constexpr double kStillWidth = 320;
constexpr double kStillHeight = 240;
constexpr int kFrameMs = 60;  // the dots drift a few points a second; 15 frames are plenty

// Draws the dot for one cell, 8, 9 or 10 points across by i % 3. The 0.4 inset keeps the smoothed
// rim inside the image.
QImage sparkleSprite(int i, double dpr) {
  double side = 8 + (i % 3);
  QImage image(
      QSize(static_cast<int>(std::ceil(side * dpr)), static_cast<int>(std::ceil(side * dpr))),
      QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The cell's colour multiplies the sprite's, as an emitter tints its contents.
  QColor tint(kDust.red() * kDust.red() / 255, kDust.green() * kDust.green() / 255,
              kDust.blue() * kDust.blue() / 255);
  tint.setAlphaF(0.9f);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawEllipse(QRectF(0.4, 0.4, side - 0.8, side - 0.8));
  return image;
}

// Made on the first call and kept. There is one image per cell, so a particle's cell indexes the
// vector directly and must stay below kCells.
const std::vector<QImage>& sprites() {
  static const std::vector<QImage> images = [] {
    std::vector<QImage> all;
    for (int i = 0; i < kCells; ++i) all.push_back(sparkleSprite(i, 2.0));
    return all;
  }();
  return images;
}
}  // namespace

std::vector<SparkleDot> staticSparkleDots() {
  std::uint64_t s = 53329;
  auto draw = [&s] {
    s = s * 6364136223846793005ULL + 1;
    return static_cast<double>(s % 10000) / 10000.0;
  };
  std::vector<SparkleDot> dots;
  for (int i = 0; i < 40; ++i) {
    SparkleDot dot{};
    dot.alpha = 0.16 + 0.14 * (i % 3);
    // The three draws share one sequence, so reordering them or adding another changes the whole
    // picture.
    dot.d = draw() * 1.8 + 0.6;
    dot.x = kStillWidth * draw();
    dot.y = kStillHeight * draw();
    dots.push_back(dot);
  }
  return dots;
}

QImage staticSparkleImage(double dpr) {
  QImage image(QSize(static_cast<int>(kStillWidth * dpr), static_cast<int>(kStillHeight * dpr)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (const SparkleDot& dot : staticSparkleDots()) {
    QColor c = kDust;
    c.setAlphaF(static_cast<float>(dot.alpha));
    p.setBrush(c);
    // The dots are placed with y growing upwards; the image's rows run downwards.
    p.drawEllipse(QRectF(dot.x, kStillHeight - dot.y - dot.d, dot.d, dot.d));
  }
  return image;
}

// Nothing moves yet: updateMotion() needs a visible widget, so the first start comes from
// showEvent().
GoldDustLayer::GoldDustLayer(bool isActive, QWidget* parent)
    : QWidget(parent),
      active_(isActive),
      nextBirth_(kCells, 0.0),
      random_(0xA11E11),
      still_(staticSparkleImage(2.0)),
      animation_(new QVariantAnimation(this)) {
  ensureDecorationDriver();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QString());
  // The running value is not read; the animation just supplies ticks. The two ends must differ, or
  // valueChanged would stop firing.
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(1000);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] {
    // Ticks come about 33 ms apart, so the first falls short of kFrameMs and the second, near 66
    // ms, passes: some 15 steps a second.
    if (clock_.elapsed() - lastMs_ >= kFrameMs) step();
  });
}

void GoldDustLayer::setActive(bool isActive) {
  active_ = isActive;
  updateMotion();
}

void GoldDustLayer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateMotion();
}

void GoldDustLayer::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateMotion();
}

void GoldDustLayer::updateMotion() {
  bool motion = active_ && isVisible() && !reduceMotion();
  // The second half of the test matters while old dots die out: motion_ is already false but the
  // animation still runs, and a hide must get through to stop it.
  if (motion == motion_ && (motion == (animation_->state() == QAbstractAnimation::Running))) {
    return;
  }
  motion_ = motion;
  if (motion_) {
    // Time restarts at zero, and each cell gets a random first birth within 1.67 seconds so that
    // they do not all fire together. This comes before start(), because the tick handler reads
    // clock_ and lastMs_.
    clock_.start();
    lastMs_ = 0;
    std::uniform_real_distribution<double> phase(0.0, 1.0 / 0.6);
    for (double& next : nextBirth_) next = phase(random_);
    animation_->start();
  } else if (particles_.empty() || !isVisible()) {
    animation_->stop();
    particles_.clear();
  }
  // Otherwise no new dots are born; the ones already out live out their time, and the
  // animation stops with the last of them.
  update();
}

bool GoldDustLayer::animating() const { return animation_->state() == QAbstractAnimation::Running; }

void GoldDustLayer::step() {
  qint64 now = clock_.elapsed();
  // Movement follows the time really elapsed, so a late tick makes a longer step, not slower dots.
  double dt = (now - lastMs_) / 1000.0;
  lastMs_ = now;
  double t = now / 1000.0;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> zeroOne(0.0, 1.0);
  // Only the few points around each dot, where it was and where it is, are painted again.
  QRegion dirty;
  auto mark = [&dirty](const Particle& q) {
    double reach = 6;  // half the largest sprite at the largest scale, rounded up
    dirty +=
        QRect(static_cast<int>(std::floor(q.x - reach)), static_cast<int>(std::floor(q.y - reach)),
              static_cast<int>(2 * reach) + 2, static_cast<int>(2 * reach) + 2);
  };
  for (auto it = particles_.begin(); it != particles_.end();) {
    Particle& q = *it;
    // Marked before the move or the removal so that the old place is wiped; the later mark covers
    // the new one.
    mark(q);
    q.age += dt;
    // Opacity starts at 0.40, 0.45 or 0.50 and loses 0.05 a second, so a dot of cell 0 is gone
    // after 8 seconds even if its lifetime is 9. paintEvent() repeats this formula, and the two
    // must change together.
    double alpha = 0.40 + 0.05 * (q.cell % 3) - 0.05 * q.age;
    if (q.age >= q.lifetime || alpha <= 0) {
      it = particles_.erase(it);
      continue;
    }
    q.vx += 1.2 * dt;
    q.vy += 2.4 * dt;  // rows run downwards: the dots sink
    q.x += q.vx * dt;
    q.y += q.vy * dt;
    q.angle += q.spin * dt;
    mark(q);
    ++it;
  }
  for (int i = 0; i < kCells && motion_; ++i) {
    // A late step delivers all births that are due. With one due at 1.0 and t at 4.5, those for
    // 1.0, 2.67 and 4.33 appear together and the next is set for 6.0.
    while (nextBirth_[i] <= t) {
      nextBirth_[i] += 1.0 / 0.6;
      double heading = zeroOne(random_) * 2 * std::numbers::pi;
      // Between 2 and 14 points a second, in any direction.
      double speed = 8 + 6 * unit(random_);
      // Braces evaluate left to right, so the random numbers are used in a settled order.
      // Lifetimes run from 5 to 9 seconds and scales from 0.06 to 0.42.
      particles_.push_back(Particle{i, zeroOne(random_) * width(), zeroOne(random_) * height(),
                                    speed * std::cos(heading), speed * std::sin(heading), 0.0,
                                    7 + 2 * unit(random_),
                                    std::max(0.0, 0.18 + 0.04 * (i % 4) + 0.12 * unit(random_)),
                                    0.0, 0.4 + 0.8 * unit(random_)});
      mark(particles_.back());
    }
  }
  if (!dirty.isEmpty()) update(dirty);
  if (!motion_ && particles_.empty()) {
    animation_->stop();
    update();
  }
}

void GoldDustLayer::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setOpacity(0.3);
  // motion_ is also false while the last dots fade, so for that time they are drawn over the still
  // picture.
  if (!motion_) {
    double dpr = devicePixelRatioF();
    QSize pixels(static_cast<int>(std::ceil(width() * dpr)),
                 static_cast<int>(std::ceil(height() * dpr)));
    if (stillScaled_.size() != pixels) {
      // The still picture fills the area, keeping its proportions, cropped at the edges; it is
      // scaled once per size, not on every repaint of what lies over it.
      stillScaled_ = QPixmap(pixels);
      stillScaled_.setDevicePixelRatio(dpr);
      stillScaled_.fill(Qt::transparent);
      QPainter sp(&stillScaled_);
      sp.setRenderHint(QPainter::SmoothPixmapTransform);
      // The layer's 0.3 is baked in here, which is why the scaled picture is later drawn at
      // opacity 1.
      sp.setOpacity(0.3 * 0.9);
      // The larger ratio covers both directions: 640 by 300 takes max(2, 1.25) = 2, so the picture
      // is 640 by 480 and loses 90 points at the top and at the bottom.
      double scale = std::max(width() / kStillWidth, height() / kStillHeight);
      QSizeF size(kStillWidth * scale, kStillHeight * scale);
      sp.drawImage(
          QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size),
          still_);
    }
    p.setOpacity(1);
    p.drawPixmap(0, 0, stillScaled_);
  }
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF area = event->rect();
  for (const Particle& q : particles_) {
    const QImage& sprite = sprites()[q.cell];
    double side = sprite.deviceIndependentSize().width() * q.scale;
    // Repaints of what lies over the dust (the ticker) touch few dots; skip the others.
    if (!area.intersects(QRectF(q.x - side, q.y - side, 2 * side, 2 * side))) continue;
    double alpha = 0.40 + 0.05 * (q.cell % 3) - 0.05 * q.age;
    p.setOpacity(0.3 * std::clamp(alpha, 0.0, 1.0));
    p.save();
    p.translate(q.x, q.y);
    // The angle is kept in radians, while rotate() takes degrees. Moving to the dot's centre first
    // makes it turn about itself.
    p.rotate(q.angle * 180 / std::numbers::pi);
    p.drawImage(QRectF(-side / 2, -side / 2, side, side), sprite);
    p.restore();
  }
}

// ---- Banner ----

NowProtectingBanner::NowProtectingBanner(const QString& name, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(6);
  column->addWidget(new KitLabel(qs(S::product), styleFont(TextStyle::caption, QFont::DemiBold),
                                 P::text, 1.0, this));
  line_ = new KitLabel(QString(), styleFont(TextStyle::body, QFont::Medium), P::text, 1.0, this);
  line_->setWordWrap(true);
  column->addWidget(line_);
  setName(name);
  setMaximumWidth(360);
}

void NowProtectingBanner::setName(const QString& name) {
  // The name is cut before it enters the sentence, so a very long one is shortened itself instead
  // of crowding out the words around it.
  line_->setText(QString::fromStdString(S::nowProtecting(plainCut(name).toStdString())));
}

bool NowProtectingBanner::event(QEvent* event) {
  // Lets code that knows just a QWidget rename the banner with setProperty("name", ...). Removing
  // the property leaves an empty name.
  if (event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "name") {
    setName(property("name").toString());
  }
  return QWidget::event(event);
}

void NowProtectingBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fillRounded(p, rect(), 12, colour(P::cardFill, this));
  // The stroke is centred on the widget's edge, so its outer half is clipped away and about half a
  // point stays visible along the straight sides.
  strokeRoundedOnEdge(p, rect(), 12, colour(P::cardStroke, this), 1);
}

}  // namespace KestroveKit
