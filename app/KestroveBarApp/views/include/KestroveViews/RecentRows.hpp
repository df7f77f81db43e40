#pragma once
// One recorder timeline row as a sentence with its time, the button that clears everything
// recorded about AI apps, and the small "BETA" badge.

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "KestroveProtocol/RecorderRow.hpp"

class QAbstractButton;
class QLabel;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

class BigButton;

// A sentence in one font whose middle run (the target) sits on a tinted background; at most
// `maxLines` lines, the last cut at a word with an ellipsis and the whole sentence in the tool
// tip. The highlighted run never breaks across lines. The highlight is a text format, so the
// text shows exactly as given.
class HighlightText : public QWidget {
 public:
  HighlightText(QFont font, int maxLines, QWidget* parent = nullptr);
  // The whole sentence and the highlighted range within it (length 0: no highlight).
  void setSentence(const QString& text, int highlightStart, int highlightLength);
  const QString& text() const { return text_; }
  int highlightStart() const { return start_; }
  int highlightLength() const { return length_; }
  // The lines drawn at `width` and whether the last was cut.
  struct Shown {
    QStringList lines;
    std::vector<int> starts;  // where each line begins in the sentence
    bool cut = false;
  };
  Shown shownAt(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showWholeInToolTip();
  QFont font_;
  int maxLines_;
  QString text_;
  int start_ = 0;
  int length_ = 0;
};

class RecentActivityRow : public QWidget {
 public:
  RecentActivityRow(const KestroveProtocol::RecorderRow& row, bool compact,
                    QWidget* parent = nullptr);

  const std::string& rowId() const { return id_; }
  bool gold() const { return gold_; }
  // What a click on the row does; a row without one takes no clicks and shows no hand.
  void setOpen(std::function<void()> open);
  bool compact() const { return compact_; }
  HighlightText* sentence() const { return sentence_; }
  QString timeText() const;

  // The sentence with a thin space on both sides of the target, and the target's range.
  struct Sentence {
    QString text;
    int start = 0;
    int length = 0;
  };
  static Sentence sentenceFor(const KestroveProtocol::RecorderEvent& event);
  // Gold for a blocked event or one marked suspicious (even with an empty text).
  static bool goldFor(const KestroveProtocol::RecorderEvent& event);
  // "HH:mm" on the day of `now`, else "MMM d", in local time.
  static QString timeFor(std::int64_t unix, const QDateTime& now);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> open_;
  std::string id_;
  bool compact_;
  bool gold_;
  HighlightText* sentence_;
  QLabel* time_;
};

// The card look of a recent row: nothing when compact, else glass of radius 12 around `row`,
// glowing when gold. Answers the widget to place.
QWidget* recentRowCard(QWidget* row, bool compact, bool gold, QWidget* parent = nullptr);

class ClearLogsButton : public QWidget {
 public:
  ClearLogsButton(KestroveBar::KestroveStore& store, std::function<void()> onCleared = {},
                  QWidget* parent = nullptr);

  bool confirming() const { return confirm_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& message() const { return message_; }
  BigButton* mainButton() const { return main_; }
  QWidget* confirmBox() const { return box_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* confirmButton() const { return confirmClear_; }

 private:
  void setConfirm(bool on);
  void startClear();
  void sync();

  KestroveBar::KestroveStore& store_;
  std::function<void()> onCleared_;
  bool confirm_ = false;
  bool busy_ = false;
  std::optional<QString> message_;
  BigButton* main_;
  QWidget* box_;
  QAbstractButton* cancel_;
  QAbstractButton* confirmClear_;
  QLabel* outcome_;
};

class BetaTag : public QWidget {
 public:
  explicit BetaTag(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace KestroveViews
