#pragma once
// The activity timeline page and the pieces it is built from: one card per event with its
// screenshot strip and action pills, and the three self-polling cards (undo access, AI apps
// not tracked yet, whole-computer tracking). Every outside text is shown as plain text.

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KestroveBar/RecorderModel.hpp"
#include "KestroveBar/Seams.hpp"
#include "KestroveBar/TrackingModel.hpp"
#include "KestroveBar/UndoAccess.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/TimeSeams.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/TimelineText.hpp"

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace KestroveBar {
class KestroveStore;
}
namespace KestroveKit {
class FillScroll;
}  // namespace KestroveKit

namespace KestroveViews {

// What the timeline's views use of the world: command-line runs, the desktop (links, files),
// the environment (home and state folder), the clock and the clipboard.
struct TimelineSeams {
  KestroveBar::CliRunner runner;            // none: every run is a missing program
  KestroveBar::Desktop* desktop = nullptr;  // none: nothing is opened
  KestroveProtocol::Env env = KestroveProtocol::Env::process();
  const KestroveProtocol::Clock* clock = &KestroveProtocol::Clock::system();
  std::string systemRoot;  // put in front of "/Library/..." paths; empty on a real system
  std::function<void(const std::string&)> copyText;  // none: the system clipboard
  // The desktop has the macOS facilities tracking needs: the password prompt that starts it and
  // Full Disk Access. Elsewhere the cards say so and offer no button.
  bool macFacilities = KestroveProtocol::UIStrings::macDesktop();

  // The store's own seams, so the page runs and opens exactly as the rest of the app does.
  static TimelineSeams fromStore(const KestroveBar::KestroveStore& store);
  std::string stateDirectory() const;
  std::string screensFolder() const;
  KestroveBar::RecorderSeams recorderSeams() const;
};

// Calls `shown` when `widget`'s place (its parent) comes on screen and `hidden` when it leaves,
// whether or not the widget itself is shown: a card that hides itself keeps polling.
class PlaceWatch : public QObject {
 public:
  PlaceWatch(QWidget* widget, std::function<void()> shown, std::function<void()> hidden);
  bool onScreen() const { return onScreen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void set(bool on);
  QWidget* widget_;
  QPointer<QWidget> place_;
  std::function<void()> shown_;
  std::function<void()> hidden_;
  bool onScreen_ = false;
};

// The app-wide thumbnail cache of screenshots, keyed by file path; safe from any thread.
namespace ScreenThumbnails {
// The small copy, else the full picture; none when neither exists now.
std::optional<std::string> source(const std::string& screensFolder,
                                  const KestroveProtocol::RecorderEvent& event);
// The cached thumbnail of the event's source file, without touching the picture.
std::optional<QImage> cached(const std::string& screensFolder,
                             const KestroveProtocol::RecorderEvent& event);
// Reads and scales the file (at most 800 pixels a side, orientation applied, shown at half
// its pixel size) and caches it; none when it cannot be decoded. Blocks.
std::optional<QImage> load(const std::string& path);
// Empties the cache (tests).
void clear();
}  // namespace ScreenThumbnails

// The band that shows an event's screenshot at the top of its card; no room without one.
class ScreenshotStrip : public QWidget {
 public:
  ScreenshotStrip(KestroveProtocol::RecorderEvent event, TimelineSeams seams,
                  QWidget* parent = nullptr);
  // Opens the full picture, else the small copy, through the desktop; nothing without either.
  static void open(const KestroveProtocol::RecorderEvent& event, const TimelineSeams& seams);
  void open() const { open(event_, seams_); }
  bool hasImage() const { return image().has_value(); }
  // The caption: "Screenshot · " and "HH:mm" for today, "MMM d" for another day.
  static QString caption(std::int64_t unix, const QDateTime& now);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kHeight = 118;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<QImage> image() const;
  void applyHeight();
  KestroveProtocol::RecorderEvent event_;
  TimelineSeams seams_;
  std::string key_;
  std::optional<QImage> loaded_;
  std::string loadingKey_;
};

// One event's card.
class ActivityRow : public KestroveKit::Glass {
 public:
  ActivityRow(KestroveProtocol::RecorderRow row, KestroveBar::RecorderModel& model,
              TimelineSeams seams, bool details = false, QWidget* parent = nullptr);
  const KestroveProtocol::RecorderRow& row() const { return row_; }
  bool detailsOpen() const { return details_ != nullptr && detailsOpenFlag_; }
  void setDetailsOpen(bool open);
  // Takes the model's busy mark, outcome text and the current time.
  void refresh();

  // For tests: the pill buttons in order, the outcome line, the "See screenshot" button.
  std::vector<QAbstractButton*> pills() const { return pillButtons_; }
  QLabel* outcome() const;
  QAbstractButton* seeScreenshot() const { return seeScreenshot_; }
  ScreenshotStrip* strip() const { return strip_; }

 private:
  void buildPills();
  KestroveProtocol::RecorderRow row_;
  KestroveBar::RecorderModel& model_;
  TimelineSeams seams_;
  std::string id_;
  bool highlighted_ = false;
  ScreenshotStrip* strip_ = nullptr;
  KestroveKit::KitLabel* age_ = nullptr;
  KestroveKit::KitLabel* outcome_ = nullptr;
  QLayout* actions_ = nullptr;
  std::vector<QAbstractButton*> pillButtons_;
  QAbstractButton* seeScreenshot_ = nullptr;
  QWidget* details_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  bool detailsOpenFlag_ = false;
  std::optional<bool> builtBusy_;
};

// Asks for Full Disk Access while undo copies cannot be kept; rechecks every 5 s.
class UndoAccessCard : public QWidget {
 public:
  UndoAccessCard(bool needed, TimelineSeams seams, QWidget* parent = nullptr);
  bool needed() const { return needed_; }
  bool polling() const;
  void recheck();
  static constexpr int kEveryMs = 5000;

 private:
  void apply();
  TimelineSeams seams_;
  bool needed_;
  QWidget* body_ = nullptr;
  QTimer* timer_ = nullptr;
  PlaceWatch* watch_ = nullptr;
};

// The AI apps the inventory found but does not know, each with "Watch it"; reloads every 30 s.
class UnknownAgentsCard : public QWidget {
 public:
  UnknownAgentsCard(std::vector<KestroveBar::UnknownAgent> unknown, TimelineSeams seams,
                    QWidget* parent = nullptr);
  const std::vector<KestroveBar::UnknownAgent>& unknown() const { return unknown_; }
  const std::optional<std::string>& note() const { return note_; }
  bool busy(const std::string& id) const { return busy_.contains(id); }
  bool polling() const;
  void reload();
  void watch(const KestroveBar::UnknownAgent& agent);
  // The watch button of the agent with `id`, when listed.
  QAbstractButton* watchButton(const std::string& id) const;
  // `agents watch` with the name as one `--name=` word, and an id that could pass for an
  // option after "--".
  static std::vector<std::string> watchArguments(const KestroveBar::UnknownAgent& agent);
  static constexpr int kEveryMs = 30000;

 private:
  void rebuild();
  TimelineSeams seams_;
  std::vector<KestroveBar::UnknownAgent> unknown_;
  std::set<std::string> busy_;
  std::optional<std::string> note_;
  bool noteFailed_ = false;
  std::shared_ptr<KestroveBar::Lifeline> life_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* body_ = nullptr;
  std::map<std::string, QAbstractButton*> buttons_;
  QTimer* timer_ = nullptr;
  PlaceWatch* watch_ = nullptr;

 public:
  ~UnknownAgentsCard() override;
  bool noteFailed() const { return noteFailed_; }
};

// The whole-computer tracker's state and switches; polls every 10 s while its place is shown.
class TrackingCard : public QWidget {
 public:
  TrackingCard(bool onlyWhenNeeded, TimelineSeams seams, QWidget* parent = nullptr);
  KestroveBar::TrackingModel& model() { return *model_; }
  bool shownCard() const;
  bool polling() const { return model_->live(); }
  // The state the card shows ("off" without a status).
  std::string state() const;
  // The buttons of the current state, by title.
  QAbstractButton* button(const QString& title) const;

 private:
  void rebuild();
  bool onlyWhenNeeded_;
  TimelineSeams seams_;
  KestroveBar::TrackingModel* model_ = nullptr;
  QWidget* body_ = nullptr;
  PlaceWatch* watch_ = nullptr;
  std::optional<
      std::tuple<std::optional<KestroveProtocol::TrackingStatus>, bool, std::optional<std::string>>>
      built_;
};

// The "activity" page.
class TimelineView : public KestroveKit::PremiumBackdrop {
 public:
  TimelineView(TimelineSeams seams, KestroveBar::KestroveStore* store, QWidget* parent = nullptr);
  ~TimelineView() override;

  KestroveBar::RecorderModel& model() { return *model_; }
  int shown() const { return shown_; }
  void showMore();
  bool howItWorks() const { return howItWorks_; }
  void setHowItWorks(bool open);

  // What is on screen, for tests and the benchmark.
  std::vector<ActivityRow*> cells() const;
  QString liveLine() const;
  std::vector<QString> chipTitles() const;
  QAbstractButton* chip(KestroveProtocol::SimpleFilter filter) const;
  std::optional<QString> showMoreTitle() const;
  std::optional<QString> backgroundSwitch() const;
  bool backgroundNoteShown() const;
  QString backgroundNoteText() const;
  bool emptyLineShown() const;
  std::optional<QString> messageLine() const;
  // The note on damaged audit log lines the timeline left out, when there are any.
  std::optional<QString> skippedLine() const;
  QLineEdit* searchField() const { return search_; }
  QAbstractButton* backgroundButton() const;
  QAbstractButton* showMoreButton() const;
  UndoAccessCard* undoCard() const { return undoCard_; }
  TrackingCard* trackingCard() const { return trackingCard_; }
  // Applies the model's state to the widgets now (normally on each change).
  void sync();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void syncGrid(const std::vector<KestroveProtocol::RecorderRow>& rows);
  void placeCells();
  int columnsFor(int width) const;
  void syncChips();
  void syncShowMore(std::size_t total);
  void syncBackground();

  TimelineSeams seams_;
  QPointer<KestroveBar::KestroveStore> store_;
  KestroveBar::RecorderModel* model_ = nullptr;
  int shown_ = 60;
  bool howItWorks_ = true;

  KestroveKit::FillScroll* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* howPanel_ = nullptr;
  UndoAccessCard* undoCard_ = nullptr;
  TrackingCard* trackingCard_ = nullptr;
  KestroveKit::KitLabel* live_ = nullptr;
  QWidget* chipBar_ = nullptr;
  QHBoxLayout* chipLayout_ = nullptr;
  std::vector<QAbstractButton*> chips_;
  std::optional<std::tuple<KestroveProtocol::SimpleFilter, std::size_t, std::size_t, std::size_t>>
      builtChips_;
  KestroveKit::KitLabel* message_ = nullptr;
  KestroveKit::KitLabel* skipped_ = nullptr;
  KestroveKit::KitLabel* empty_ = nullptr;
  QWidget* grid_ = nullptr;
  std::vector<ActivityRow*> cells_;
  std::map<std::string, ActivityRow*> byId_;
  QWidget* showMoreHolder_ = nullptr;
  QHBoxLayout* showMoreLayout_ = nullptr;
  QAbstractButton* showMore_ = nullptr;
  std::optional<std::size_t> builtShowMore_;
  QWidget* backgroundHolder_ = nullptr;
  QAbstractButton* backgroundButton_ = nullptr;
  KestroveKit::KitLabel* backgroundNote_ = nullptr;
  std::optional<std::tuple<bool, std::size_t, std::size_t>> builtBackground_;
  QLineEdit* search_ = nullptr;
};

// Registers the "activity" page and the "unknown-apps" card that the home page hosts.
void registerTimelineViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
