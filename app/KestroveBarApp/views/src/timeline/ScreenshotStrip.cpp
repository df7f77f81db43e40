/*
 * Shows an event's screenshot as a cropped band with a time caption, and opens the picture on a
 * click. Decoding runs on a worker the first time a strip is shown; the thumbnail goes into a
 * cache shared by the whole process and then by a queued call back to the strip. Until a picture
 * is there the strip has no height. Worker and interface threads both use the cache, so each
 * access holds its mutex, while widgets are touched on the interface thread alone.
 */
#include <QCache>
#include <QDateTime>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <mutex>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ScreenFiles.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "KestroveViews/TimelineViews.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Kit = KestroveKit;
namespace Pal = KestroveKit::KestrovePalette;

namespace ScreenThumbnails {
namespace {

// Limit for the longer side in real pixels; at a device pixel ratio of 2 that is 400 logical
// pixels.
constexpr int kMaxPixels = 800;

struct Cache {
  std::mutex mutex;
  // Cost in kilobytes; about 64 MB of thumbnails, the oldest going first.
  QCache<QString, QImage> images{64 * 1024};
};

// C++ initialises a local static once, even if two threads arrive here together.
Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

// Prefers the small file, which is cheaper to decode. The path returned is also the cache key, so
// cached() and load() must both go by it.
std::optional<std::string> source(const std::string& folder, const P::RecorderEvent& event) {
  if (auto small = KestroveBar::ScreenFiles::url(folder, event, true)) return small;
  return KestroveBar::ScreenFiles::url(folder, event, false);
}

std::optional<QImage> cached(const std::string& folder, const P::RecorderEvent& event) {
  auto path = source(folder, event);
  if (!path) return std::nullopt;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // Copied while the lock is held, as the cache may delete its own object on a later insert.
  // QImage shares its pixels, so the copy is cheap.
  if (const QImage* image = c.images.object(QString::fromStdString(*path))) return *image;
  return std::nullopt;
}

// Called on a worker. The lock is released while decoding so painting need not wait; two loads of
// one path may both decode, and the later insert replaces the earlier.
std::optional<QImage> load(const std::string& path) {
  const QString key = QString::fromStdString(path);
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (const QImage* image = c.images.object(key)) return *image;
  }
  QImageReader reader(key);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  // size() is the stored size, before rotation, and setScaledSize() also applies before it. A
  // stored 4000 by 3000 turned by 90 degrees is measured as 3000 by 4000, fitted to 600 by 800,
  // and swapped back to 800 by 600 for the reader.
  if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
    size.transpose();
  }
  if (size.isValid() && std::max(size.width(), size.height()) > kMaxPixels) {
    QSize scaled = size.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio);
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
      scaled.transpose();
    reader.setScaledSize(scaled);
  }
  QImage image = reader.read();
  // A failed read is not cached, so a later call tries the file again.
  if (image.isNull()) return std::nullopt;
  // Catches images whose size the reader could not tell before decoding.
  if (std::max(image.width(), image.height()) > kMaxPixels) {
    image = image.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  // Shown at half its pixel size, sharp on a high-density screen.
  image.setDevicePixelRatio(2.0);
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // The cache takes ownership of the new QImage. At 4 bytes a pixel, 800 by 450 costs 1406; the
  // minimum of 1 keeps tiny images from counting as free.
  c.images.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
  return image;
}

void clear() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.images.clear();
}

}  // namespace ScreenThumbnails

ScreenshotStrip::ScreenshotStrip(P::RecorderEvent event, TimelineSeams seams, QWidget* parent)
    : QWidget(parent),
      event_(std::move(event)),
      seams_(std::move(seams)),
      key_(KestroveBar::ScreenFiles::key(event_)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setToolTip(QString::fromUtf8(UI::v5SeeScreenshot.data(),
                               static_cast<qsizetype>(UI::v5SeeScreenshot.size())));
  applyHeight();
}

std::optional<QImage> ScreenshotStrip::image() const {
  // The strip's own copy comes first, so a picture dropped from the cache does not vanish from a
  // strip that has it.
  if (loaded_) return loaded_;
  return ScreenThumbnails::cached(seams_.screensFolder(), event_);
}

void ScreenshotStrip::applyHeight() {
  // Without a picture the strip takes no room: no height and no gap under it.
  const bool has = hasImage();
  setFixedHeight(has ? kHeight + 9 : 0);
  setAccessibleName(has ? caption(event_.unix, QDateTime::currentDateTime()) : QString());
  updateGeometry();
}

QSize ScreenshotStrip::sizeHint() const { return {300, hasImage() ? kHeight + 9 : 0}; }

QString ScreenshotStrip::caption(std::int64_t unix, const QDateTime& now) {
  return QString::fromStdString(
      UI::v5ScreenshotAt(RecentActivityRow::timeFor(unix, now).toStdString()));
}

// The reverse order of source(): the full-size file first, the small one if there is no other.
// Without a file or a desktop nothing happens.
void ScreenshotStrip::open(const P::RecorderEvent& event, const TimelineSeams& seams) {
  auto folder = seams.screensFolder();
  auto path = KestroveBar::ScreenFiles::url(folder, event, false);
  if (!path) path = KestroveBar::ScreenFiles::url(folder, event, true);
  if (!path || !seams.desktop) return;
  (void)seams.desktop->openUrl(
      QUrl::fromLocalFile(QString::fromStdString(*path)).toString().toStdString());
}

void ScreenshotStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // One worker at a time for each key. A failed load clears loadingKey_ too, so the next show
  // tries again.
  if (loaded_ || loadingKey_ == key_) return;
  auto path = ScreenThumbnails::source(seams_.screensFolder(), event_);
  if (!path) return;
  loadingKey_ = key_;
  // The worker just carries this pointer; it is tested in the queued call, which runs on the
  // application's thread. That call is posted to qApp because the strip may be gone by then.
  QPointer<ScreenshotStrip> self(this);
  const std::string key = key_;
  KestroveBar::startWorker([self, key, path = *path] {
    auto image = ScreenThumbnails::load(path);
    // A strip that is gone, or now shows another event, drops the answer; the cache keeps it.
    QMetaObject::invokeMethod(
        qApp,
        [self, key, image] {
          if (!self || self->key_ != key) return;
          self->loadingKey_.clear();
          if (image) {
            self->loaded_ = image;
            self->applyHeight();
            self->update();
          }
        },
        Qt::QueuedConnection);
  });
}

void ScreenshotStrip::paintEvent(QPaintEvent*) {
  auto picture = image();
  if (!picture) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF band(0, 0, width(), kHeight);
  QPainterPath clip;
  clip.addRoundedRect(band, 9, 9);
  p.save();
  p.setClipPath(clip);
  // Fill the band keeping the aspect ratio, cropped around the centre.
  const QSizeF pictureSize = picture->deviceIndependentSize();
  if (pictureSize.width() > 0 && pictureSize.height() > 0) {
    // The larger ratio covers the band. A 400 by 225 picture in a band of 500 by 100 has ratios
    // 1.25 and 0.44, so it is drawn 500 by 281.25 and the clip cuts off the excess height.
    const double scale =
        std::max(band.width() / pictureSize.width(), band.height() / pictureSize.height());
    const QSizeF drawn = pictureSize * scale;
    const QRectF target(band.center().x() - drawn.width() / 2,
                        band.center().y() - drawn.height() / 2, drawn.width(), drawn.height());
    p.drawImage(target, *picture);
  }
  // Ends the clip before the outline and the badge are drawn.
  p.restore();
  Kit::strokeRoundedInside(p, band, 9, Kit::colour(Pal::cardStroke, this), 1);

  const QString text = caption(event_.unix, QDateTime::currentDateTime());
  const QFont font = Kit::systemFont(11, QFont::DemiBold);
  const QFontMetricsF fm(font);
  // Sits 7 pixels from the band's left and bottom edges, with 6 pixels beside the text and 2 above
  // and below.
  const QRectF badge(7, kHeight - 7 - (fm.height() + 4), fm.horizontalAdvance(text) + 12,
                     fm.height() + 4);
  Kit::fillRounded(p, badge, 4, QColor(0, 0, 0, 178));
  p.setFont(font);
  p.setPen(QColor(255, 255, 255));
  p.drawText(badge, Qt::AlignCenter, text);
}

void ScreenshotStrip::mouseReleaseEvent(QMouseEvent* event) {
  // The 9 pixels under the band belong to the widget but are a gap, so a click there opens
  // nothing.
  if (event->button() == Qt::LeftButton && hasImage() &&
      QRectF(0, 0, width(), kHeight).contains(event->position())) {
    open();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace KestroveViews
