#pragma once
// The expert pages: the safety rules, the health report, the activity log, the try-an-action
// form, the protected folders and websites, and the per-app protection list. Each reads the
// store and changes it only through the store's operations; outside texts show as typed.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/AgentInstallStatus.hpp"
#include "KestroveProtocol/AgentKind.hpp"
#include "KestroveProtocol/DoctorReport.hpp"
#include "KestroveProtocol/ProtectAppRow.hpp"
#include "KestroveProtocol/RulesCatalog.hpp"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// ---- Safety rules ----

class RulesView : public QWidget {
 public:
  // The control a rule row shows: none, the "Always on" text, or a switch in a state.
  enum class Control { none, alwaysOn, switchOn, switchOff };
  static Control controlFor(const KestroveProtocol::CatalogRule& rule, bool inActiveList);

  explicit RulesView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QLineEdit* whatField() const { return what_; }
  QLineEdit* valueField() const { return value_; }
  QComboBox* decisionPicker() const { return decision_; }
  QAbstractButton* addButton() const { return add_; }
  // The switch of the rule row with `id` (none when the row has no switch).
  QAbstractButton* switchFor(const std::string& id) const;
  QString errorText() const;
  int rowCount() const;

 private:
  void sync();
  void rebuildRows();
  KestroveBar::KestroveStore& store_;
  QLabel* error_;
  QLineEdit* name_;
  QLineEdit* what_;
  QLineEdit* value_;
  QComboBox* decision_;
  std::vector<QAbstractButton*> kinds_;
  QAbstractButton* add_;
  QWidget* rows_;
  std::vector<std::pair<std::string, QAbstractButton*>> switches_;
  KestroveProtocol::RulesCatalog shown_;
  bool built_ = false;
};

// ---- Health ----

// The health report of `doctor --json`: the report, or the sentence for the person.
namespace DoctorPage {
// The system image of an agent word's row ("app" for any other id).
std::string agentSymbol(const std::string& id);
// Whether "Fix all" is enabled.
bool fixAllEnabled(bool fixingAll, bool appsNeedFix, bool connected);
// The advanced block's lines for a report: binary, the detected agents' hooks, policy, audit
// log, daemon.
std::vector<std::string> reportLines(
    const KestroveProtocol::DoctorReport& report,
    const std::vector<KestroveProtocol::AgentInstallRow>& detected);
}  // namespace DoctorPage

class HealthView : public QWidget {
 public:
  explicit HealthView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  QAbstractButton* fixAllButton() const { return fixAll_; }
  QAbstractButton* refreshButton() const { return refresh_; }
  QAbstractButton* addAppLink() const { return addApp_; }
  bool showAddAppList() const { return showAddAppList_; }
  // The texts the page shows, in order, for tests.
  QStringList shownTexts() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  bool showAddAppList_ = false;
  QWidget* header_;
  QAbstractButton* fixAll_ = nullptr;
  QAbstractButton* refresh_ = nullptr;
  QAbstractButton* addApp_ = nullptr;
  QWidget* body_;
};

// ---- Activity log ----

class AgentBadgeView : public QWidget {
 public:
  explicit AgentBadgeView(KestroveProtocol::AgentKind agent, QWidget* parent = nullptr);
  // `yours`: the person's own check, written in an agent's format: the badge says so.
  AgentBadgeView(KestroveProtocol::AgentKind agent, bool yours, QWidget* parent);
  QString label() const;
  static std::string symbolFor(KestroveProtocol::AgentKind agent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KestroveProtocol::AgentKind agent_;
  bool yours_ = false;
};

class LogMonitorView : public QWidget {
 public:
  LogMonitorView(KestroveBar::KestroveStore& store, bool embedded, QWidget* parent = nullptr);
  QString countLine() const;
  QLineEdit* searchField() const { return search_; }
  QAbstractButton* exportButton() const { return export_; }
  // The chips of the result filter: All, Allowed, Asked you, Blocked.
  const std::vector<QAbstractButton*>& decisionChips() const { return decisionChips_; }
  int cardCount() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  QLabel* count_;
  QLineEdit* search_;
  QAbstractButton* export_;
  QWidget* agentChips_;
  std::vector<QAbstractButton*> decisionChips_;
  QWidget* list_;
};

// ---- Try an action ----

class CheckView : public QWidget {
 public:
  explicit CheckView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  QAbstractButton* runButton() const { return run_; }
  QLineEdit* shellField() const { return shell_; }
  QString errorText() const;
  QString outcomeText() const;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  std::vector<QAbstractButton*> kinds_;
  QWidget* shellBox_;
  QWidget* readBox_;
  QWidget* mcpBox_;
  QLineEdit* shell_;
  QLineEdit* read_;
  QLineEdit* server_;
  QLineEdit* tool_;
  QLineEdit* json_;
  QAbstractButton* run_;
  QLabel* error_;
  QWidget* result_;
  QLabel* outcome_ = nullptr;
};

// ---- Per-app protection and protected folders ----

class AppsView : public QWidget {
 public:
  explicit AppsView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  // The detail line of a row: first bundle id, else script marker, else command, else its id.
  static std::string detailFor(const KestroveProtocol::ProtectAppRow& row);
  int rowCount() const { return static_cast<int>(switches_.size()); }
  QAbstractButton* switchAt(int index) const { return switches_.at(index); }

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  QVBoxLayout* column_;
  std::vector<QAbstractButton*> switches_;
  std::vector<KestroveProtocol::ProtectAppRow> shown_;
};

class FoldersView : public QWidget {
 public:
  explicit FoldersView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  void pickFolder();
  QLineEdit* siteField() const { return site_; }
  QAbstractButton* addSiteButton() const { return addSite_; }
  QAbstractButton* addFolderButton() const { return addFolder_; }
  AppsView* apps() const { return apps_; }
  // The display names of the listed folder and website rules.
  QStringList folderNames() const;
  QStringList siteNames() const;
  QString errorText() const;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  AppsView* apps_;
  QLabel* error_;
  QAbstractButton* addFolder_;
  QWidget* folders_;
  QLineEdit* site_;
  QAbstractButton* addSite_;
  QWidget* sites_;
  QStringList folderNames_;
  QStringList siteNames_;
};

void registerExpertViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
