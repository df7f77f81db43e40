#pragma once
// The app's surfaces: the menu-bar status item and its popover, the approval window's root,
// the main window with its sidebar and page switch, the home and week pages' frames, the quick
// tiles and the three insight sheets, the trust badge, the identity marks, and the daily
// receipt's data and image export. Pages and places that other areas build are asked of the
// view registry; a place nobody filled stays empty and a page shows its title.

#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/KestrovePage.hpp"

class QDialog;
class QSystemTrayIcon;
class QLayout;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace KestroveViews {

using KestroveBar::InsightsModel;
using KestroveBar::KestroveStore;
using KestroveBar::QuickSheet;
using KestroveProtocol::KestrovePage;

// The desktop the surfaces open addresses, reveal folders and quit through; none: the current
// store's desktop, and without one nothing is opened or revealed and quitting asks the
// application directly.
void setSurfacesDesktop(KestroveBar::Desktop* desktop);
KestroveBar::Desktop* surfacesDesktop();

// ---- Main window ----

// The sidebar's title and symbol of a page.
QString navTitle(KestrovePage page);
std::string navSymbol(KestrovePage page);
// The registry places tried, in order, for a page's view.
std::vector<std::string> pagePlaces(KestrovePage page);

// One sidebar entry: the page's symbol and title, highlighted while it is the store's page.
class NavButton : public QAbstractButton {
 public:
  NavButton(KestroveStore& store, KestrovePage page, QWidget* parent = nullptr);
  KestrovePage page() const { return page_; }
  bool selected() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KestroveStore& store_;
  KestrovePage page_;
};

// The main window's root: onboarding while it is due, else the connect consent while that
// decision is open, else the sidebar beside the current page with the privacy ticker below.
class MainWindowView : public QWidget {
 public:
  explicit MainWindowView(KestroveStore& store, QWidget* parent = nullptr);
  // The current page's view (none while onboarding or the consent is shown), and the frame
  // of the page's size that holds it.
  QWidget* pageView() const { return pageContent_; }
  QWidget* pageFrame() const { return page_; }
  QWidget* sidebarColumn() const { return sidebarColumn_; }
  const std::vector<NavButton*>& navButtons() const { return nav_; }
  // Whether the window's scene counts as active (not minimised or hidden).
  bool sceneActive() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class Mode { onboarding, consent, normal };
  void sync();
  void syncScroll();
  void buildContent();
  void buildPage();
  void layoutColumns();
  QWidget* buildSidebar();

  KestroveStore& store_;
  QWidget* backdrop_;
  QWidget* dust_;
  QWidget* content_ = nullptr;
  QWidget* sidebarColumn_ = nullptr;
  QWidget* pageColumn_ = nullptr;
  QVBoxLayout* pageSlot_ = nullptr;
  QWidget* page_ = nullptr;
  QWidget* pageContent_ = nullptr;
  QWidget* ticker_ = nullptr;
  std::vector<NavButton*> nav_;
  std::optional<Mode> mode_;
  std::optional<KestrovePage> shownPage_;
};

// The home page: the blocked-action detail, else the daily receipt, else the simple home.
class HomeView : public QWidget {
 public:
  HomeView(KestroveStore& store, bool isActive, QWidget* parent = nullptr);
  // "blocked", "receipt" or "home": the place shown.
  const std::string& shown() const { return shown_; }

 private:
  void sync();
  KestroveStore& store_;
  bool isActive_;
  QVBoxLayout* slot_;
  std::string shown_;
  std::optional<std::string> detailId_;
};

// The week page: header with copy and share, headline, figures, the save row, the report
// cards and the footer. The figures, save row and cards are the places "week-figures",
// "week-save" and "week-cards"; without them the page draws its own.
class WeekView : public QWidget {
 public:
  WeekView(KestroveStore& store, InsightsModel& model, QWidget* parent = nullptr);
  bool copied() const { return copied_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  KestroveStore& store_;
  InsightsModel& model_;
  QVBoxLayout* column_;
  bool copied_ = false;
  std::optional<std::string> shareNote_;  // what the last Share did
  std::optional<KestroveBar::InsightsData> builtFor_;
  bool built_ = false;
};

// ---- Quick actions and sheets ----

// Presents the sheet the model's `openSheet` names over `host`'s window and clears it when the
// sheet closes. One presenter per window: attaching twice under one window does nothing.
void attachQuickSheets(QWidget* host, InsightsModel& model);
// The sheet dialog shown now by the presenter in `host`'s window, if any.
QDialog* openQuickSheet(QWidget* host);

class QuickTile : public QAbstractButton {
 public:
  QuickTile(const QString& title, const QString& why, const std::string& icon,
            std::optional<std::string> media, std::function<void()> action,
            QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
  int minWidth_ = 0;
};

// The rewind tile's line: how many changes can be put back, or the default line.
std::string quickRewindWhy(const InsightsModel& model);

// The three tiles: self test, rewind, week.
class QuickActions : public QWidget {
 public:
  QuickActions(KestroveStore& store, InsightsModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();
  KestroveStore& store_;
  InsightsModel& model_;
  std::string why_;
};

class TestKestroveSheet : public QWidget {
 public:
  TestKestroveSheet(std::function<void()> close, InsightsModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();
  std::function<void()> close_;
  InsightsModel& model_;
  QVBoxLayout* column_;
};

class RewindSheet : public QWidget {
 public:
  RewindSheet(std::function<void()> close, InsightsModel& model, QWidget* parent = nullptr);
  const std::string& agent() const { return agent_; }
  std::int64_t minutes() const { return minutes_; }
  bool confirming() const { return confirm_; }
  std::int64_t readyCount() const;
  void setAgent(std::string agent);
  void setMinutes(std::int64_t minutes);

 private:
  void rebuild();
  std::function<void()> close_;
  InsightsModel& model_;
  QVBoxLayout* column_;
  std::string agent_;
  std::int64_t minutes_ = 60;
  bool confirm_ = false;
  // The model keeps the last run's sentence; a fresh sheet shows it only after its own run.
  bool showMessage_ = false;
};

class TrustSheet : public QWidget {
 public:
  explicit TrustSheet(std::function<void()> close, QWidget* parent = nullptr);
  // The data folder as shown: the home folder written as "~".
  static QString dataFolderText();
  static std::string dataFolder();
  // Creates the data folder (errors ignored) and shows it in the file manager.
  static void showDataFolder();
};

// The outlined "Your data stays on your Mac" pill; opens the trust sheet unless given its own
// action.
class TrustBadge : public QAbstractButton {
 public:
  TrustBadge(bool compact, std::function<void()> onTap, InsightsModel& model,
             QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool compact_;
};

// The maker's addresses; build settings.
namespace TessivaLinks {
const QUrl& website();
const QUrl& rules();
const QUrl& tarv();
const QUrl& businessMail();
}  // namespace TessivaLinks

// ---- Marks ----

class MadeInJapanMark : public QWidget {
 public:
  explicit MadeInJapanMark(QWidget* parent = nullptr);
};

class BrandLockup : public QWidget {
 public:
  BrandLockup(double size, bool showWordmark, QWidget* parent = nullptr);
};

class TileIcon : public QWidget {
 public:
  TileIcon(const std::string& name, const std::string& fallback, double size,
           QWidget* parent = nullptr);
};

// ---- Popover ----

// Whole seconds left before `deadline`, rounded up; 0 once it has passed.
std::int64_t remainingSeconds(KestroveProtocol::TimePoint deadline,
                              KestroveProtocol::TimePoint now);

// The popover's latest rows: the recent and the latest reads merged without repeats, newest
// first, at most `count`.
std::vector<KestroveProtocol::RecorderRow> latestRows(
    const std::vector<KestroveProtocol::RecorderRow>& recent,
    const std::vector<KestroveProtocol::RecorderRow>& latest, std::size_t count);

class PendingRequestRow : public QWidget {
 public:
  PendingRequestRow(KestroveStore& store, const KestroveBar::PendingAsk& ask,
                    QWidget* parent = nullptr);
  // The answer buttons, in order.
  const std::vector<QAbstractButton*>& answerButtons() const { return buttons_; }
  // Lays the row out at `width` points and holds it at the height its texts take there.
  void setRowWidth(int width);

 private:
  std::vector<QAbstractButton*> buttons_;
  QWidget* inner_ = nullptr;
  QLayout* column_ = nullptr;
};

// The popover's column. Rebuilt from the store and the insights model on every change.
class PopoverView : public QWidget {
 public:
  PopoverView(KestroveStore& store, InsightsModel& model, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Called each time the popover is shown: starts the store, reloads insights, and opens the
  // approval window when requests wait.
  void appeared();
  // The state button's title, when one is shown; the word buttons' titles.
  std::optional<QString> stateButtonTitle() const { return stateTitle_; }
  const QStringList& wordButtons() const { return words_; }
  const QStringList& mainButtons() const { return mains_; }
  void rebuild();
  // The most the popover may be tall (the screen's free height less a margin); 0: no limit.
  // Waiting requests that do not fit scroll in their own area. Taken in at the next rebuild.
  void setHeightLimit(int points);
  int heightLimit() const { return heightLimit_; }
  // The area the waiting requests scroll in, while any wait.
  QScrollArea* waitingArea() const { return waitingArea_; }
  // The area the latest rows scroll in, while there are rows.
  QScrollArea* latestArea() const { return latestArea_; }
  // Opens the main window on `page`, and `sheet` over it shortly after.
  void openMain(KestrovePage page, std::optional<QuickSheet> sheet);
  // The open confirmations, shared by every popover view.
  static QMessageBox* pauseDialog();
  static QMessageBox* quitDialog();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void followChange();
  void syncDialogs();
  void requestQuit();
  void fitWaitingToLimit();
  KestroveStore& store_;
  InsightsModel& model_;
  QVBoxLayout* column_;
  int heightLimit_ = 0;
  QScrollArea* waitingArea_ = nullptr;
  QWidget* waitingList_ = nullptr;
  std::vector<PendingRequestRow*> waitingRows_;
  QScrollArea* latestArea_ = nullptr;
  QWidget* latestList_ = nullptr;
  std::size_t lastPending_ = 0;
  bool stale_ = false;
  std::optional<QString> stateTitle_;
  QStringList words_;
  QStringList mains_;
};

// The approval window's root: the approval content of the "approval" place.
class ApprovalPanelView : public QWidget {
 public:
  explicit ApprovalPanelView(KestroveStore& store, QWidget* parent = nullptr);
};

// ---- Status item ----

// The menu-bar item: the mark (slashed while paused or off, with a dot while a request waits),
// a tool tip naming the state, and a click with either button opening or closing the popover.
class MenuBarStatus : public QObject {
 public:
  // `tray` false builds no tray icon (no system tray on this desktop).
  MenuBarStatus(KestroveStore& store, InsightsModel& model, bool tray, QObject* parent = nullptr);
  ~MenuBarStatus() override;

  void syncIcon();
  void toggle();
  // The popover closed, by any means.
  void popoverDidClose();

  QSystemTrayIcon* item() const { return item_; }
  QWidget* popover() const { return popover_; }
  PopoverView* popoverView() const { return view_; }
  bool popoverShown() const;
  bool slashedShown() const { return slashed_; }
  // The mark carries the "needs your answer" dot: a request waits.
  bool waitingShown() const { return waiting_; }
  QString toolTip() const { return toolTip_; }
  // The mark the tray shows now: plain when on, slashed when paused, slashed and faint when off,
  // with the dot while a request waits.
  const QIcon& shownIcon() const { return shownIcon_; }
  int syncCount() const { return syncCount_; }
  // Where the popover opens: under the item, inside the screen.
  QPoint popoverOrigin() const;

  static constexpr std::chrono::milliseconds kReopenGap{350};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tint();
  KestroveStore& store_;
  InsightsModel& model_;
  QSystemTrayIcon* item_ = nullptr;
  QWidget* popover_ = nullptr;
  PopoverView* view_ = nullptr;
  QIcon onImage_;
  QIcon pausedImage_;
  QIcon offImage_;
  QIcon waitingImage_;
  QIcon shownIcon_;
  std::optional<KestroveKit::Look> tintLook_;
  std::chrono::steady_clock::time_point closedAt_{};
  bool slashed_ = false;
  bool waiting_ = false;
  QString toolTip_;
  int syncCount_ = 0;
  bool syncQueued_ = false;
};

// ---- Daily receipt ----

// The day's receipt: the day, today's counts, the AI apps watched and the most notable block.
struct ReceiptData {
  KestroveProtocol::TimePoint date;
  std::int64_t checked = 0;
  std::int64_t blocked = 0;
  std::int64_t asked = 0;
  std::vector<std::string> agents;      // apps whose hooks are installed, in row order
  std::optional<std::string> topCatch;  // "app name: risk headline"
  bool example = false;                 // example rows, not the person's
  bool operator==(const ReceiptData&) const = default;
};

ReceiptData receiptData(const KestroveStore& store);
// Renders the receipt card at twice its size and writes it as PNG, atomically, to `target`;
// without one, beside the file KESTROVE_EXPORT_FILE names, else where the person chooses. On
// success sets the store's message and answers the path; failures and a cancel answer none.
std::optional<std::string> exportReceiptPNG(KestroveStore& store,
                                            std::optional<std::string> target);

// The surfaces' places, sheets and harness rows.
void registerSurfacesViews(KestroveStore& store);

}  // namespace KestroveViews
