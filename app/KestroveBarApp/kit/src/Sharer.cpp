#include "KestroveKit/Sharer.hpp"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QLayout>
#include <QMimeData>
#include <QSaveFile>
#include <QWidget>

#include "KestroveBar/Seams.hpp"
#include "KestroveKit/Palette.hpp"
#include "kestrove_platform/private_dir.hpp"

namespace KestroveKit::Sharer {

namespace {
constexpr double kScale = 2.0;
constexpr const char* kLookProperty = "kestroveLook";
}  // namespace

std::string defaultFolder() {
  return QDir::tempPath().toStdString() + "/tessiva-kestrove-share-" + std::to_string(geteuid());
}

QImage render(QWidget* card) {
  if (!card) return {};
  card->ensurePolished();
  if (card->layout()) card->layout()->activate();
  QSize size = card->size();
  if (size.isEmpty()) return {};
  // Cards are always dark, whatever the app's look; the card's own setting comes back after.
  QVariant before = card->property(kLookProperty);
  forceLook(card, Look::dark);
  QImage image(size * kScale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kScale);
  image.fill(Qt::transparent);
  card->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  card->setProperty(kLookProperty, before);
  card->update();
  return image;
}

bool copy(QWidget* card) {
  QImage image = render(card);
  if (image.isNull()) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->clear();
  auto* data = new QMimeData;
  data->setImageData(image);
  clipboard->setMimeData(data);
  return clipboard->mimeData() && clipboard->mimeData()->hasImage();
}

std::string note(const ShareResult& result) {
  // Where the picture is, whether or not a file manager came up to show it.
  return result.path ? "Saved the picture as " + *result.path + "."
                     : std::string("Could not save the picture.");
}

QRect anchorFor(const QWidget* window) {
  // Widget coordinates run downwards from the top edge.
  return QRect(window->width() - 120, 90, 2, 2);
}

ShareResult share(QWidget* card, const std::string& name, KestroveBar::Desktop& desktop,
                  const std::string& folder) {
  ShareResult result;
  QImage image = render(card);
  if (image.isNull()) return result;
  // Our own folder, never a fixed name in the shared temporary folder that another account
  // could have planted first.
  if (!kestrove_platform::ensure_private_dir(folder)) return result;
  std::string path = folder + "/" + name + ".png";
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return result;
  if (!image.save(&file, "PNG") || !file.commit()) return result;
  result.path = path;
  QWidget* window = QApplication::activeWindow();
  if (!window) return result;
  result.anchor = anchorFor(window);
  desktop.reveal(path);
  return result;
}

}  // namespace KestroveKit::Sharer
