#pragma once
// Finds text a page shows only in part: a label narrower or shorter than its words, a wrapping
// text given fewer lines than it needs, a text standing out of the widget that holds it, or two
// texts drawn over one another.
// Text elided on purpose (ending in "…") counts as fitting. A button counts as cut when it is
// narrower than its title needs, or when the title it draws is shrunk or shortened.

#include <QString>
#include <optional>
#include <vector>

class QWidget;

namespace KestroveKit {

struct CutText {
  QString text;    // the words that do not fit
  QString reason;  // what cuts them, with the sizes
};

// A widget that fits a one-line title to its width by itself (smaller type, an ellipsis) tells
// whether the title it draws at its present size is whole and at full size.
class DrawnTitle {
 public:
  virtual ~DrawnTitle() = default;
  // What shortens or shrinks the drawn title, or nothing when it shows whole at full size.
  virtual std::optional<QString> titleCut() const = 0;
};

std::vector<CutText> cutTexts(const QWidget* root);

}  // namespace KestroveKit
