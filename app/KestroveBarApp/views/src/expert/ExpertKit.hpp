#pragma once
// Small pieces the expert pages share: text conversion, labels, fields bound to store texts,
// chip rows and a switch.

#include <QHBoxLayout>
#include <QLineEdit>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Palette.hpp"

namespace KestroveViews::expert {

using KestroveKit::qs;

// An expert page's frame, filling `view`: the kit's screen chrome with the page's title and
// symbol, the column its blocks go in and the scrolled page they belong to.
struct PageFrame {
  QVBoxLayout* column;
  QWidget* page;
};
PageFrame pageFrame(QWidget* view, const QString& title, const std::string& symbol);

// A holder the page refills as the store changes: a zero-margin column added to `column`.
QWidget* holder(QWidget* page, QVBoxLayout* column);

// The main button of an expert form: prominent, as wide as it may grow, with its symbol.
KestroveKit::GoldButton* formButton(const QString& title, const std::string& symbol,
                                    KestroveKit::Action action, QWidget* parent);

// A label in a text style, plain text, wrapping.
KestroveKit::KitLabel* label(const QString& text, KestroveKit::TextStyle style,
                             QFont::Weight weight, const KestroveKit::Themed& colour,
                             QWidget* parent, double opacity = 1.0);

// A single-line field that reports each edit; `set` puts the store's value back without
// moving the cursor while the person types.
QLineEdit* field(const QString& placeholder, std::function<void(const std::string&)> edited,
                 QWidget* parent);
void setField(QLineEdit* field, const std::string& value);

// The kit's switch, named for assistive tools, whose presses report the new value.
KestroveKit::Switch* toggle(const QString& accessibleName, std::function<void(bool)> clicked,
                            QWidget* parent);

// A selectable chip that draws its checked state (exclusive within its parent).
QAbstractButton* chip(const QString& title, bool selected, std::function<void()> pressed,
                      QWidget* parent);

// The kit's card look (card fill, 1-pt card-stroke edge, radius 12, 12 pt inside) with the
// content stretched to the card's width, so wrapped texts get the whole width.
QWidget* card(QWidget* content, bool goldEdge, QWidget* parent);

// Removes and deletes everything in `layout`.
void clearLayout(QLayout* layout);

}  // namespace KestroveViews::expert
