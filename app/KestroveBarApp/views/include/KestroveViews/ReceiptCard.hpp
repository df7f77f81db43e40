#pragma once
// The daily receipt: a fixed-width card that serves on screen and as the exported image, the
// page that shows it, and five small blocks of the same family (card, section header, code
// chip, example-data badge, decision pill).

#include <QImage>
#include <QLabel>
#include <QWidget>

#include "KestroveProtocol/Outcome.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// Content padded 16 x 14, full width, on plain glass of radius 12.
class V2Card : public QWidget {
 public:
  explicit V2Card(QWidget* content, QWidget* parent = nullptr);
};

// The text in upper case, caption, semibold, spaced 0.6, muted.
QLabel* makeSectionHeader(const QString& text, QWidget* parent = nullptr);

// Monospaced caption text on a small rounded chip; the text can be selected and copied.
class CodeChip : public QLabel {
 public:
  explicit CodeChip(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// "Example data" in a dashed outline.
class ExampleDataBadge : public QWidget {
 public:
  explicit ExampleDataBadge(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The outcome's short word on a capsule tinted with its colour; never narrower than 62 pt.
class DecisionPill : public QWidget {
 public:
  explicit DecisionPill(KestroveProtocol::Outcome outcome, QWidget* parent = nullptr);
  QString text() const;
  KestroveProtocol::Outcome outcome() const { return outcome_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KestroveProtocol::Outcome outcome_;
};

// The receipt, exactly 420 pt wide; a pure function of its data.
class ReceiptCardView : public QWidget {
 public:
  static constexpr int kWidth = 420;
  explicit ReceiptCardView(const ReceiptData& data, QWidget* parent = nullptr);

  // The texts the card shows, for tests and accessibility.
  QString dateText() const;
  QString agentsText() const;
  QString topCatchText() const;
  bool showsExampleBadge() const;

  // Sizes the card to its fixed width and the height its wrapped texts need there.
  void layOutAtItsWidth();

  // "Claude Code · Cursor", or "-" without names.
  static QString agentsLine(const std::vector<std::string>& agents);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ReceiptData data_;
  QLabel* date_;
  QLabel* agents_;
  QLabel* topCatch_;
  QWidget* badge_ = nullptr;
};

// The card drawn in the app's look at twice its point size (840 pixels wide).
QImage renderReceipt(const ReceiptData& data);

// The page: a way back, the card with a thin border, "Export PNG" and the store's last
// message. Follows the store.
class ReceiptScreen : public QWidget {
 public:
  explicit ReceiptScreen(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  ReceiptCardView* card() const { return card_; }
  QWidget* backLink() const { return back_; }
  QWidget* exportButton() const { return export_; }
  QString messageText() const;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  QWidget* cardHolder_;
  ReceiptCardView* card_ = nullptr;
  ReceiptData shown_;
  QWidget* back_;
  QWidget* export_;
  QLabel* message_;
};

}  // namespace KestroveViews
