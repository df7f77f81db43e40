/*
 * Finds onboarding clips on disk and shows them as a muted looping video, an animated image or a
 * drawn fallback. choose() turns a name and a look into a kind and a path, and clipFor() turns
 * those into a widget that OnboardingMedia or GoldGif places by hand in resizeEvent().
 * LoopingVideo funnels show, hide, reparenting, scrolling and media status into updatePlayback(),
 * which alone starts or pauses the player. OnboardingMedia chooses again when its look may have
 * changed, while GoldGif chooses once in its constructor.
 */
#include "KestroveViews/OnboardingMedia.hpp"

#include <QAudioOutput>
#include <QEvent>
#include <QMediaPlayer>
#include <QMovie>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <cmath>
#include <filesystem>

#include "BlockSymbols.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "kestrove_platform/current_exe.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;

// ---- Lookup ----

namespace OnboardingGifFiles {

std::optional<std::string> resourcesFolder() {
  const auto exe = kestrove_platform::current_exe();
  if (!exe || exe->empty()) return std::nullopt;
  // Relative to the executable's own folder: /opt/x/bar gives /opt/x/Contents/Resources. The
  // folder may not exist, in which case url() finds nothing in it.
  return (std::filesystem::path(*exe).parent_path() / "Contents" / "Resources").string();
}

// The order is the priority, because url() stops at the first match: the folder from the variable,
// then the onboarding subfolder, then the resources folder itself. With neither source the list is
// empty and choose() ends in the fallback.
std::vector<std::string> folders(const KestroveProtocol::Env& env,
                                 const std::optional<std::string>& resources) {
  std::vector<std::string> out;
  if (auto dir = KestroveProtocol::KestrovePaths::env(env, "KESTROVE_MEDIA_DIR")) {
    out.push_back(*dir);
  }
  if (resources) {
    out.push_back(KestroveProtocol::KestrovePaths::join(*resources, "onboarding"));
    out.push_back(*resources);
  }
  return out;
}

std::optional<std::string> url(const std::string& name, const std::string& ext,
                               const KestroveProtocol::Env& env,
                               const std::optional<std::string>& resources) {
  const std::string file = "onboarding-" + name + "." + ext;
  for (const auto& folder : folders(env, resources)) {
    const std::string path = KestroveProtocol::KestrovePaths::join(folder, file);
    // With an error_code, exists() answers false for a folder it cannot examine and does not
    // throw, so the search goes on to the next one.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  return std::nullopt;
}

// The kind is settled before the folder, since each url() call walks the whole folder list: an mp4
// in the last folder beats a gif in the first. For "dark" in the light look the order is
// onboarding-dark-light.mp4, onboarding-dark.mp4, onboarding-dark.gif. The light variant is looked
// up for videos only.
Choice choose(const std::string& name, bool light, const KestroveProtocol::Env& env,
              const std::optional<std::string>& resources) {
  if (light) {
    if (auto path = url(name + "-light", "mp4", env, resources)) return {Kind::video, *path};
  }
  if (auto path = url(name, "mp4", env, resources)) return {Kind::video, *path};
  if (auto path = url(name, "gif", env, resources)) return {Kind::animatedImage, *path};
  return {Kind::fallback, {}};
}

}  // namespace OnboardingGifFiles

bool shouldPlay(const PlayConditions& c) {
  return c.inWindow && c.visibleArea && !c.hidden && !c.scrolling && !c.reduceMotion && c.ready;
}

// ---- LoopingVideo ----

namespace {

// Paints the player's frames fitted inside itself, keeping their proportions.
class FrameView : public QWidget {
 public:
  explicit FrameView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setFrame(QImage frame) {
    frame_ = std::move(frame);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (frame_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 64 x 40 frame in a 200 x 140 view grows by 3.125 to 200 x 125, which leaves 7.5 above and
    // below.
    const QSizeF fitted = QSizeF(frame_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    p.drawImage(
        QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
        frame_);
  }

 private:
  QImage frame_;
};

}  // namespace

namespace {

// Qt's GStreamer media backend crashes when the GStreamer plugins it needs are missing; the
// FFmpeg backend has no such dependency. Chosen before the first player unless the person
// chose a backend.
QObject* preferFfmpegBackend(QObject* parent) {
  static const bool chosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
  }();
  (void)chosen;
  // Handing the parent back lets this call sit in the argument of the QMediaPlayer constructor, so
  // the variable is set before that player exists.
  return parent;
}

}  // namespace

LoopingVideo::LoopingVideo(const std::string& path, const QString& label, QWidget* parent)
    : QWidget(parent),
      player_(new QMediaPlayer(preferFfmpegBackend(this))),
      audio_(new QAudioOutput(this)),
      video_(nullptr),
      settle_(new QTimer(this)) {
  // The surrounding layout decides the size.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setAccessibleName(label);
  audio_->setMuted(true);
  player_->setAudioOutput(audio_);
  player_->setLoops(QMediaPlayer::Infinite);
  auto* frames = new FrameView(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frames);
  auto* sink = new QVideoSink(this);
  player_->setVideoSink(sink);
  // The view is the context object, so the connection ends with it and the lambda cannot reach a
  // deleted view.
  connect(sink, &QVideoSink::videoFrameChanged, frames,
          [frames](const QVideoFrame& frame) { frames->setFrame(frame.toImage()); });
  // The clip is ready once the player has looked at it, whatever it found.
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia ||
        s == QMediaPlayer::InvalidMedia) {
      ready_ = true;
      updatePlayback();
    }
  });
  // Each movement restarts this timer, so scrolling_ drops only after 250 ms of rest: moves at 0
  // and 200 ms clear it at 450 ms.
  settle_->setSingleShot(true);
  settle_->setInterval(250);
  connect(settle_, &QTimer::timeout, this, [this] {
    scrolling_ = false;
    updatePlayback();
  });
  // Loading comes after the connections, so no status change of the first clip is missed.
  load(path);
}

LoopingVideo::~LoopingVideo() {
  // The scroll bars belong to an outer widget and can outlive the clip, so the connections are cut
  // before its members go away.
  for (auto& c : watches_) disconnect(c);
}

void LoopingVideo::load(const std::string& path) {
  if (path == path_) return;
  path_ = path;
  // Cleared before the new source is set: a status that arrives during setSource() then still
  // counts, and playback waits for the new clip. The early return above leaves a clip that is
  // already loaded at its position.
  ready_ = false;
  player_->stop();
  player_->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
}

bool LoopingVideo::playing() const {
  return player_->playbackState() == QMediaPlayer::PlayingState;
}

// Widget state and the reduce-motion setting are read anew on each call, while scrolling_ and
// ready_ are remembered from earlier signals.
PlayConditions LoopingVideo::conditions() const {
  PlayConditions c;
  c.inWindow = window() && window()->isVisible();
  // A clip scrolled out of its viewport still counts as visible to isVisible(), so the unclipped
  // part is tested separately.
  c.visibleArea = !visibleRegion().isEmpty();
  c.hidden = !isVisible();
  c.scrolling = scrolling_;
  c.reduceMotion = KestroveKit::reduceMotion();
  c.ready = ready_;
  return c;
}

// Acts only when the player differs from the wanted state, so it can be called after any event and
// any number of times. Pausing keeps the position, and the clip resumes where it stopped.
void LoopingVideo::updatePlayback() {
  if (shouldPlay(conditions())) {
    if (!playing()) player_->play();
  } else if (playing()) {
    player_->pause();
  }
}

// Old watches are dropped first, because showing and reparenting both lead here and would
// otherwise pile up duplicate connections. The nearest enclosing scroll area is the one followed;
// without one, nothing is connected.
void LoopingVideo::watchScrolling() {
  for (auto& c : watches_) disconnect(c);
  watches_.clear();
  scroller_.clear();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
      scroller_ = area;
      break;
    }
  }
  if (!scroller_) return;
  // Any movement of the page counts as scrolling until it has been still for a moment.
  auto moved = [this] {
    scrolling_ = true;
    updatePlayback();
    settle_->start();
  };
  for (QScrollBar* bar : {scroller_->verticalScrollBar(), scroller_->horizontalScrollBar()}) {
    watches_.push_back(connect(bar, &QScrollBar::valueChanged, this, moved));
  }
}

void LoopingVideo::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Searched again on each show, since an ancestor may have been moved into a scroll area, and
  // that sends the clip itself no ParentChange event.
  watchScrolling();
  updatePlayback();
}

void LoopingVideo::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Qt has already cleared the visible flag when it sends this event, so conditions() reports
  // hidden and the player pauses.
  updatePlayback();
}

bool LoopingVideo::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ParentChange) {
    watchScrolling();
    updatePlayback();
  }
  return handled;
}

// ---- AnimatedGif ----

AnimatedGif::AnimatedGif(const std::string& path, const QString& label, QWidget* parent)
    : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setAlignment(Qt::AlignCenter);
  setAccessibleName(label);
  load(path);
}

void AnimatedGif::load(const std::string& path) {
  // movie_ is tested too, so the first call builds a movie whatever the path is. Later calls with
  // the same path keep the running one.
  if (path == loaded_ && movie_) return;
  delete movie_;
  movie_ = new QMovie(QString::fromStdString(path), QByteArray(), this);
  setMovie(movie_);
  if (movie_->isValid()) {
    if (KestroveKit::reduceMotion()) {
      // Shows the first frame as a still picture without starting the movie, so animating() stays
      // false.
      movie_->jumpToFrame(0);
    } else {
      movie_->start();
    }
  }
  loaded_ = path;
  // A new movie knows nothing of the label's size. The null event asks for the rescaling alone and
  // skips the base class handler.
  resizeEvent(nullptr);
}

bool AnimatedGif::animating() const { return movie_ && movie_->state() == QMovie::Running; }

void AnimatedGif::resizeEvent(QResizeEvent* event) {
  if (event) QLabel::resizeEvent(event);
  if (!movie_ || !movie_->isValid()) return;
  const QSize natural = movie_->frameRect().size();
  if (natural.isEmpty() || size().isEmpty()) return;
  movie_->setScaledSize(natural.scaled(size(), Qt::KeepAspectRatio));
}

// ---- OnboardingMedia ----

namespace {

constexpr double kMediaAspect = 1.6;

QWidget* clipFor(const OnboardingGifFiles::Choice& choice, const QString& label, QWidget* parent) {
  if (choice.kind == OnboardingGifFiles::Kind::video) {
    return new LoopingVideo(choice.path, label, parent);
  }
  return new AnimatedGif(choice.path, label, parent);
}

}  // namespace

OnboardingMedia::OnboardingMedia(std::string name, QString caption, QWidget* parent,
                                 const KestroveProtocol::Env& env)
    : QWidget(parent), name_(std::move(name)), caption_(std::move(caption)), env_(env) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(caption_);
  // No layout of its own: a layout would answer for this slot's height from its contents, which
  // have none to offer, and an aligned slot was then laid out with no height at all.
  rebuild();
}

void OnboardingMedia::rebuild() {
  const bool light = KestroveKit::lookOf(this) == KestroveKit::Look::light;
  auto choice = OnboardingGifFiles::choose(name_, light, env_);
  // A look change that leads to the same file keeps the current clip and does not restart it.
  // shown_ covers the first call, when choice_ does not come from a lookup yet.
  if (shown_ && choice.kind == choice_.kind && choice.path == choice_.path) return;
  choice_ = std::move(choice);
  // The clip is a descendant of the glass, so it is destroyed along with it.
  delete shown_;
  auto* glass = new KestroveKit::Glass(12, false, this);
  auto* inner = new QVBoxLayout(glass);
  inner->setContentsMargins(0, 0, 0, 0);
  if (choice_.kind == OnboardingGifFiles::Kind::fallback) {
    auto* band = new QWidget(glass);
    band->setFixedHeight(140);
    auto* row = new QHBoxLayout(band);
    row->addStretch(1);
    row->addWidget(new FoilKestrove(true, 72, false, band), 0, Qt::AlignVCenter);
    row->addStretch(1);
    inner->addWidget(band);
  } else {
    inner->addWidget(clipFor(choice_, caption_, glass));
  }
  glass->setAccessibleName(caption_);
  shown_ = glass;
  // There is no layout to place or show the new child, so both are done here. updateGeometry()
  // then tells the parent layout that the height may have switched between the fixed 140 and the
  // ratio.
  glass->setGeometry(rect());
  glass->show();
  updateGeometry();
}

void OnboardingMedia::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (shown_) shown_->setGeometry(rect());
}

int OnboardingMedia::heightForWidth(int width) const {
  if (choice_.kind == OnboardingGifFiles::Kind::fallback) return 140;
  // A width of 400 gives 250.
  return static_cast<int>(std::lround(width / kMediaAspect));
}

QSize OnboardingMedia::sizeHint() const { return {400, heightForWidth(400)}; }

void OnboardingMedia::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::DynamicPropertyChange) {
    // Costs only a file lookup when the choice stays the same, as rebuild() then returns early.
    rebuild();
  }
}

// ---- GoldGif ----

GoldGif::GoldGif(std::string name, QString label, std::string fallback, double aspect,
                 QWidget* parent, const KestroveProtocol::Env& env)
    : QWidget(parent), fallback_(std::move(fallback)), aspect_(aspect > 0 ? aspect : 1.0) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(label);
  choice_ =
      OnboardingGifFiles::choose(name, KestroveKit::lookOf(this) == KestroveKit::Look::light, env);
  // Leaving shown_ unset is the sign for paintEvent() to draw the symbol.
  if (choice_.kind != OnboardingGifFiles::Kind::fallback) shown_ = clipFor(choice_, label, this);
}

int GoldGif::heightForWidth(int width) const {
  // The constructor replaces a ratio of zero or less with 1.0, so the divisor is usable here.
  return static_cast<int>(std::lround(width / aspect_));
}

QSize GoldGif::sizeHint() const { return {320, heightForWidth(320)}; }

// The clip or the symbol, fitted at the ratio inside the view.
static QRectF fittedRect(const QSize& area, double aspect) {
  // A box of aspect x 1 is scaled up to the area: ratio 2.0 in 300 x 300 gives 300 x 150 with 75
  // above and below.
  QSizeF fitted = QSizeF(aspect, 1.0).scaled(QSizeF(area), Qt::KeepAspectRatio);
  return {QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2),
          fitted};
}

void GoldGif::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (shown_) shown_->setGeometry(fittedRect(size(), aspect_).toRect());
}

void GoldGif::paintEvent(QPaintEvent*) {
  if (shown_) return;
  QPainter p(this);
  // The margin takes 36 off each direction: 240 x 150 at ratio 1.6 leaves 204 x 114. A fitted box
  // of 36 or less either way leaves nothing to draw in.
  const QRectF box = fittedRect(size(), aspect_).adjusted(18, 18, -18, -18);
  if (box.isEmpty()) return;
  blocks::drawSymbol(p, fallback_, box, KestroveKit::colour(Pal::accent, this));
}

}  // namespace KestroveViews
