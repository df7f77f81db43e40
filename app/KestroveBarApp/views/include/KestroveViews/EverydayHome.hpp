#pragma once
// The simple home page: the status card and the day's numbers on top, the live banner and the
// quick actions, then the person's AI apps beside today's activity, and the stop bar and footer
// at the foot.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"

class QAbstractButton;
class QHBoxLayout;
class QVBoxLayout;

namespace KestroveKit {
class KitLabel;
}

namespace KestroveViews {

class GroupList;

// How the status card draws one kind: its title, symbol and button.
struct StatusLook {
  QString title;
  bool warningTitle = false;  // the title in the warning colour
  std::string symbol;         // empty: the product mark
  std::optional<QString> button;
  std::string buttonSymbol;
};
StatusLook statusLook(KestroveBar::KestroveStore::HomeStatusKind kind, bool agentsStopped);

class HomeStatusCard : public QWidget {
 public:
  HomeStatusCard(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel& insights,
                 QWidget* parent = nullptr);
  QAbstractButton* button() const { return button_; }

 private:
  void refresh();
  KestroveBar::KestroveStore& store_;
  KestroveBar::InsightsModel& insights_;
  std::optional<std::pair<KestroveBar::KestroveStore::HomeStatusKind, bool>> shown_;
  KestroveKit::KitLabel* title_;
  KestroveKit::KitLabel* summary_;
  QHBoxLayout* actions_;
  QHBoxLayout* row_;
  QWidget* art_ = nullptr;
  QAbstractButton* button_ = nullptr;
};

// Done today, stopped, can undo, files changed.
class TodayStrip : public QWidget {
 public:
  TodayStrip(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel& insights,
             QWidget* parent = nullptr);
  std::vector<std::int64_t> numbers() const { return numbers_; }

 private:
  void refresh();
  KestroveBar::KestroveStore& store_;
  KestroveBar::InsightsModel& insights_;
  std::vector<KestroveKit::KitLabel*> labels_;
  std::vector<std::int64_t> numbers_;
};

class SimpleHome : public QWidget {
 public:
  static constexpr std::size_t kRecentRows = 4;
  static constexpr std::size_t kGroupRows = 3;

  SimpleHome(KestroveBar::KestroveStore& store, bool isActive, KestroveBar::InsightsModel& insights,
             QWidget* parent = nullptr);
  GroupList* groupList() const { return groups_; }
  // The recent recorder rows shown, when they win over the groups.
  int recentRowCount() const;
  QWidget* appsCard() const { return appsCard_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void refreshApps();
  void refreshRecent();
  KestroveBar::KestroveStore& store_;
  KestroveBar::InsightsModel& insights_;
  QWidget* badge_;
  QWidget* appsCard_;
  QVBoxLayout* appsColumn_;
  std::optional<std::vector<std::pair<std::string, bool>>> appsShown_;
  std::optional<std::vector<std::string>> gradesShown_;
  std::optional<std::vector<std::string>> sentencesShown_;
  KestroveKit::KitLabel* dayLine_;
  GroupList* groups_;
  QWidget* recentBox_;
  QVBoxLayout* recentColumn_;
  std::optional<std::vector<KestroveProtocol::RecorderRow>> recentShown_;
};

}  // namespace KestroveViews
