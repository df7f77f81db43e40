#pragma once
// The large buttons of the simple pages, the bar that stops every AI app at once and removes
// entries from the home list, the question whether to close the running AI apps, the small
// outcome icon of list rows, and the tagline footer.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "KestroveKit/Palette.hpp"
#include "KestroveKit/TextFit.hpp"
#include "KestroveProtocol/Outcome.hpp"

class QLabel;
class QVBoxLayout;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// A full-width button whose face shows only its title. Filled looks (gold, stop) are accent
// with on-gold text; outlined looks (plain, delete) are transparent with a faint text edge.
// The symbol name describes the action for callers and is not drawn.
class BigButton : public QAbstractButton, public KestroveKit::DrawnTitle {
 public:
  enum class Style { gold, plain, stop, del };

  BigButton(const QString& title, std::string systemName, Style style, bool disabled,
            std::function<void()> action, QWidget* parent = nullptr);

  Style style() const { return style_; }
  bool filled() const { return style_ == Style::gold || style_ == Style::stop; }
  const std::string& systemName() const { return systemName_; }
  void setTitle(const QString& title);
  void setStyle(Style style);
  void setDisabled(bool disabled);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // The face's opacity: 0.45 while disabled, else 1.
  double faceOpacity() const { return isEnabled() ? 1.0 : 0.45; }
  // The title's font after shrinking to fit `width` (never below 80 % of 14 pt).
  QFont fittedFont(int width) const;
  // The title as the face draws it at `width`: whole, or ending in "…" once even the smallest
  // type is too wide.
  QString shownTitle(int width) const;
  std::optional<QString> titleCut() const override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont baseFont() const;
  std::string systemName_;
  Style style_;
  std::function<void()> action_;
};

// "Also close the running AI app?" with Cancel and Close it.
class StopAgentConfirm : public QWidget {
 public:
  explicit StopAgentConfirm(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* closeButton() const { return close_; }

 private:
  QAbstractButton* cancel_;
  QAbstractButton* close_;
};

// Stop (or Turn back on) and Delete (or Delete all), the delete confirmation, the close
// question and the last stop message. Follows the store; only `confirm` is its own.
class StopDeleteBar : public QWidget {
 public:
  StopDeleteBar(KestroveBar::KestroveStore& store, std::vector<std::string> deleteIds,
                bool deleteAll, std::function<void()> onDeleted = {}, QWidget* parent = nullptr);

  void setDeleteIds(std::vector<std::string> ids);
  bool confirming() const { return confirm_; }

  BigButton* stopButton() const { return stop_; }
  BigButton* deleteButton() const { return delete_; }
  QWidget* confirmRow() const { return confirmRow_; }
  QAbstractButton* confirmCancel() const { return confirmCancel_; }
  QAbstractButton* confirmDelete() const { return confirmDelete_; }
  StopAgentConfirm* agentConfirm() const { return agentConfirm_; }
  QString statusText() const;

 private:
  void sync();
  void setConfirm(bool on);
  void removeEntries();

  KestroveBar::KestroveStore& store_;
  std::vector<std::string> deleteIds_;
  bool deleteAll_;
  std::function<void()> onDeleted_;
  bool confirm_ = false;
  BigButton* stop_;
  BigButton* delete_;
  QWidget* confirmRow_;
  QAbstractButton* confirmCancel_;
  QAbstractButton* confirmDelete_;
  StopAgentConfirm* agentConfirm_;
  QLabel* status_;
};

// The colour each decision is told in: allowed as protected, asked as pending, denied as not
// protected.
const KestroveKit::Themed& outcomeColour(KestroveProtocol::Outcome outcome);

// The small icon of a decision in list rows: a grey tick, or an accent question mark or hand.
class OutcomeIcon : public QWidget {
 public:
  explicit OutcomeIcon(KestroveProtocol::Outcome outcome, QWidget* parent = nullptr);
  // The symbol name and colour each outcome shows.
  static std::string symbolName(KestroveProtocol::Outcome outcome);
  static bool accented(KestroveProtocol::Outcome outcome);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KestroveProtocol::Outcome outcome_;
};

// The tagline with the made-in mark at the trailing end.
class SimpleFooter : public QWidget {
 public:
  explicit SimpleFooter(QWidget* parent = nullptr);
};

}  // namespace KestroveViews
