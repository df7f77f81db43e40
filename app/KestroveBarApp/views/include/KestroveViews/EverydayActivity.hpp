#pragma once
// The plain-language activity: one row per group of like audit entries, the toast that offers
// to undo the last removal, and the simple activity page that lists every visible group.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/V3Feed.hpp"

class QVBoxLayout;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// The sentence of a group ("Stopped Claude Code 3 times from reading your secret key.").
QString groupSentence(const KestroveProtocol::V3Feed::Group& group);
// What the action touched, starting with a capital ("The file ~/x"), or empty.
QString groupWhat(const KestroveProtocol::V3Feed::Group& group);
// The prompt and fallback of a row's "Why?" card.
QString rowHelperPrompt(const std::optional<std::string>& ruleId);
QString rowHelperFallback(const std::optional<std::string>& ruleId);

class SimpleRow : public KestroveKit::Glass {
 public:
  SimpleRow(KestroveBar::KestroveStore& store, KestroveProtocol::V3Feed::Group group,
            QWidget* parent = nullptr);
  const KestroveProtocol::V3Feed::Group& group() const { return group_; }
  bool why() const { return why_; }
  // Acts as a click on the sentence: opens the blocked-action page for a stopped group only.
  void openSentence();
  QWidget* sentenceArea() const { return sentenceArea_; }
  QAbstractButton* whyButton() const { return whyButton_; }
  QAbstractButton* deleteButton() const { return deleteButton_; }
  QWidget* helperCard() const { return helper_; }

 private:
  void setWhy(bool on);
  KestroveBar::KestroveStore& store_;
  KestroveProtocol::V3Feed::Group group_;
  bool why_ = false;
  QVBoxLayout* column_;
  QWidget* sentenceArea_;
  QAbstractButton* whyButton_ = nullptr;
  QAbstractButton* deleteButton_;
  QWidget* helper_ = nullptr;
};

// "Removed from this list." with "Undo", while the store keeps the undo offer.
class UndoToast : public QWidget {
 public:
  explicit UndoToast(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  QAbstractButton* undoButton() const { return undo_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  KestroveBar::KestroveStore& store_;
  QAbstractButton* undo_;
  QWidget* edge_;
};

// A column of group rows that rebuilds only when the groups change, so an open "Why?" stays
// open while the store publishes other news.
class GroupList : public QWidget {
 public:
  GroupList(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  void setGroups(const std::vector<KestroveProtocol::V3Feed::Group>& groups);
  std::vector<SimpleRow*> rows() const;

 private:
  KestroveBar::KestroveStore& store_;
  QVBoxLayout* column_;
  std::optional<std::vector<KestroveProtocol::V3Feed::Group>> shown_;
};

class SimpleActivity : public QWidget {
 public:
  explicit SimpleActivity(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  GroupList* list() const { return list_; }
  // The ids the page's delete-all removes: every visible entry, in entry order.
  std::vector<std::string> visibleIds() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  KestroveBar::KestroveStore& store_;
  QWidget* badge_;
  QWidget* empty_;
  GroupList* list_;
  QVBoxLayout* barSlot_;
  QWidget* bar_ = nullptr;
  std::optional<std::vector<std::string>> barIds_;
};

}  // namespace KestroveViews
