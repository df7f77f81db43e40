/*
 * Builds a card with a heading, an ask button and one text line, and keeps them in step with the
 * LocalHelper it creates. A click runs ask(), which hands the prompt and the fallback to the
 * helper; the helper's changed signal then runs sync(), which sets the button and the text from
 * the helper's state. The constructor calls sync() once itself, so the first state comes from the
 * same code as later ones.
 */
#include "KestroveViews/HelperCard.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "BlockSymbols.hpp"
#include "BlockText.hpp"
#include "KestroveBar/LocalHelper.hpp"
#include "KestroveBar/UserDefaults.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::KitLabel;
using KestroveKit::TextStyle;

namespace {

// The user defaults that hold the helper's off switch, read once per process.
const KestroveProtocol::SettingsStore* helperSettings() {
  // Static storage keeps the returned pointer valid for cards created at any time while the
  // program runs.
  static const KestroveBar::UserDefaults defaults(KestroveProtocol::Env::process());
  return &defaults;
}

}  // namespace

HelperCard::HelperCard(std::string prompt, std::string fallback, bool compact, QWidget* parent)
    : QWidget(parent),
      prompt_(std::move(prompt)),
      fallback_(std::move(fallback)),
      compact_(compact),
      helper_(new KestroveBar::LocalHelper(helperSettings(), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(compact_ ? 4 : 10);
  auto* header = new QHBoxLayout;
  header->setSpacing(compact_ ? 8 : 10);
  const int symbolSize = compact_ ? KestroveKit::pointSize(TextStyle::body)
                                  : KestroveKit::pointSize(TextStyle::title3);
  header->addWidget(new blocks::BlockSymbol("sparkles", Pal::accent, symbolSize, 1.0, this), 0,
                    Qt::AlignVCenter);
  header->addWidget(
      new KitLabel(
          qs(UI::v3Helper),
          KestroveKit::styleFont(compact_ ? TextStyle::body : TextStyle::title3, QFont::DemiBold),
          Pal::text, 1.0, this),
      0, Qt::AlignVCenter);
  header->addStretch(1);
  if (compact_) {
    ask_ = new KestroveKit::TextButton(
        qs(UI::v3HelperAsk), KestroveKit::styleFont(TextStyle::callout, QFont::DemiBold), Pal::link,
        1.0, false, [this] { ask(); }, this);
    header->addWidget(ask_, 0, Qt::AlignVCenter);
  } else {
    header->addWidget(new KitLabel(qs(UI::v3HelperNote), KestroveKit::styleFont(TextStyle::callout),
                                   Pal::paused, 1.0, this),
                      0, Qt::AlignVCenter);
  }
  column->addLayout(header);

  if (!compact_) {
    ask_ = new BigButton(
        qs(UI::v3HelperAsk), "questionmark.bubble", BigButton::Style::plain, false,
        [this] { ask(); }, this);
    column->addWidget(ask_);
  }
  text_ = new KitLabel(QString(), KestroveKit::styleFont(TextStyle::callout), Pal::text, 1.0, this);
  text_->setWordWrap(true);
  column->addWidget(text_);

  connect(helper_, &KestroveBar::LocalHelper::changed, this, [this] { sync(); });
  sync();
}

// isHidden() reads the flag that sync() sets through setVisible(); isVisible() would also be false
// while the card's window is not shown yet.
QAbstractButton* HelperCard::askButton() const { return ask_->isHidden() ? nullptr : ask_; }

QString HelperCard::shownText() const { return text_->isHidden() ? QString() : text_->text(); }

void HelperCard::ask() {
  // A request is dropped while another is running, and also once an answer exists.
  if (helper_->busy() || helper_->answer()) return;
  helper_->explain(prompt_, fallback_);
}

void HelperCard::sync() {
  const auto& answer = helper_->answer();
  // The constructor puts a KitLabel into text_, which is what makes this cast valid.
  auto* label = static_cast<KitLabel*>(text_);
  ask_->setVisible(!answer);
  ask_->setEnabled(!helper_->busy());
  if (answer) {
    label->setFont(KestroveKit::styleFont(compact_ ? TextStyle::callout : TextStyle::title3));
    label->setColour(Pal::text);
    label->setText(qs(*answer));
    label->setVisible(true);
  } else if (compact_) {
    // The compact header holds the ask button where the full one holds the note, so the note
    // borrows the answer's label. That is why each branch sets font and colour again.
    label->setFont(KestroveKit::styleFont(TextStyle::caption));
    label->setColour(Pal::paused);
    label->setText(qs(UI::v3HelperNote));
    label->setVisible(true);
  } else {
    // Hidden, not just emptied, so the column reserves no row for it and shownText() returns an
    // empty string.
    label->setVisible(false);
  }
}

}  // namespace KestroveViews
