#pragma once
// The app's user defaults: one settings file under the home folder, so that tests and a
// changed HOME see their own.

#include <QSettings>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

class UserDefaults final : public KestroveProtocol::SettingsStore {
 public:
  // ~/Library/Preferences/com.tessiva.kestrove.ini
  explicit UserDefaults(const KestroveProtocol::Env& env);
  // The settings file at `filePath`.
  explicit UserDefaults(const std::string& filePath);
  static std::string path(const KestroveProtocol::Env& env);
  // The home feed's store: the suite named by KESTROVE_DEFAULTS_SUITE, a file of that name
  // beside the standard one, when the name is usable as a file name (not ".", "..", and without
  // "/" or NUL); otherwise the standard file.
  static std::string suitePath(const KestroveProtocol::Env& env);

  // A stored boolean; none when the key is absent or holds something else.
  std::optional<bool> boolean(std::string_view key) const override;
  std::optional<std::string> text(std::string_view key) const;
  void setBoolean(std::string_view key, bool value);
  void setText(std::string_view key, const std::string& value);
  // A list of texts, kept as a JSON array in one value (the file format cannot tell a list of
  // one from a single text); none when the key is absent or holds anything but such an array.
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  void setStringArray(std::string_view key, const std::vector<std::string>& values);

  // The theme's light look: true exactly when "theme" holds "white".
  bool whiteTheme() const { return text("theme") == "white"; }

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace KestroveBar
