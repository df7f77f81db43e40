#include "everyday/EverydayBlocks.hpp"

#include <QVBoxLayout>

#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "everyday/EverydaySymbol.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews::everyday {

namespace P = KestroveKit::KestrovePalette;
namespace S = KestroveProtocol::UIStrings;

QWidget* makeMark(int points, QWidget* parent) {
  return new EverydaySymbolView("checkmark.shield", P::accent, points, parent);
}

QAbstractButton* makeBigButton(const QString& title, const std::string& symbolName, BigStyle style,
                               std::function<void()> action, QWidget* parent) {
  KestroveKit::GoldButtonSpec spec;
  spec.title = title;
  spec.systemName = symbolName;
  spec.prominent = style == BigStyle::gold;
  spec.destructive = style == BigStyle::destructive || style == BigStyle::stop;
  spec.expand = true;
  return new KestroveKit::GoldButton(spec, std::move(action), parent);
}

QWidget* makeWeekPicture(QWidget* parent) {
  auto* box = new KestroveKit::Glass(14, false, parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(new EverydaySymbolView("chart.bar", P::accent, 40, box), 0, Qt::AlignHCenter);
  column->addWidget(
      new KestroveKit::KitLabel(qtext(S::v4WeekTitle),
                                KestroveKit::styleFont(KestroveKit::TextStyle::headline), P::text,
                                1.0, box),
      0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

}  // namespace KestroveViews::everyday
