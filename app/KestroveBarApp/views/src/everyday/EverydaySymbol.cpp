/*
 * Draws named symbols from SVG text in any colour, and wraps them in a small fixed-size widget. A
 * name is looked up in the kit first, then in the drawings held here, and last in the building
 * blocks; the draw function and the existence check both rely on the same local table. The table
 * is built once with a placeholder colour, and each draw puts the real colour into a copy of the
 * text before rendering it.
 */
#include "everyday/EverydaySymbol.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <map>

#include "blocks/BlockSymbols.hpp"

namespace KestroveViews::everyday {

namespace {

// Outline shared by the shield symbols. It runs from x 4.6 to 19.4, even about the centre at 12,
// so a 1.8-wide stroke stays inside the 24-unit view box.
constexpr const char* kShield =
    "M12 2.6 L19.4 5.4 V11 C19.4 15.9 16.3 19.5 12 21.2 C7.7 19.5 4.6 15.9 4.6 11 V5.4 Z";

// 24 x 24 drawings; "#000" stands for the colour they are drawn in.
const std::string* drawing(std::string_view name) {
  // Built on the first lookup and never changed afterwards, so the pointers handed out stay valid.
  // The keys are views of string literals, which live as long as the program.
  static const std::map<std::string_view, std::string> drawings = [] {
    const std::string open =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)";
    const std::string line =
        R"(fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" )"
        R"(stroke-linejoin="round")";
    const std::string shield = std::string("<path d=\"") + kShield + "\" " + line + "/>";
    std::map<std::string_view, std::string> d;
    d["hand.raised.fill"] =
        open +
        R"(<rect x="6.4" y="5" width="2.7" height="10" rx="1.35"/>)"
        R"(<rect x="9.5" y="2.4" width="2.7" height="12" rx="1.35"/>)"
        R"(<rect x="12.6" y="3.4" width="2.7" height="11" rx="1.35"/>)"
        R"(<rect x="15.7" y="6" width="2.7" height="9" rx="1.35"/>)"
        R"(<path d="M6.4 12 H18.4 V15.6 C18.4 19.6 15.7 22 12.4 22 C9.7 22 7.8 20.9 6.6 18.7 )"
        R"(L3.3 12.7 C2.8 11.8 3.2 10.9 4 10.6 C4.7 10.4 5.3 10.8 5.7 11.4 L6.4 12.6 Z"/></svg>)";
    d["trash"] = open +
                 R"(<path d="M4 6 H20 M9.5 6 V3.6 H14.5 V6 M6.3 6 L7.2 20.2 )"
                 R"(C7.3 21.2 7.9 21.6 8.7 21.6 H15.3 C16.1 21.6 16.7 21.2 16.8 20.2 )"
                 R"(L17.7 6 M10 10 V17.5 M14 10 V17.5" )" +
                 line + "/></svg>";
    // The even-odd rule turns the tick into a hole in the disc, so whatever lies behind the symbol
    // shows through it.
    d["checkmark.circle.fill"] =
        open + R"(<path fill-rule="evenodd" d="M2 12 A10 10 0 1 0 22 12 A10 10 0 1 0 2 12 Z )"
               R"(M6.9 12.6 L10.4 16.1 L17.2 8.6 L15.8 7.3 L10.4 13.3 L8.3 11.2 Z"/></svg>)";
    d["shield"] = open + shield + "</svg>";
    d["checkmark.shield"] =
        open + shield + R"(<path d="M8.6 11.6 L11.1 14.1 L15.6 9" )" + line + "/></svg>";
    d["exclamationmark.shield"] = open + shield + R"(<path d="M12 7.4 V12.6" )" + line +
                                  R"(/><circle cx="12" cy="15.8" r="1.2"/></svg>)";
    d["shield.slash"] = open + shield + R"(<path d="M3.5 3.5 L20.5 20.5" )" + line + "/></svg>";
    d["pause.circle"] = open + R"(<circle cx="12" cy="12" r="9.6" )" + line +
                        R"(/><path d="M9.6 8.4 V15.6 M14.4 8.4 V15.6" )" + line + "/></svg>";
    d["power"] =
        open + R"(<path d="M12 3 V11.5 M7.2 6.4 A7.6 7.6 0 1 0 16.8 6.4" )" + line + "/></svg>";
    d["chart.bar"] = open + R"(<rect x="4" y="12" width="4" height="8" rx="1"/>)"
                            R"(<rect x="10" y="7" width="4" height="13" rx="1"/>)"
                            R"(<rect x="16" y="3.5" width="4" height="16.5" rx="1"/></svg>)";
    d["wrench.and.screwdriver"] =
        open +
        R"(<path d="M14.8 3.4 A4.6 4.6 0 0 0 10.6 9.6 L3.6 16.6 A2 2 0 0 0 6.4 19.4 L13.4 12.4 )"
        R"(A4.6 4.6 0 0 0 19.6 8.2 L16.8 11 L13.8 10.2 L13 7.2 Z" )" +
        line + R"(/><path d="M13.6 14.6 L19.4 20.4 M18.2 3.4 L20.6 5.8 L18.8 7.6 L16.4 5.2 Z" )" +
        line + "/></svg>";
    // One group carries the colour for every filled shape.
    for (auto& entry : d) {
      // Relies on each entry starting with exactly `open` and ending in the 6 characters of
      // "</svg>"; a drawing added in another form would be cut in the wrong place. Stroked shapes
      // state fill="none" themselves, which wins over the group's fill, so they stay outlines.
      entry.second.insert(open.size(), "<g fill=\"#000\">");
      entry.second.replace(entry.second.size() - 6, 6, "</g></svg>");
    }
    return d;
  }();
  auto it = drawings.find(name);
  return it == drawings.end() ? nullptr : &it->second;
}

}  // namespace

// Must agree with the sources drawEverydaySymbol can use; a new source there belongs here too.
bool hasEverydaySymbol(std::string_view name) {
  return blocks::canDrawSymbol(name) || drawing(name) != nullptr;
}

void drawEverydaySymbol(QPainter& p, std::string_view name, const QRectF& box,
                        const QColor& colour) {
  // A name the kit knows never reaches the local table. A name in neither place goes on to the
  // building blocks as well.
  const std::string* svg = KestroveKit::hasSymbol(name) ? nullptr : drawing(name);
  if (!svg) {
    // The kit's drawings, then the building blocks' own.
    blocks::drawSymbol(p, name, box, colour);
    return;
  }
  QString text = QString::fromStdString(*svg);
  // Changes a copy, so the shared table keeps its placeholder. HexRgb gives "#rrggbb" without
  // alpha; the opacity set below carries that part.
  text.replace(QStringLiteral("#000"), colour.name(QColor::HexRgb));
  QSvgRenderer renderer(text.toUtf8());
  if (!renderer.isValid()) return;
  // The largest square that fits, centred: in a box 40 wide and 24 high at the origin the side is
  // 24 and the drawing starts at x = 20 - 12 = 8.
  const double side = std::min(box.width(), box.height());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Multiplied, not replaced, so a fade already set on the painter is kept: 0.5 on the painter and
  // 0.5 in the colour draw at 0.25. save and restore keep this from leaking into the caller's
  // later drawing.
  p.setOpacity(p.opacity() * colour.alphaF());
  renderer.render(&p, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side));
  p.restore();
}

EverydaySymbolView::EverydaySymbolView(std::string name, const KestroveKit::Themed& colour,
                                       int points, QWidget* parent, int box)
    : QWidget(parent),
      name_(std::move(name)),
      colour_(colour),
      points_(points),
      box_(std::max(box, points)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize EverydaySymbolView::sizeHint() const { return {box_, box_}; }

void EverydaySymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Centres the symbol in the box: 20 points in a 32-point widget leave a margin of (32 - 20) / 2
  // = 6 on each side. The colour is resolved at each paint rather than stored resolved.
  QRectF box((width() - points_) / 2.0, (height() - points_) / 2.0, points_, points_);
  drawEverydaySymbol(p, name_, box, KestroveKit::colour(colour_, this));
}

}  // namespace KestroveViews::everyday
