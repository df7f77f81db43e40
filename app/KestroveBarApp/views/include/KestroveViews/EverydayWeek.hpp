#pragma once
// The pieces of the "Your week" page: the four figure tiles, the biggest-save row and the grid
// of report cards with its rewind hook. Each piece follows the insights model it was given and
// redraws when the model publishes.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/ReportCard.hpp"

class QGridLayout;
class QHBoxLayout;
class QLabel;

namespace KestroveViews {

// Hands a rendered share card on under a file name (without ".png"); answers the sentence that
// tells the person where it went.
using ShareCardAction = std::function<std::string(QWidget* card, const std::string& name)>;

// A report card as the design kit draws it.
KestroveKit::InsightCard kitCard(const KestroveBar::InsightCard& card);
// What a report card's rewind does: preselect its app, then open the rewind sheet.
void openRewindFor(KestroveBar::InsightsModel& model, const std::string& appName);

// One figure: the number large, its label under it, on plain glass.
class WeekStatTile : public KestroveKit::Glass {
 public:
  WeekStatTile(std::int64_t value, const QString& label, QWidget* parent = nullptr);
  void setValue(std::int64_t value);
  std::int64_t value() const { return value_; }

 private:
  std::int64_t value_;
  KestroveKit::KitLabel* number_;
};

// Things done, risky stopped, files changed, put back: from the week period, 0 without data.
class WeekFigureRow : public QWidget {
 public:
  explicit WeekFigureRow(KestroveBar::InsightsModel& model, QWidget* parent = nullptr);
  WeekStatTile* tile(int index) const { return tiles_[index]; }

 private:
  void refresh();
  KestroveBar::InsightsModel& model_;
  WeekStatTile* tiles_[4];
};

// The biggest save of the week with its share button, or the no-save text (no button, no glow).
class WeekSaveCard : public KestroveKit::Glass {
 public:
  WeekSaveCard(const std::optional<KestroveBar::InsightSave>& save, ShareCardAction share,
               QWidget* parent = nullptr);
  bool glows() const { return glows_; }
  QAbstractButton* shareButton() const { return shareButton_; }
  // What the last share said; empty before the first.
  QString shareNote() const;

 private:
  bool glows_;
  QAbstractButton* shareButton_ = nullptr;
  QLabel* shareNote_ = nullptr;
};

// The save card beside the week picture (240 x 150 points; none leaves the card alone); the
// card is rebuilt when the save changes.
class WeekSaveRow : public QWidget {
 public:
  WeekSaveRow(KestroveBar::InsightsModel& model, ShareCardAction share, QWidget* picture,
              QWidget* parent = nullptr);
  WeekSaveCard* card() const { return card_; }

 private:
  void refresh();
  KestroveBar::InsightsModel& model_;
  ShareCardAction share_;
  QHBoxLayout* row_;
  WeekSaveCard* card_ = nullptr;
  std::optional<std::optional<KestroveBar::InsightSave>> shown_;
};

// One report card per app of the week report, in its order, two to a row.
class WeekReportGrid : public QWidget {
 public:
  static constexpr int kColumns = 2;
  explicit WeekReportGrid(KestroveBar::InsightsModel& model, QWidget* parent = nullptr);
  int cardCount() const;
  KestroveKit::ReportCardView* card(int index) const;

 private:
  void refresh();
  KestroveBar::InsightsModel& model_;
  QGridLayout* grid_;
  std::optional<std::vector<KestroveBar::InsightCard>> shown_;
};

}  // namespace KestroveViews
