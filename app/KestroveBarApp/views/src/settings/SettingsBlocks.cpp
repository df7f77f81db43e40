/*
 * Builds small widgets the settings pages share: a view looked up by name, a spinner, a product
 * mark and a confirmation dialog. The functions hand back raw pointers and pass the caller's
 * parent on, so Qt's parent ownership applies. The spinner and the dialog both work from the
 * running event loop, so neither makes its caller wait.
 */
#include "settings/SettingsBlocks.hpp"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews::settings {

namespace Pal = KestroveKit::KestrovePalette;

QWidget* place(std::string_view name, KestroveBar::KestroveStore& store, QWidget* parent) {
  if (QWidget* view = makeView(name, store, parent)) return view;
  // The empty widget still bears the requested object name, so a lookup by that name finds it and
  // callers need no null check.
  auto* empty = new QWidget(parent);
  empty->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  empty->setFixedSize(0, 0);
  empty->hide();
  return empty;
}

namespace {

class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(28, 28);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees at 80 ms make one turn in 960 ms; the modulo keeps the angle
      // below 360.
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { timer_->start(); }
  void hideEvent(QHideEvent*) override { timer_->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(KestroveKit::colour(Pal::paused, this), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign turns
    // the 270-degree arc clockwise. The inset of 3 leaves room for the pen's width.
    p.drawArc(QRectF(3, 3, width() - 6, height() - 6), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

}  // namespace

QWidget* spinner(QWidget* parent) { return new Spinner(parent); }

QWidget* productMark(int points, QWidget* parent) {
  return new KestroveMark(points, false, Pal::accent, false, parent);
}

}  // namespace KestroveViews::settings

namespace KestroveViews::settings {}  // namespace KestroveViews::settings

namespace KestroveViews::settings {

QMessageBox* confirmation(QWidget* parent, const char* name, const QString& question,
                          const QString& destructive, std::function<void(bool)> answered) {
  namespace UI = KestroveProtocol::UIStrings;
  auto* box = new QMessageBox(parent);
  // The box deletes itself once closed, so a caller that keeps the returned pointer needs a
  // guarded one such as QPointer.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QString::fromLatin1(name));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(question);
  auto* yes = box->addButton(destructive, QMessageBox::DestructiveRole);
  yes->setObjectName(QString::fromLatin1(name) + QStringLiteral("Confirm"));
  auto* cancel = box->addButton(
      QString::fromUtf8(UI::cancel.data(), static_cast<qsizetype>(UI::cancel.size())),
      QMessageBox::RejectRole);
  cancel->setObjectName(QString::fromLatin1(name) + QStringLiteral("Cancel"));
  // Enter and Escape both lead to Cancel, so a stray key does not confirm.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, answered = std::move(answered)] {
    answered(box->clickedButton() == yes);
  });
  box->open();
  return box;
}

}  // namespace KestroveViews::settings
