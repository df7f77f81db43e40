#include "KestroveViews/ApprovalContent.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "BlockSymbols.hpp"
#include "BlockText.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/HelperCard.hpp"
#include "KestroveViews/ReceiptCard.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::KitLabel;
using KestroveKit::TextStyle;

namespace {

std::optional<std::string_view> ruleOf(const KestroveProtocol::ApprovalRequest& request) {
  if (!request.rule) return std::nullopt;
  return std::string_view(*request.rule);
}

// The "Why?" toggle: a chevron that points right while closed and down while open, then the
// word, in the link colour.
class WhyToggle : public QAbstractButton {
 public:
  WhyToggle(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setText(qs(UI::v3Why));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, std::move(action));
  }
  void setOpen(bool open) {
    open_ = open;
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.height() + 6 + fm.horizontalAdvance(text()), fm.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor ink = KestroveKit::colour(Pal::link, this);
    const QFontMetrics fm(font());
    const double side = fm.height() * 0.8;
    blocks::drawSymbol(p, open_ ? "chevron.down" : "chevron.right",
                       QRectF(0, (height() - side) / 2, side, side), ink);
    p.setFont(font());
    p.setPen(ink);
    p.drawText(QRect(static_cast<int>(side) + 6, 0, width(), height()), Qt::AlignVCenter, text());
  }

 private:
  bool open_ = false;
};

KitLabel* bigText(const QString& text, QWidget* parent) {
  auto* label =
      new KitLabel(text, KestroveKit::systemFont(24, QFont::Bold), Pal::text, 1.0, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

std::string SimpleApproval::askSentence(const KestroveProtocol::ApprovalRequest& request) {
  return UI::v3AskSentence(UI::agentName(request.agent.agent), ruleOf(request));
}

std::string SimpleApproval::helperPrompt(const KestroveProtocol::ApprovalRequest& request) {
  return "Explain simply: " + UI::riskStory(ruleOf(request)).headline;
}

std::string SimpleApproval::helperFallback(const KestroveProtocol::ApprovalRequest& request) {
  const auto& story = UI::riskStory(ruleOf(request));
  return story.why + " " + story.allowOnce;
}

SimpleApproval::SimpleApproval(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new KestroveKit::PremiumBackdrop(this);
  outer->addWidget(backdrop);
  auto* inner = new QVBoxLayout(backdrop);
  inner->setContentsMargins(22, 22, 22, 22);
  inner->setSpacing(0);
  content_ = new QWidget(backdrop);
  inner->addWidget(content_);
  inner->addStretch(1);
  auto* holder = new QVBoxLayout(content_);
  holder->setContentsMargins(0, 0, 0, 0);
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

QString SimpleApproval::headline() const { return headline_ ? headline_->text() : QString(); }
QString SimpleApproval::chipText() const {
  return chip_ && !whyBox_->isHidden() ? chip_->text() : QString();
}
QString SimpleApproval::whyText() const {
  return whyText_ && !whyBox_->isHidden() ? whyText_->text() : QString();
}

void SimpleApproval::setWhy(bool on) {
  why_ = on;
  if (whyBox_) whyBox_->setVisible(why_);
  if (whyToggle_) static_cast<WhyToggle*>(whyToggle_)->setOpen(why_);
}

void SimpleApproval::sync() {
  const auto& pending = store_.pending();
  std::optional<std::string> first;
  if (!pending.empty()) first = pending.front().request.id;
  if (built_ && first == shownId_) return;
  shownId_ = first;
  build();
}

void SimpleApproval::build() {
  built_ = true;
  // Each state is a page of its own; the old page goes as a whole.
  if (page_) {
    page_->hide();
    page_->deleteLater();
  }
  page_ = new QWidget(content_);
  content_->layout()->addWidget(page_);
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  QWidget* const content = page_;
  headline_ = nullptr;
  whyBox_ = nullptr;
  whyText_ = nullptr;
  chip_ = nullptr;
  deny_ = allow_ = open_ = nullptr;
  whyToggle_ = nullptr;
  helper_ = nullptr;
  bar_ = nullptr;
  QPointer<KestroveBar::KestroveStore> guard(&store_);

  if (!shownId_) {
    column->addWidget(
        new blocks::BlockSymbol("checkmark.shield.fill", Pal::protectedTick, 44, 1.0, content));
    headline_ = bigText(qs(UI::v3NothingToStop), content);
    column->addWidget(headline_);
    open_ = new BigButton(
        qs(UI::v2Open), "macwindow", BigButton::Style::gold, false,
        [guard] {
          if (guard) guard->openDashboardWindow();
        },
        content);
    column->addWidget(open_);
    return;
  }

  const KestroveProtocol::ApprovalRequest request = store_.pending().front().request;
  column->addWidget(
      new blocks::BlockSymbol("questionmark.circle.fill", Pal::pending, 44, 1.0, content));
  headline_ = bigText(qs(askSentence(request)), content);
  column->addWidget(headline_);

  auto* answers = new QHBoxLayout;
  answers->setSpacing(12);
  // Each answer is for the request shown when the panel was built.
  auto answerWith = [guard, request](KestroveProtocol::ApprovalVerdict verdict) {
    return [guard, request, verdict] {
      if (guard) guard->answer(request, verdict);
    };
  };
  deny_ = new BigButton(qs(UI::v3DontAllow), "hand.raised.fill", BigButton::Style::plain, false,
                        answerWith(KestroveProtocol::ApprovalVerdict::deny), content);
  allow_ = new BigButton(qs(UI::v3Allow), "checkmark", BigButton::Style::gold, false,
                         answerWith(KestroveProtocol::ApprovalVerdict::allowOnce), content);
  answers->addWidget(deny_);
  answers->addWidget(allow_);
  column->addLayout(answers);

  auto* toggle = new WhyToggle([this] { setWhy(!why_); }, content);
  toggle->setFont(KestroveKit::styleFont(TextStyle::title3));
  whyToggle_ = toggle;
  column->addWidget(toggle, 0, Qt::AlignLeft);

  whyBox_ = new QWidget(content);
  auto* whyColumn = new QVBoxLayout(whyBox_);
  whyColumn->setContentsMargins(0, 0, 0, 0);
  whyColumn->setSpacing(16);
  const auto& story = UI::riskStory(ruleOf(request));
  auto* whyLabel = new KitLabel(qs(story.why), KestroveKit::styleFont(TextStyle::title3), Pal::text,
                                1.0, whyBox_);
  whyLabel->setWordWrap(true);
  whyText_ = whyLabel;
  whyColumn->addWidget(whyLabel);
  chip_ = new CodeChip(qs(request.actionSummary), whyBox_);
  whyColumn->addWidget(chip_, 0, Qt::AlignLeft);
  column->addWidget(whyBox_);

  helper_ = new HelperCard(helperPrompt(request), helperFallback(request), false, content);
  column->addWidget(helper_);
  bar_ = new StopDeleteBar(store_, {}, false, {}, content);
  column->addWidget(bar_);
  setWhy(why_);
}

}  // namespace KestroveViews
