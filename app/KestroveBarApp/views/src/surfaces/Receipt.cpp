/*
 * Gathers the day's figures from the store into one struct and turns the card built from them into
 * a PNG on disk. The export gathers the figures itself, so the picture shows the store as it is at
 * that moment. A failed or cancelled export returns nullopt, and the store's message is set only
 * once the file is written.
 */
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <filesystem>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/NoticePolicy.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "kestrove_core/paths/files.hpp"
#include "surfaces/Bridge.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;

ReceiptData receiptData(const KestroveStore& store) {
  ReceiptData data;
  data.date = store.now();
  // Every figure and the top catch sum up the same entries, so they always agree.
  const auto entries = store.receiptEntries();
  data.checked = surfaces::todayCheckedCount(store);
  data.blocked = std::count_if(entries.begin(), entries.end(), [](const P::AuditLogEntry& e) {
    return e.decision == P::Outcome::deny;
  });
  data.asked = surfaces::todayAskedCount(store);
  for (const auto& row : store.detectedCodingAgents()) {
    if (row.installed) data.agents.push_back(row.title);
  }
  // The first denial in the store's order becomes the top catch; with no denial, topCatch stays
  // empty.
  for (const auto& entry : entries) {
    if (entry.decision != P::Outcome::deny) continue;
    const auto& story =
        S::riskStory(entry.ruleId ? std::optional<std::string_view>(*entry.ruleId) : std::nullopt);
    data.topCatch = std::string(S::agentName(entry.agent)) + ": " + story.headline;
    break;
  }
  data.example = store.exampleData();
  return data;
}

std::optional<std::string> exportReceiptPNG(KestroveStore& store,
                                            std::optional<std::string> target) {
  std::unique_ptr<QWidget> card(surfaces::receiptCard(receiptData(store)));
  if (!card) return std::nullopt;
  card->adjustSize();
  card->ensurePolished();
  QSize points = card->size();
  if (points.isEmpty()) return std::nullopt;
  // Twice the pixels per point: a 300 by 400 point card gives a 600 by 800 image. The ratio set
  // next keeps the painter working in points, so the card fills the image instead of one quarter.
  QImage image(points * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  image.fill(Qt::transparent);
  {
    // This scope ends the painter before the image is encoded.
    QPainter painter(&image);
    card->render(&painter, QPoint(), QRegion(),
                 QWidget::DrawChildren | QWidget::DrawWindowBackground);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding goes to memory first, so a failure here leaves the destination untouched.
  if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;

  std::string destination;
  if (target) {
    destination = *target;
  } else if (auto file = store.env().value("KESTROVE_EXPORT_FILE")) {
    // Only the folder of the variable is used: /logs/whatever-name.jsonl gives
    // /logs/kestrove-receipt.png.
    destination = (std::filesystem::path(*file).parent_path() / "kestrove-receipt.png").string();
  } else {
    QString chosen =
        QFileDialog::getSaveFileName(nullptr, QString(), QStringLiteral("kestrove-receipt.png"),
                                     QStringLiteral("PNG image (*.png)"));
    if (chosen.isEmpty()) return std::nullopt;
    destination = chosen.toStdString();
  }
  // Reached with an empty path when the caller passes an empty string as target.
  if (destination.empty()) return std::nullopt;
  if (!kestrove_core::paths::replace_file(
          destination, std::string_view(png.constData(), static_cast<std::size_t>(png.size())))) {
    return std::nullopt;
  }
  surfaces::showMessage(store, std::string(S::v2Exported) + ": " +
                                   std::filesystem::path(destination).filename().string());
  return destination;
}

}  // namespace KestroveViews
