#pragma once
// The app's user defaults: one settings file under the home folder, so that tests and a
// changed HOME see their own.

#include <QSettings>
#include <memory>
#include <optional>
#include <string>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

class UserDefaults final : public KestroveProtocol::SettingsStore {
 public:
  // ~/Library/Preferences/com.tessiva.kestrove.ini
  explicit UserDefaults(const KestroveProtocol::Env& env);
  static std::string path(const KestroveProtocol::Env& env);

  // A stored boolean; none when the key is absent or holds something else.
  std::optional<bool> boolean(std::string_view key) const override;
  std::optional<std::string> text(std::string_view key) const;
  void setBoolean(std::string_view key, bool value);
  void setText(std::string_view key, const std::string& value);

  // The theme's light look: true exactly when "theme" holds "white".
  bool whiteTheme() const { return text("theme") == "white"; }

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace KestroveBar
