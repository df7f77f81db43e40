#pragma once
// Small helpers the surfaces share: text conversion, symbols the kit has no drawing for, a
// hairline, and emptying a layout whose widgets may still be running the press that asked
// for the rebuild.

#include <QWidget>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

class QLayout;

namespace KestroveViews::surfaces {

using KestroveKit::qs;

// A symbol by its catalogue name as a pixmap `points` square, from the building blocks' one
// painter; nothing for unknown names.
QPixmap surfaceSymbol(std::string_view name, const QColor& tint, int points, double dpr);

// Removes every item from `layout`; widgets are hidden and deleted once control is back in the
// event loop, so a button may rebuild the view it sits in.
void clearLayout(QLayout* layout);

// Shows at once the children just added to an already shown `parent` (the layout would show
// them only on a later turn of the event loop, after a capture or a grab may have run).
void showAdded(QWidget* parent);

}  // namespace KestroveViews::surfaces
