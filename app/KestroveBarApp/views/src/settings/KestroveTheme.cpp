/*
 * Keeps the choice between the dark and the white look, stores it, and offers a card with two
 * buttons to change it. A click calls setWhite() on the theme, which saves the choice, applies the
 * look and then signals changed; the card marks its selected option from that signal, not from the
 * click. The theme is therefore the single source of what is selected, and several cards on one
 * theme agree.
 */
#include "KestroveViews/KestroveTheme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "KestroveBar/UserDefaults.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
using settings::qs;

// Reads the stored choice but does not put it on screen; that takes a call to apply() or
// setWhite().
KestroveTheme::KestroveTheme(const KestroveProtocol::Env& env, QObject* parent)
    : QObject(parent), defaults_(std::make_unique<KestroveBar::UserDefaults>(env)) {
  white_ = defaults_->whiteTheme();
}

// Defaulted here, where UserDefaults is a complete type, as destroying the unique_ptr requires.
KestroveTheme::~KestroveTheme() = default;

KestroveTheme& KestroveTheme::shared() {
  // qApp owns the theme and deletes it on its way out. The QPointer then turns null, so a later
  // call makes a new theme instead of returning a dangling reference.
  static QPointer<KestroveTheme> theme;
  if (!theme) theme = new KestroveTheme(KestroveProtocol::Env::process(), qApp);
  return *theme;
}

void KestroveTheme::setWhite(bool white) {
  // Compared before white_ is overwritten. Choosing the current look again still stores and
  // applies it, but sends no signal. The signal comes last, so listeners already find the new
  // value and look in place.
  bool differs = white != white_;
  white_ = white;
  defaults_->setText("theme", white ? "white" : "dark");
  apply();
  if (differs) emit changed();
}

void KestroveTheme::apply() const { applyLook(white_); }

void KestroveTheme::applyLook(bool white) {
  // Without an application object there is nothing to restyle, so the call does nothing.
  if (!qApp) return;
  KestroveKit::setAppLook(white ? KestroveKit::Look::light : KestroveKit::Look::dark);
}

namespace {

// One of the two options: a full-width rounded button, gold glass when selected.
class ThemeOption : public QAbstractButton {
 public:
  ThemeOption(const QString& title, std::function<void()> action, QWidget* parent)
      : QAbstractButton(parent) {
    setText(KestroveKit::plainCut(title));
    setFont(KestroveKit::systemFont(14, QFont::DemiBold));
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text());
    // The wrapper drops the checked flag that clicked() carries, since action takes no argument.
    connect(this, &QAbstractButton::clicked, this, [action] { action(); });
  }
  void setSelected(bool selected) {
    QSignalBlocker quiet(this);
    setChecked(selected);
    // The selected option reads as selected to assistive technology.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
  }
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    // With a font height of 17 the sum is 33, so the minimum of 38 applies; with 24 it is 40.
    return {fm.horizontalAdvance(text()) + 24, std::max(38, fm.height() + 16)};
  }

 protected:
  // Left to itself, a checkable button would flip on each click, so clicking the selected option
  // would clear it.
  void nextCheckState() override {}  // the theme decides what is selected
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF frame = rect();
    if (isChecked())
      KestroveKit::fillRounded(p, frame, 9, KestroveKit::colour(Pal::goldGlass, this));
    KestroveKit::strokeRoundedInside(
        p, frame, 9, KestroveKit::colour(isChecked() ? Pal::goldEdge : Pal::cardStroke, this),
        isChecked() ? 1.6 : 1.2);
    p.setPen(KestroveKit::colour(Pal::text, this));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
};

class AppearanceCard : public KestroveKit::Glass {
 public:
  AppearanceCard(KestroveTheme& theme, QWidget* parent) : Glass(12, false, parent) {
    setObjectName(QStringLiteral("appearanceCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(new KestroveKit::SectionLabel(qs(UI::v5Appearance), false, this));
    auto* options = settings::row(10);
    // The handlers hold a QPointer because the card does not own the theme and may outlive it; a
    // click then does nothing.
    QPointer<KestroveTheme> target(&theme);
    dark_ = new ThemeOption(
        qs(UI::v5ThemeDark),
        [target] {
          if (target) target->setWhite(false);
        },
        this);
    white_ = new ThemeOption(
        qs(UI::v5ThemeWhite),
        [target] {
          if (target) target->setWhite(true);
        },
        this);
    dark_->setObjectName(QStringLiteral("themeDark"));
    white_->setObjectName(QStringLiteral("themeWhite"));
    options->addWidget(dark_, 1);
    options->addWidget(white_, 1);
    column->addLayout(options);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sync(theme.white());
    connect(&theme, &KestroveTheme::changed, this, [this, target] {
      if (target) sync(target->white());
    });
  }

 private:
  // Sets both options from one value, so exactly one is selected.
  void sync(bool white) {
    dark_->setSelected(!white);
    white_->setSelected(white);
  }
  ThemeOption* dark_;
  ThemeOption* white_;
};

}  // namespace

QWidget* makeAppearanceCard(KestroveTheme& theme, QWidget* parent) {
  return new AppearanceCard(theme, parent);
}

}  // namespace KestroveViews
