/*
 * Implements the shared building blocks of the expert pages: frames, labels, inputs, buttons,
 * chips and cards. The functions return raw pointers to widgets owned by the Qt parent they are
 * given, so callers do not delete them. Input widgets report what the person does through
 * callbacks, while setField() and setChecked() change them from code without calling back, which
 * is what keeps a store-to-page refresh from looping. A holder() is meant to be emptied with
 * clearLayout() and filled again.
 */
#include "ExpertKit.hpp"

#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveKit/Scroll.hpp"

namespace KestroveViews::expert {

QWidget* holder(QWidget* page, QVBoxLayout* column) {
  auto* widget = new QWidget(page);
  new QVBoxLayout(widget);
  widget->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(widget);
  return widget;
}

KestroveKit::GoldButton* formButton(const QString& title, const std::string& symbol,
                                    KestroveKit::Action action, QWidget* parent) {
  KestroveKit::GoldButtonSpec spec;
  spec.title = title;
  spec.systemName = symbol;
  spec.prominent = true;
  spec.expand = true;
  return new KestroveKit::GoldButton(spec, std::move(action), parent);
}

// Installs the layout on view, so view must not have one yet. The column comes from the chrome and
// the page is the widget inside its scroll area; blocks need that page as parent to scroll with
// it.
PageFrame pageFrame(QWidget* view, const QString& title, const std::string& symbol) {
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* chrome = new KestroveKit::ScreenChrome(title, symbol, view);
  outer->addWidget(chrome);
  return {chrome->contentLayout(), chrome->scroll()->widget()};
}

KestroveKit::KitLabel* label(const QString& text, KestroveKit::TextStyle style,
                             QFont::Weight weight, const KestroveKit::Themed& colour,
                             QWidget* parent, double opacity) {
  auto* l = new KestroveKit::KitLabel(text, KestroveKit::styleFont(style, weight), colour, opacity,
                                      parent);
  l->setWordWrap(true);
  return l;
}

QLineEdit* field(const QString& placeholder, std::function<void(const std::string&)> edited,
                 QWidget* parent) {
  auto* line = new QLineEdit(parent);
  line->setPlaceholderText(placeholder);
  line->setMaxLength(4096);
  // textEdited fires for typing but not for setText(), so values put in by setField() are not
  // reported as edits. The line is also the connection's context, so the callback goes away with
  // it.
  QObject::connect(line, &QLineEdit::textEdited, line,
                   [edited = std::move(edited)](const QString& text) {
                     if (edited) edited(text.toStdString());
                   });
  return line;
}

void setField(QLineEdit* field, const std::string& value) {
  const QString text = QString::fromStdString(value);
  // setText() moves the cursor to the end and drops the selection and undo history, so an equal
  // text is left alone; the echo of the person's own typing is that case.
  if (field->text() != text) field->setText(text);
}

KestroveKit::Switch* toggle(const QString& accessibleName, std::function<void(bool)> clicked,
                            QWidget* parent) {
  auto* sw = new KestroveKit::Switch(std::move(clicked), parent);
  sw->setAccessibleName(accessibleName);
  return sw;
}

namespace {

class Chip : public QAbstractButton {
 public:
  Chip(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCheckable(true);
    // Exclusive among checkable siblings under the same parent: two independent chip rows need
    // separate parents.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setFont(KestroveKit::styleFont(KestroveKit::TextStyle::callout, QFont::DemiBold));
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // Room for 10 pixels left and right of the text and 5 above and below it.
    return {fm.horizontalAdvance(text()) + 20, fm.height() + 10};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    namespace Pal = KestroveKit::KestrovePalette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half the pen's width, so the 1-wide outline falls on whole pixels and is not cut
    // off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(KestroveKit::colour(isChecked() ? Pal::accent : Pal::cardStroke, this), 1));
    p.setBrush(KestroveKit::colour(isChecked() ? Pal::accent : Pal::cardFill, this));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(KestroveKit::colour(isChecked() ? Pal::onGold : Pal::text, this));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

class Card : public QWidget {
 public:
  Card(QWidget* content, bool goldEdge, QWidget* parent) : QWidget(parent), goldEdge_(goldEdge) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    // Adding to the layout makes the card the parent of content, so a content widget made without
    // a parent is owned from here on.
    layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    namespace Pal = KestroveKit::KestrovePalette;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The fill comes first, as it would otherwise cover the inner half of the edge.
    KestroveKit::fillRounded(p, rect(), 12, KestroveKit::colour(Pal::cardFill, this));
    KestroveKit::strokeRoundedOnEdge(
        p, rect(), 12, KestroveKit::colour(goldEdge_ ? Pal::goldEdge : Pal::cardStroke, this), 1);
  }

 private:
  bool goldEdge_;
};

}  // namespace

QWidget* card(QWidget* content, bool goldEdge, QWidget* parent) {
  return new Card(content, goldEdge, parent);
}

QAbstractButton* chip(const QString& title, bool selected, std::function<void()> pressed,
                      QWidget* parent) {
  auto* c = new Chip(title, parent);
  c->setChecked(selected);
  QObject::connect(c, &QAbstractButton::clicked, c, [pressed = std::move(pressed)] {
    if (pressed) pressed();
  });
  return c;
}

void clearLayout(QLayout* layout) {
  // takeAt() hands over the item, not the widget in it, so both need freeing. The widget is hidden
  // at once but deleted later, because this may run inside a signal sent by that same widget, such
  // as a press that changes the store.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) {
      // A nested layout is its own item.
      clearLayout(inner);
      // Here item and inner are the same object, so the continue is needed: falling through to
      // delete item would free it twice.
      delete inner;
      continue;
    }
    delete item;
  }
}

}  // namespace KestroveViews::expert
