#pragma once
// Screenshots for the automation harness: the "capture:" command writes PNG images of the app's
// windows and views into the folder named by KESTROVE_CAPTURE_DIR, after putting the store into
// the state the file name asks for.
//
// The views captured come from the app's window host (the main, log and approval windows once
// they exist) and otherwise from the view registry, by these place names: "main-window" (the
// main window's root view), "popover", "approval" (the approval window's content), "log" (the
// activity log page; its widget gets the property "embedded" = false) and "now-protecting" (the
// now-protecting banner; its widget gets the property "name" = "Cursor"). A place nobody has
// registered is drawn as an empty panel of the window colour, so every capture still writes an
// image of its size.

#include <QImage>
#include <QSize>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// The capture file for `name` inside `folder`: the name is used as a base name only, so an empty
// name, ".", "..", and names holding "/" or a NUL character give none (nothing is written).
std::optional<std::string> captureDestination(const std::string& folder, const std::string& name);

// Writes `image` as PNG, creating the folder first; the image's device pixel ratio is recorded
// as its resolution (72 dpi per point). Atomic writes go through a temporary sibling.
bool writeCapturePng(const QImage& image, const std::string& path, bool atomic);

// Grabs a shown window's contents after laying it out and letting it draw for 0.15 s. True
// only when the PNG written is larger than 2000 bytes: a smaller one (a window that drew
// nothing) stays on disk for the caller to replace with a rendering.
bool snapshotWindow(KestroveBar::KestroveStore& store, QWidget* window, const std::string& path);

// Renders `view` at device pixel ratio 2, `points` in size, and writes it (not atomically).
// Every failure is silent.
void renderToPng(QWidget* view, QSize points, const std::string& path);

// The drawings of the product mark the capture rule writes; the mark's own drawing code puts
// its functions here. Without them the images are drawn with the kit's shield symbols.
struct MarkDrawings {
  // The 220 × 48 point menu-bar preview strip, at device pixel ratio 2.
  std::function<QImage(bool slashed, bool dark)> menuBarPreview;
  // The app icon of `size` × `size` points, at device pixel ratio 2.
  std::function<QImage(int size)> appIcon;
};
void setMarkDrawings(MarkDrawings drawings);

// Runs the capture rule for one file name (the "capture:" command's argument).
void captureNamed(KestroveBar::KestroveStore& store, const std::string& name);

// Whether all of `part` is in sight inside `window`: shown, and cut by none of its parents (a
// scrolling area's viewport, the window's edge).
bool wholeInSight(QWidget* part, QWidget* window);

// The "geometry:" report: as JSON, the screens and, per shown window, its frame and client
// rectangles and its shown buttons, texts (rows' drawn sentences as kind "sentence") and "ask…"
// parts, each with its class name, text and rectangle on the
// screen, whether all of it is in sight and (buttons) whether it has the room its label needs.
std::string geometryReport(KestroveBar::KestroveStore& store);

// Adds the "geometry:" harness row: the report, written into the capture folder under the name
// given (with the same limits on the name as a capture).
void registerHarnessGeometry(KestroveBar::KestroveStore& store);

// Adds the harness rows that need widgets ("capture:", "geometry:").
void registerHarnessViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
