#include "KestroveBar/UserDefaults.hpp"

namespace KestroveBar {

namespace {
QString key(std::string_view k) {
  return QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size()));
}
}  // namespace

std::string UserDefaults::path(const KestroveProtocol::Env& env) {
  return env.home() + "/Library/Preferences/com.tessiva.kestrove.ini";
}

UserDefaults::UserDefaults(const KestroveProtocol::Env& env)
    : settings_(
          std::make_unique<QSettings>(QString::fromStdString(path(env)), QSettings::IniFormat)) {}

std::optional<bool> UserDefaults::boolean(std::string_view k) const {
  QVariant v = settings_->value(key(k));
  if (!v.isValid()) return std::nullopt;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // The file keeps booleans as the words true and false.
  QString s = v.toString();
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::text(std::string_view k) const {
  QVariant v = settings_->value(key(k));
  if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString().toStdString();
}

void UserDefaults::setBoolean(std::string_view k, bool value) {
  settings_->setValue(key(k), value);
  settings_->sync();
}

void UserDefaults::setText(std::string_view k, const std::string& value) {
  settings_->setValue(key(k), QString::fromStdString(value));
  settings_->sync();
}

}  // namespace KestroveBar
