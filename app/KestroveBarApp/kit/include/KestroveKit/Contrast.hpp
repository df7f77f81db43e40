#pragma once
// How well words and controls stand out from what they are drawn on, and the colours picked
// for it: a gold dark enough for small type in the light look, the ink for words on the alert
// red, and the edge that alone shows an off switch.

#include <QColor>

#include "KestroveKit/Palette.hpp"

namespace KestroveKit {

namespace KestrovePalette {
// Gold for words and small marks: the accent itself in the dark look; in the light look a darker
// gold, since the accent on white is too faint to read in small type.
extern const Themed accentText;
// Words on a fill of the alert red.
extern const Themed onAlert;
// What shows an off switch: its track, strong enough to be seen against a card.
extern const Themed controlEdge;
}  // namespace KestrovePalette

// How far apart two colours read, from 1 (the same) to 21 (black on white): the ratio of their
// relative luminances, each plus 0.05. Alpha is ignored; composite first.
double contrastRatio(const QColor& a, const QColor& b);
// `over` painted on the opaque `under`, by its alpha.
QColor composite(const QColor& over, const QColor& under);

}  // namespace KestroveKit
