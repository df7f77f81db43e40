#pragma once
// Three informational views: the plans card (free for people, a contact for businesses), the
// card of protections built but off in this build, and the collapsible "Advanced" block. The
// only actions are the plans card's two links, opened through the store's desktop.

#include <QUrl>
#include <QWidget>
#include <string_view>
#include <vector>

class QAbstractButton;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

namespace PlansTexts {
inline constexpr std::string_view title = "Plans";
inline constexpr std::string_view free = "Free, for everyone";
inline constexpr std::string_view business = "Business and teams";
inline constexpr std::string_view businessBody =
    "Using Tessiva Kestrove at a company, or across a team? Email us and we'll set you up.";
inline constexpr std::string_view note =
    "Tessiva Kestrove is completely free for people. No limits, no account.";
inline constexpr std::string_view learnMore = "Learn more";
// The five lines of the free plan, in order.
const std::vector<std::string_view>& freeLines();
}  // namespace PlansTexts

class PlansCard : public QWidget {
 public:
  explicit PlansCard(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  // With the business contact `businessMail` (a mailto: link); an empty one leaves out the
  // business column, and `businessColumn()` and `contactButton()` are null.
  PlansCard(KestroveBar::KestroveStore& store, const QUrl& businessMail, QWidget* parent = nullptr);
  QAbstractButton* contactButton() const { return contact_; }
  QAbstractButton* learnMoreButton() const { return learnMore_; }
  // The free column's lines as shown.
  QStringList freeLinesShown() const;
  QWidget* freeColumn() const { return freeColumn_; }
  QWidget* businessColumn() const { return businessColumn_; }

 private:
  QAbstractButton* contact_ = nullptr;
  QAbstractButton* learnMore_;
  QWidget* freeColumn_;
  QWidget* businessColumn_ = nullptr;
  QStringList freeLines_;
};

class AdvancedProtectionCard : public QWidget {
 public:
  explicit AdvancedProtectionCard(QWidget* parent = nullptr);
  // The switches, one per gated feature; always off and disabled.
  const std::vector<QAbstractButton*>& switches() const { return switches_; }

 private:
  std::vector<QAbstractButton*> switches_;
};

// "Advanced", collapsed when made; the content shows while expanded.
class AdvancedBlock : public QWidget {
 public:
  explicit AdvancedBlock(QWidget* content, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool on);
  QAbstractButton* toggle() const { return toggle_; }
  QWidget* content() const { return content_; }

 private:
  bool expanded_ = false;
  QAbstractButton* toggle_;
  QWidget* content_;
};

}  // namespace KestroveViews
