#pragma once
// The permissions panel's place, asked for by name through the view registry, and small
// pieces the settings pages share.

#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews::settings {

// The view registered under `name`, or an empty widget that takes no room.
QWidget* place(std::string_view name, KestroveBar::KestroveStore& store, QWidget* parent);

// The product mark at `points`, in the accent colour.
QWidget* productMark(int points, QWidget* parent);

// A confirmation with one destructive button and Cancel, opened with open() so no nested event
// loop runs; `answered` gets true for the destructive button, false for Cancel or a close.
// Object names: `name`, and `name` + "Confirm" / "Cancel" for the buttons.
QMessageBox* confirmation(QWidget* parent, const char* name, const QString& question,
                          const QString& destructive, std::function<void(bool)> answered);

// A spinning progress indicator that turns only while it is shown.
QWidget* spinner(QWidget* parent);

}  // namespace KestroveViews::settings
