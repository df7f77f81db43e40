/*
 * Shows the page that connects a phone: one of a connect button, a pairing block with code and
 * key, or a block for a phone already paired. Buttons call a PhoneModel owned by the view, and its
 * changed signal runs sync(), which picks the block and fills in the texts. The store is watched
 * as well, so that moving from the phone page to another one cancels a pairing. Destroying the
 * view cancels it too.
 */
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "settings/SettingsBlocks.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;
using settings::qs;

namespace {

// The pairing code: the image stretched to a square with hard pixel edges (a smoothed QR code
// scans badly), on white, inside rounded corners.
class QrView : public QWidget {
 public:
  explicit QrView(QWidget* parent) : QWidget(parent) {
    setFixedSize(PhoneView::kQrSide, PhoneView::kQrSide);
  }
  void setPng(const std::optional<std::string>& bytes) {
    // The old image is dropped first, so absent bytes, or bytes that do not decode as PNG, leave
    // no image. hasImage() is then false, and sync() keeps the spinner up instead of an empty
    // square.
    image_ = QImage();
    if (bytes) {
      image_.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                          static_cast<int>(bytes->size()), "PNG");
    }
    update();
  }
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    // The clip has to be set before the white fill, or the fill would square off the rounded
    // corners.
    p.setClipPath(clip);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!image_.isNull()) p.drawImage(QRect(0, 0, width(), height()), image_);
  }

 private:
  QImage image_;
};

// The seams used when the constructor is given none: both act on the real process environment. A
// caller that passes its own replaces them as a whole, which is how a test can swap in its own
// program.
KestroveBar::PhoneSeams appSeams() {
  KestroveBar::PhoneSeams seams;
  seams.runner = KestroveBar::cliRunner(KestroveProtocol::Host::process());
  seams.process = [](const std::vector<std::string>& arguments) {
    return KestroveProtocol::KestroveCli::process(KestroveProtocol::Host::process(), arguments);
  };
  return seams;
}

QLabel* phoneLabel(const QString& text, QFont font, const KestroveKit::Themed& colour,
                   QWidget* parent) {
  auto* label = new KestroveKit::KitLabel(text, std::move(font), colour, 1.0, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The model is a child of the view, so it lives as long as the view does. lastPage_ starts from
// the store's present page, so the first change signal is compared with a real page.
PhoneView::PhoneView(KestroveBar::KestroveStore& store,
                     std::optional<KestroveBar::PhoneSeams> seams, QWidget* parent)
    : QWidget(parent),
      store_(store),
      model_(new KestroveBar::PhoneModel(seams ? std::move(*seams) : appSeams(), this)),
      lastPage_(store.page()) {
  setObjectName(QStringLiteral("phonePage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new settings::Column(18, nullptr, QMargins(28, 28, 28, 28));
  auto* scroll = new KestroveKit::FillScroll(content, this);
  outer->addWidget(scroll);

  content->add(new KestroveKit::GoldText(qs(UI::v3Phone), 30, QFont::Bold, content));
  content->add(phoneLabel(qs(UI::v3PhoneIntro), styleFont(TextStyle::title3), Pal::text, content));

  // While pairing: the instructions, the code (a spinner until it exists), the key, Cancel.
  auto* pairing = new settings::Column(18, content);
  pairing->add(phoneLabel(qs(UI::v3PhonePairing), styleFont(TextStyle::title3, QFont::DemiBold),
                          Pal::text, pairing));
  auto* qr = new QrView(pairing);
  // Stored as a plain widget pointer, since QrView is local to this source. sync() casts it back
  // without a check, so nothing but a QrView may be put here.
  qrView_ = qr;
  pairing->add(qr, Qt::AlignLeft);
  spinner_ = settings::spinner(pairing);
  spinner_->setObjectName(QStringLiteral("pairingSpinner"));
  pairing->add(spinner_, Qt::AlignLeft);
  QFont mono = styleFont(TextStyle::body);
  mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
  // If the named family is not installed, the hint steers Qt to another fixed-width font, which
  // keeps the key's characters evenly spaced.
  mono.setStyleHint(QFont::Monospace);
  keyLine_ = new KestroveKit::KitLabel(QString(), mono, Pal::text, 1.0, pairing);
  keyLine_->setObjectName(QStringLiteral("pairingKey"));
  keyLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pairing->add(keyLine_);
  auto* cancel = new BigButton(
      qs(UI::v3PhoneCancel), "xmark", BigButton::Style::plain, false, [this] { model_->cancel(); },
      pairing);
  cancel->setObjectName(QStringLiteral("pairingCancel"));
  pairing->add(cancel);
  pairingBlock_ = pairing;
  content->add(pairing);

  // Paired: the connection, the alerts switch, the chat commands, test and disconnect.
  auto* paired = new settings::Column(18, content);
  auto* title = settings::row(8);
  // The filled circle is used only where the symbol set has it; otherwise the shield takes its
  // place.
  title->addWidget(new KestroveKit::SymbolView(
      KestroveKit::hasSymbol("checkmark.circle.fill") ? "checkmark.circle.fill"
                                                      : "checkmark.shield.fill",
      Pal::protectedTick, KestroveKit::pointSize(TextStyle::title2), paired));
  title->addWidget(new KestroveKit::KitLabel(qs(UI::v3PhonePaired),
                                             styleFont(TextStyle::title2, QFont::DemiBold),
                                             Pal::protectedTick, 1.0, paired));
  title->addStretch(1);
  paired->layout()->addLayout(title);
  auto* alerts = new settings::SwitchRow(
      qs(UI::v3PhoneAlerts), QString(),
      settings::RowFonts{styleFont(TextStyle::title3), styleFont(TextStyle::callout), 0},
      [this](bool on) {
        // Status is fetched again after the command, so sync() sets the switch to what the status
        // reports, even where that differs from the click.
        model_->runThenRefresh({"talk", on ? "alerts-on" : "alerts-off"});
      },
      paired);
  // The name and alerts_ refer to the toggle inside the row, not to the row, because sync() sets
  // the toggle directly.
  alerts->toggle()->setObjectName(QStringLiteral("phoneAlerts"));
  alerts_ = alerts->toggle();
  paired->add(alerts);
  paired->add(
      phoneLabel(qs(UI::v3PhoneCommands), styleFont(TextStyle::callout), Pal::paused, paired));
  auto* buttons = settings::row(10);
  buttons->addWidget(new BigButton(
      qs(UI::v3PhoneTest), "paperplane", BigButton::Style::plain, false, [this] { model_->test(); },
      paired));
  buttons->addWidget(new BigButton(
      qs(UI::v3PhoneDisconnect), "iphone.slash", BigButton::Style::del, false,
      [this] {
        model_->runThenRefresh({"talk", "unpair"});
      },
      paired));
  buttons->addStretch(1);
  paired->layout()->addLayout(buttons);
  pairedBlock_ = paired;
  content->add(paired);

  auto* connectButton = new BigButton(
      qs(UI::v3PhonePair), "qrcode", BigButton::Style::gold, false, [this] { model_->pair(); },
      content);
  connectButton->setObjectName(QStringLiteral("connectPhone"));
  connectBlock_ = connectButton;
  content->add(connectButton);

  message_ =
      new KestroveKit::KitLabel(QString(), styleFont(TextStyle::callout), Pal::link, 1.0, content);
  message_->setObjectName(QStringLiteral("phoneMessage"));
  message_->setWordWrap(true);
  content->add(message_);
  content->add(new SimpleFooter(content));

  connect(model_, &KestroveBar::PhoneModel::changed, this, [this] { sync(); });
  // The main window moving to another page ends a pairing nobody can see any more.
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] {
    auto page = store_.page();
    // The store signals many kinds of change, so only a real move away from the phone page counts.
    // Phone to home cancels; phone to phone, or home to rules, does not. lastPage_ is updated
    // after the test, or the two would always be equal.
    if (page != lastPage_ && lastPage_ == KestroveProtocol::KestrovePage::phone) {
      model_->cancel();
    }
    lastPage_ = page;
  });
  sync();
}

// The model is still alive here: child objects are deleted later, in the QObject destructor.
PhoneView::~PhoneView() { model_->cancel(); }

void PhoneView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each time the page is shown the status is asked for again, as it may have changed while the
  // page was hidden.
  model_->refresh();
}

void PhoneView::sync() {
  const auto& status = model_->status();
  bool pairing = model_->pairing();
  // Pairing wins over a status that says paired, and no status counts as not paired. Exactly one
  // of the three blocks is therefore visible, for example the connect button before the first
  // status arrives.
  bool paired = !pairing && status && status->paired;
  pairingBlock_->setVisible(pairing);
  pairedBlock_->setVisible(paired);
  connectBlock_->setVisible(!pairing && !paired);

  auto* qr = static_cast<QrView*>(qrView_);
  qr->setPng(model_->qr());
  qr->setVisible(qr->hasImage());
  // Depends on a decoded image rather than on bytes being there. The spinner sits inside the
  // pairing block, so it stays unseen when no pairing runs.
  spinner_->setVisible(!qr->hasImage());
  const auto& fingerprint = model_->fingerprint();
  keyLine_->setVisible(fingerprint.has_value());
  keyLine_->setText(fingerprint ? qs(std::string(UI::v3PhoneKey) + ": " + *fingerprint)
                                : QString());
  // The fallback to on is never seen, because the paired block is hidden while there is no status.
  alerts_->setOn(status ? status->alerts : true);

  const auto& message = model_->message();
  message_->setVisible(message.has_value());
  message_->setText(message ? qs(*message) : QString());
}

}  // namespace KestroveViews
