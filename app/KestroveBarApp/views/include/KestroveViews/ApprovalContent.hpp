#pragma once
// The approval window's content: the oldest waiting request as one plain question with
// "Don't allow" and "Allow", an optional "Why?" with the action's text, the helper card and the
// stop bar; or, with nothing waiting, a way to open the main window.

#include <QRect>
#include <QWidget>
#include <optional>
#include <string>

#include "KestroveProtocol/ApprovalRequest.hpp"
#include "KestroveProtocol/UserPolicy.hpp"

class QAbstractButton;
class QLabel;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

class BigButton;
class HelperCard;
class StopDeleteBar;

// Where a window that wants `extra` more height may go on a screen whose free part is `area`:
// its frame (`frame`, title bar included) grows by `extra` but never past the free part's height,
// and moves up when its foot would leave the screen.
QRect grownWithin(QRect frame, int extra, QRect area);

// Where a window of `size` (title bar included) first opens on a screen whose free part is
// `area`: across the middle, a third of the way down, and clear of `avoid` (the tray icon, an
// empty rectangle when unknown), so neither the icon nor the window hides the other.
QRect placedClear(QSize size, QRect area, QRect avoid);

// The part of the free screen area `area` a window `width` wide may fill and stay clear of
// `avoid` (the tray icon; empty when unknown): all of it when the window fits beside the icon,
// otherwise the side above or below the icon with more room.
QRect clearOf(QRect area, QRect avoid, int width);

class SimpleApproval : public QWidget {
 public:
  explicit SimpleApproval(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);

  // The question for a request: "<app> wants to <thing>. Is that OK?". A rule of the person's
  // own (in `policy`) with a description is asked about in its own words.
  static std::string askSentence(const KestroveProtocol::ApprovalRequest& request,
                                 const KestroveProtocol::UserPolicyFile* policy = nullptr);
  // The helper card's prompt and fallback for a request.
  static std::string helperPrompt(const KestroveProtocol::ApprovalRequest& request);
  static std::string helperFallback(const KestroveProtocol::ApprovalRequest& request);

  bool why() const { return why_; }
  bool waiting() const { return shownId_.has_value(); }
  // The request shown, when one waits.
  const std::optional<std::string>& shownId() const { return shownId_; }
  QString headline() const;
  QString whyText() const;
  // The action of the shown request as shown (hidden characters marked; a long one keeps its
  // start and end until all of it is asked for), and the time left to answer it.
  QString actionText() const;
  QString countdownText() const;
  // "1 of N waiting…" while others wait behind the shown request; empty otherwise.
  QString queueText() const;
  // One line per request waiting behind the shown one, each with its own time left; then one
  // per request lately denied because nobody answered in time. Empty when there are none.
  QString waitingText() const;
  QString timedOutText() const;
  std::string whySymbol() const { return why_ ? "chevron.down" : "chevron.right"; }
  BigButton* denyButton() const { return deny_; }
  BigButton* allowButton() const { return allow_; }
  BigButton* openButton() const { return open_; }
  QAbstractButton* whyToggle() const { return whyToggle_; }
  // Shows all of a long action and back; none when the action is shown whole.
  QAbstractButton* wholeActionToggle() const { return wholeToggle_; }
  HelperCard* helperCard() const { return helper_; }
  StopDeleteBar* stopBar() const { return bar_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  void build();
  void setWhy(bool on);
  void showCountdown();
  void showQueue();
  void fitWindow();

  KestroveBar::KestroveStore& store_;
  bool why_ = false;
  bool built_ = false;
  std::optional<std::string> shownId_;
  QWidget* content_ = nullptr;
  QWidget* scroll_ = nullptr;
  QWidget* page_ = nullptr;
  QWidget* action_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLabel* queue_ = nullptr;
  QLabel* waitingList_ = nullptr;
  QLabel* timedOutList_ = nullptr;
  QLabel* headline_ = nullptr;
  QWidget* whyBox_ = nullptr;
  QLabel* whyText_ = nullptr;
  BigButton* deny_ = nullptr;
  BigButton* allow_ = nullptr;
  BigButton* open_ = nullptr;
  QAbstractButton* whyToggle_ = nullptr;
  QAbstractButton* wholeToggle_ = nullptr;
  HelperCard* helper_ = nullptr;
  StopDeleteBar* bar_ = nullptr;
};

}  // namespace KestroveViews
