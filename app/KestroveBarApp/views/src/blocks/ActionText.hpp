#pragma once
// The action a person is asked about, as the approval window and the popover show it.

#include <QString>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>

#include "kestrove_core/text/byte_span.hpp"

class QTextLayout;

namespace KestroveViews::blocks {

// A command or a path in a framed box, wrapped at any character where no space offers a
// break. Characters that would hide or reorder text are shown as marks; an action longer than
// `shownChars` keeps its start and its end with the count of what is left out between, until
// all of it is asked for. The part `keep` names (what the deciding rule matched) stays in the
// shortened text with a little context on each side.
class ActionText : public QWidget {
 public:
  ActionText(const std::string& action, std::size_t shownChars, QWidget* parent,
             bool small = false, std::optional<kestrove_core::text::ByteSpan> keep = std::nullopt);
  const QString& text() const { return text_; }
  bool cut() const { return short_ != whole_; }
  bool whole() const { return text_ == whole_; }
  void showWhole(bool whole);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int pad() const;
  void lay(QTextLayout& layout, int width) const;
  QRectF laidOut(int width) const;
  QString short_;
  QString whole_;
  QString text_;
  bool small_ = false;
};

}  // namespace KestroveViews::blocks
