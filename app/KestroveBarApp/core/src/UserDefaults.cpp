/*
 * Keeps the app's preferences in an INI file under the home folder, through QSettings. Reads are
 * strict: a value of another kind counts as not set. Lists of strings are stored as JSON inside a
 * text value, so they pass through the same text calls. Each setter syncs at once, so a change
 * does not wait for the object to go.
 */
#include "KestroveBar/UserDefaults.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveBar {

namespace {
QString key(std::string_view k) {
  return QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size()));
}
}  // namespace

std::string UserDefaults::path(const KestroveProtocol::Env& env) {
  return env.home() + "/Library/Preferences/com.tessiva.kestrove.ini";
}

UserDefaults::UserDefaults(const KestroveProtocol::Env& env) : UserDefaults(path(env)) {}

UserDefaults::UserDefaults(const std::string& filePath)
    : settings_(
          std::make_unique<QSettings>(QString::fromStdString(filePath), QSettings::IniFormat)) {}

std::string UserDefaults::suitePath(const KestroveProtocol::Env& env) {
  // The suite name becomes a file name: `demo` gives `demo.ini` beside the standard file, while
  // `a/b` falls back to the standard file.
  auto suite = env.value("KESTROVE_DEFAULTS_SUITE");
  // A name that would leave the preferences folder (or is none at all) cannot be opened.
  if (!suite || *suite == "." || *suite == ".." || suite->find('/') != std::string::npos ||
      suite->find('\0') != std::string::npos) {
    return path(env);
  }
  return env.home() + "/Library/Preferences/" + *suite + ".ini";
}

std::optional<bool> UserDefaults::boolean(std::string_view k) const {
  QVariant v = settings_->value(key(k));
  if (!v.isValid()) return std::nullopt;
  // A value set in this process can still be a real boolean, while one read from the file arrives
  // as text, so both forms are accepted. Other words, such as `yes` or `1`, give nothing.
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // The file keeps booleans as the words true and false.
  QString s = v.toString();
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::text(std::string_view k) const {
  QVariant v = settings_->value(key(k));
  // QSettings reads an unquoted INI value with commas as a list of strings, which is not taken for
  // text here.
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

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view k) const {
  auto stored = text(k);
  if (!stored) return std::nullopt;
  auto doc = KestroveProtocol::ProtocolJSON::parse(*stored);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *doc) {
    // One item that is no string refuses the whole list: `["a", 1]` gives nothing rather than only
    // `a`.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

void UserDefaults::setStringArray(std::string_view k, const std::vector<std::string>& values) {
  KestroveProtocol::Json array = KestroveProtocol::Json::array();
  for (const auto& v : values) array.push_back(v);
  // Ids come from the audit log: text that is not UTF-8 cannot be kept and is left out.
  auto encoded = KestroveProtocol::ProtocolJSON::encode(array);
  // One bad text makes the whole array fail to encode, so each is then tried alone: of `a`, a
  // broken text and `b`, the list keeps `a` and `b` in their order.
  if (!encoded) {
    KestroveProtocol::Json kept = KestroveProtocol::Json::array();
    for (const auto& v : values) {
      if (KestroveProtocol::ProtocolJSON::encode(KestroveProtocol::Json(v))) kept.push_back(v);
    }
    encoded = KestroveProtocol::ProtocolJSON::encode(kept);
  }
  // If even that fails, the value stored before stays.
  if (encoded) setText(k, *encoded);
}

}  // namespace KestroveBar
