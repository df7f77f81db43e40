#pragma once
// Finds text a page shows only in part: a label narrower or shorter than its words, a wrapping
// text given fewer lines than it needs, or a text standing out of the widget that holds it.
// Text elided on purpose (ending in "…") counts as fitting.

#include <QString>
#include <vector>

class QWidget;

namespace KestroveKit {

struct CutText {
  QString text;    // the words that do not fit
  QString reason;  // what cuts them, with the sizes
};

std::vector<CutText> cutTexts(const QWidget* root);

}  // namespace KestroveKit
