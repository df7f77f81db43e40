#include "KestroveBar/LocalHelper.hpp"

namespace KestroveBar {

LocalHelper::LocalHelper(const KestroveProtocol::SettingsStore* settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

bool LocalHelper::modelAvailable() const {
  if (settings_ && !KestroveProtocol::SimpleFlags::localHelper(*settings_)) return false;
  return false;  // no on-device language model exists on this platform
}

void LocalHelper::explain(const std::string& /*prompt*/, const std::string& fallback) {
  // The fallback path: at once, `busy` untouched.
  bool moved = answer_ != fallback || source_ != "built-in";
  answer_ = fallback;
  source_ = "built-in";
  if (moved) emit changed();
}

}  // namespace KestroveBar
