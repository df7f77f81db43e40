#pragma once
// Turns a share card into an image, always in the dark look at twice the point size, and hands
// it over: to the clipboard, or as a PNG in the user's own private folder that the desktop then
// shows in the file manager.

#include <QImage>
#include <QRect>
#include <optional>
#include <string>

class QWidget;

namespace KestroveBar {
class Desktop;
}

namespace KestroveKit {

struct ShareResult {
  std::optional<std::string> path;  // the PNG written, when it was
  std::optional<QRect> anchor;      // where a picker would point, in the window's coordinates
};

namespace Sharer {

// The per-user folder in the temporary folder.
std::string defaultFolder();

// The card drawn dark at device pixel ratio 2; a null image when the card has no size.
QImage render(QWidget* card);
// Replaces the clipboard's content with the card's image alone; false when nothing was drawn.
bool copy(QWidget* card);
// Writes the card as `name` + ".png" into `folder` (made 0700 and checked to be the user's
// own), then, when the app has an active window, reveals the file through `desktop`.
ShareResult share(QWidget* card, const std::string& name, KestroveBar::Desktop& desktop,
                  const std::string& folder = defaultFolder());
// What the person is told after `share`: where the picture went, or that it was not saved.
std::string note(const ShareResult& result);
// The anchor: 2 x 2 points, 120 in from the right edge and 90 down from the top.
QRect anchorFor(const QWidget* window);

}  // namespace Sharer
}  // namespace KestroveKit
