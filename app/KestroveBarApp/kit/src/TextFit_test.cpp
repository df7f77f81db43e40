#include "KestroveKit/TextFit.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

namespace KestroveKit {
namespace {

QLabel* labelIn(QWidget* holder, const QString& text, QRect geometry, bool wrap = false) {
  auto* label = new QLabel(text, holder);
  label->setWordWrap(wrap);
  label->setGeometry(geometry);
  return label;
}

TEST(TextFit, ReportsTextShownInPart) {
  const QString sentence = "A sentence long enough to need several lines at this narrow width";
  struct Case {
    const char* name;
    QString text;
    QRect geometry;
    bool wrap;
    bool cut;
  } cases[] = {
      {"roomy single line", "Allow", QRect(0, 0, 200, 40), false, false},
      {"too narrow", sentence, QRect(0, 0, 60, 40), false, true},
      {"half a line tall", "Allow", QRect(0, 0, 200, 5), false, true},
      {"elided on purpose", QString("A senten") + QChar(0x2026), QRect(0, 0, 60, 40), false, false},
      {"wrapped with room", sentence, QRect(0, 0, 120, 250), true, false},
      {"wrapped, one line short", sentence, QRect(0, 0, 120, 20), true, true},
      {"out of its holder", "Allow", QRect(250, 0, 100, 40), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget holder;
    holder.resize(300, 300);
    labelIn(&holder, c.text, c.geometry, c.wrap);
    EXPECT_EQ(cutTexts(&holder).size(), c.cut ? 1u : 0u);
  }
}

// A button that fits its own title reports what it draws; any other button is cut once it is
// narrower than it asks to be.
class FittingButton : public QPushButton, public DrawnTitle {
 public:
  FittingButton(std::optional<QString> cut, QWidget* parent)
      : QPushButton("Send a test message", parent), cut_(std::move(cut)) {}
  std::optional<QString> titleCut() const override { return cut_; }

 private:
  std::optional<QString> cut_;
};

TEST(TextFit, ButtonsNarrowerThanTheirTitleOrDrawingItCutAreCut) {
  QWidget holder;
  holder.resize(400, 100);
  auto* plain = new QPushButton("Send a test message", &holder);
  plain->setGeometry(QRect(QPoint(0, 0), plain->sizeHint()));
  EXPECT_TRUE(cutTexts(&holder).empty());
  plain->resize(plain->sizeHint().width() - 8, plain->sizeHint().height());
  ASSERT_EQ(cutTexts(&holder).size(), 1u);
  EXPECT_EQ(cutTexts(&holder)[0].text, "Send a test message");
  delete plain;

  // Wide enough by its size hint, yet drawing a shortened title: the button's word counts.
  auto* drawn = new FittingButton(QString("drawn as \"Send a test messa…\""), &holder);
  drawn->setGeometry(QRect(0, 0, 400, 40));
  ASSERT_EQ(cutTexts(&holder).size(), 1u);
  EXPECT_TRUE(cutTexts(&holder)[0].reason.startsWith("drawn as"));
  delete drawn;
  (new FittingButton(std::nullopt, &holder))->setGeometry(QRect(0, 0, 10, 40));
  EXPECT_TRUE(cutTexts(&holder).empty());
}

TEST(TextFit, SkipsHiddenTextAndWhatAScrollAreaHides) {
  QWidget holder;
  holder.resize(300, 300);
  labelIn(&holder, "A sentence far too long for sixty points", QRect(0, 0, 60, 40))->hide();
  auto* area = new QScrollArea(&holder);
  area->setGeometry(0, 0, 300, 100);
  auto* document = new QWidget;
  document->resize(280, 1000);
  labelIn(document, "Far below the fold", QRect(0, 900, 200, 40));
  // Scrolled out of the area, this one lies where the text below the area is drawn: it is not
  // drawn there, so the two do not overlap.
  labelIn(document, "Just below the fold", QRect(0, 110, 200, 40));
  area->setWidget(document);
  labelIn(&holder, "Under the area", QRect(0, 120, 200, 40));
  EXPECT_TRUE(cutTexts(&holder).empty());
}

TEST(TextFit, TextsDrawnOverOneAnotherAreCut) {
  struct Case {
    const char* name;
    QRect second;
    bool cut;
  } cases[] = {
      {"side by side", QRect(100, 0, 100, 20), false},
      {"touching edges", QRect(0, 20, 100, 20), false},
      {"half a line over", QRect(0, 10, 100, 20), true},
      {"one beside, one pixel in", QRect(99, 0, 100, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget holder;
    holder.resize(300, 100);
    labelIn(&holder, "Codex", QRect(0, 0, 100, 20));
    labelIn(&holder, "Often tries", c.second);
    const auto cuts = cutTexts(&holder);
    ASSERT_EQ(cuts.size(), c.cut ? 1u : 0u);
    if (c.cut) {
      EXPECT_TRUE(cuts[0].reason.startsWith("overlaps \"Codex\""));
    }
  }
  // A label inside a button with a title of its own sits on the button, not over it.
  QWidget holder;
  holder.resize(300, 100);
  auto* button = new QPushButton("Allow", &holder);
  button->setGeometry(QRect(QPoint(0, 0), button->sizeHint() + QSize(40, 10)));
  labelIn(button, "Once", QRect(2, 2, 60, 20));
  EXPECT_TRUE(cutTexts(&holder).empty());
}

}  // namespace
}  // namespace KestroveKit
