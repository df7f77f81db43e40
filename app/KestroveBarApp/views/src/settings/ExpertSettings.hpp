#pragma once
// The expert settings shown on the settings page under "For experts".

#include <QWidget>

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

QWidget* makeSettingsView(KestroveBar::KestroveStore& store, QWidget* parent);

}  // namespace KestroveViews
