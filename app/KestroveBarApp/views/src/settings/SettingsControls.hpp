#pragma once
// The small pieces the settings pages share: a switch with a title and an explanation, a
// column that keeps its children's wrapped heights, and the grid that puts the settings cards
// side by side when there is room for two.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Palette.hpp"

class QVBoxLayout;
class QHBoxLayout;

namespace KestroveViews::settings {

// Texts from the catalogue as Qt strings.
using KestroveKit::qs;

struct RowFonts {
  QFont title;
  QFont why;
  int spacing = 2;
};

// A switch whose label is a title over a wrapping explanation, the switch at the trailing edge.
class SwitchRow : public QWidget {
 public:
  SwitchRow(const QString& title, const QString& why, RowFonts fonts,
            std::function<void(bool)> changed, QWidget* parent = nullptr);
  KestroveKit::Switch* toggle() const { return switch_; }
  void setOn(bool on) { switch_->setOn(on); }
  // The explanation under the title, for rows whose words follow a setting.
  void setWhy(const QString& why);
  QString why() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  KestroveKit::Switch* switch_;
  QLabel* why_ = nullptr;
};

// A vertical stack that reports the height its wrapped children need at a width.
class Column : public QWidget {
 public:
  explicit Column(int spacing, QWidget* parent = nullptr, QMargins margins = {});
  QVBoxLayout* layout() const { return layout_; }
  void add(QWidget* widget, Qt::Alignment alignment = {});

 private:
  QVBoxLayout* layout_;
};

// A horizontal stack of widgets.
QHBoxLayout* row(int spacing);

// The grid of cards: as many columns of at least `minimum` points as fit, `spacing` between
// columns and rows, items in reading order, each row as tall as its tallest item and items
// pinned to the top.
class AdaptiveGrid : public QWidget {
 public:
  AdaptiveGrid(int minimum, int spacing, QWidget* parent = nullptr);
  void addItem(QWidget* item);
  // The number of columns at `width`.
  int columnsAt(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Lays the items out at `width` (when `apply`) and answers the height used.
  int arrange(int width, bool apply) const;
  int minimum_;
  int spacing_;
  std::vector<QWidget*> items_;
};

// The height `widget` needs at `width`.
int heightAt(const QWidget* widget, int width);

}  // namespace KestroveViews::settings
