#pragma once
// One AI app's week on a card: the grade in a ring, the name, the verdict, a count line and,
// when something can still be undone, a rewind button. Grade and verdict come from the
// command-line program; the card only shows them.

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "KestroveKit/Controls.hpp"

namespace KestroveKit {

struct InsightCard {
  std::string name;
  std::int64_t actions = 0;
  std::int64_t stopped = 0;
  std::int64_t asked = 0;
  std::int64_t flagged = 0;
  std::optional<std::int64_t> risky;
  std::int64_t files = 0;
  std::int64_t canUndo = 0;
  double lastUnix = 0;
  std::string grade;
  std::string verdict;
};

// Only the exact grades "A" and "B" are drawn in gold.
bool goldGrade(const QString& grade);
// The card's count line; without `risky` the stopped, asked and flagged actions count as risky.
QString cardCountLine(const InsightCard& card);

class GradeSeal : public QWidget {
 public:
  GradeSeal(const QString& grade, double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString grade_;
  double size_;
};

class ReportCardView : public Glass {
 public:
  ReportCardView(const InsightCard& card, Action onRewind, QWidget* parent = nullptr);
  // The rewind button, when the card has one.
  QAbstractButton* rewindButton() const { return rewind_; }

 private:
  QAbstractButton* rewind_ = nullptr;
};

}  // namespace KestroveKit
