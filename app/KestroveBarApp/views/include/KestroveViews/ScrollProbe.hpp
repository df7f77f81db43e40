#pragma once
// The scroll self-check of the automation harness: with sample activity and every page made
// taller than its window, it opens the pages one by one, scrolls each with a synthetic wheel
// gesture and records whether its scroll area moved and whether the sparkle layer took the
// gesture. The store's audit entries are as before once it is done.

#include <QRect>
#include <string>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

class QAbstractScrollArea;
class QWidget;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews::ScrollProbe {

enum class Pick { sidebar, content };

// Every scroll area in `root`, a widget before the widgets inside it.
std::vector<QAbstractScrollArea*> allScrollAreas(QWidget* root);
// The area a probe measures (none when there are none).
QAbstractScrollArea* pickScroll(const std::vector<QAbstractScrollArea*>& areas, Pick pick);
// The class names from `widget` up, at most six, innermost first, joined by " > ".
std::string ancestorName(const QWidget* widget);
// The vertical offset of the area, in points.
double offset(const QAbstractScrollArea* area);
// The report's path: scroll-probe.json in KESTROVE_CAPTURE_DIR, else in the user's own 0700
// folder in the temporary folder; empty when that folder is not the user's alone.
std::string reportPath(const KestroveBar::KestroveStore& store);
// Runs every probe, writes the report to `reportPath` (0600, replaced atomically) and answers
// the results.
std::vector<KestroveProtocol::Json> run(KestroveBar::KestroveStore& store,
                                        const std::string& reportPath);

}  // namespace KestroveViews::ScrollProbe
