#pragma once
// The app's two looks, dark and white. The choice lives under "theme" in the user defaults
// ("white" or "dark"; anything but exactly "white" is dark) and is applied to the whole
// application: the application palette and the design kit's look, so every open window, the
// popover and the approval window repaint in it at once. Qt has no colour-scheme setter, so
// the app keeps its own light and dark palettes.

#include <QObject>
#include <memory>

#include "KestroveProtocol/Env.hpp"

class QWidget;

namespace KestroveBar {
class UserDefaults;
}

namespace KestroveViews {

class KestroveTheme final : public QObject {
  Q_OBJECT

 public:
  // Reads the choice from the user defaults of `env`; writes nothing.
  explicit KestroveTheme(const KestroveProtocol::Env& env, QObject* parent = nullptr);
  ~KestroveTheme() override;

  // The app's one instance, made on first use from the process environment.
  static KestroveTheme& shared();

  bool white() const { return white_; }
  // Publishes the choice, stores it and applies it; applied again even when unchanged.
  void setWhite(bool white);
  // Applies the current choice to the running application.
  void apply() const;
  // Sets the application's palette and the kit's look to light (`white`) or dark.
  static void applyLook(bool white);

 signals:
  void changed();

 private:
  std::unique_ptr<KestroveBar::UserDefaults> defaults_;
  bool white_ = false;
};

// The "APPEARANCE" card: two options, Dark and White, over a theme object.
QWidget* makeAppearanceCard(KestroveTheme& theme, QWidget* parent = nullptr);

}  // namespace KestroveViews
