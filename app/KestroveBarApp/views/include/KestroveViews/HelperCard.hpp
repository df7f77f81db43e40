#pragma once
// A plain-language explanation on request: "Explain this" asks the card's own helper, which
// answers with the page's fallback text wherever no on-device model can answer.

#include <QWidget>
#include <string>

class QAbstractButton;
class QLabel;

namespace KestroveBar {
class LocalHelper;
}

namespace KestroveViews {

class HelperCard : public QWidget {
 public:
  HelperCard(std::string prompt, std::string fallback, bool compact, QWidget* parent = nullptr);

  bool compact() const { return compact_; }
  KestroveBar::LocalHelper& helper() const { return *helper_; }
  // The ask control: the big button (full layout) or the text button (compact), or none once
  // the card is answered.
  QAbstractButton* askButton() const;
  // The text under the header row: the note while unanswered (compact), or the answer.
  QString shownText() const;

 private:
  void sync();
  void ask();

  std::string prompt_;
  std::string fallback_;
  bool compact_;
  KestroveBar::LocalHelper* helper_;
  QAbstractButton* ask_;
  QLabel* text_;
};

}  // namespace KestroveViews
