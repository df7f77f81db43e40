#pragma once
// A wrapping label that shows at most a number of lines, the last one ending in "…" when the
// text needs more.

#include "KestroveKit/Palette.hpp"

namespace KestroveViews::everyday {

class LineLimitLabel : public KestroveKit::KitLabel {
 public:
  LineLimitLabel(const QString& text, QFont font, const KestroveKit::Themed& colour, int lines,
                 QWidget* parent = nullptr);
  // The whole text, however much of it shows.
  const QString& fullText() const { return full_; }
  // The text that fits `lines` lines of `width` points in `font`.
  static QString fitted(const QString& text, const QFont& font, int width, int lines);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString full_;
  int lines_;
};

}  // namespace KestroveViews::everyday
