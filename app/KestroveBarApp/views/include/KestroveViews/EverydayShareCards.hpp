#pragma once
// The two square pictures the week page shares or copies: the week card and the save card,
// both inside the common frame (product header, content, footer at the bottom, backdrop and a
// thin border). They are drawn off screen only; the sharer renders them dark at twice the size.

#include <QWidget>

#include "KestroveBar/InsightsRecords.hpp"

class QVBoxLayout;

namespace KestroveViews {

// A 600 x 600 point card: header, the content's parts one after another, then the footer.
class ShareCardFrame : public QWidget {
 public:
  static constexpr int kSide = 600;
  explicit ShareCardFrame(QWidget* parent = nullptr);
  // Adds one part of the content under the header (and the parts added before it).
  void addContent(QWidget* part);
  void addContentSpace(int minimum);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  int contentEnd_;
};

// The week's title, headline, three figures and at most three report cards.
class WeekShareCard : public ShareCardFrame {
 public:
  static constexpr int kMaxCards = 3;
  explicit WeekShareCard(const KestroveBar::InsightsData& data, QWidget* parent = nullptr);
  int cardRows() const { return cardRows_; }

 private:
  int cardRows_ = 0;
};

// One stopped risky moment, midway between header and footer.
class SaveShareCard : public ShareCardFrame {
 public:
  explicit SaveShareCard(const KestroveBar::InsightSave& save, QWidget* parent = nullptr);
};

}  // namespace KestroveViews
