#pragma once
// The page that explains one stopped action in plain words, shown in place of home while the
// store finds the entry the person opened.

#include <QWidget>

#include "KestroveProtocol/AuditLogEntry.hpp"

class QAbstractButton;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// "We stopped Cursor from deleting your files."
QString blockedHeading(const KestroveProtocol::AuditLogEntry& entry);
QString blockedHelperPrompt(const KestroveProtocol::AuditLogEntry& entry);

class SimpleBlocked : public QWidget {
 public:
  SimpleBlocked(KestroveBar::KestroveStore& store, KestroveProtocol::AuditLogEntry entry,
                QWidget* parent = nullptr);
  const KestroveProtocol::AuditLogEntry& entry() const { return entry_; }
  bool why() const { return why_; }
  QAbstractButton* whyButton() const { return whyButton_; }
  QAbstractButton* okButton() const { return ok_; }
  QWidget* whyPanel() const { return whyPanel_; }

 private:
  void setWhy(bool on);
  KestroveBar::KestroveStore& store_;
  KestroveProtocol::AuditLogEntry entry_;
  bool why_ = false;
  QAbstractButton* whyButton_;
  QAbstractButton* ok_;
  QWidget* whyPanel_;
};

}  // namespace KestroveViews
