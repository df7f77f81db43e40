/*
 * Loads, reads and writes two online switches kept as a JSON object under the home directory. load
 * does not report failures: an unreadable file or a refused document gives a default-constructed
 * value.
 */
#include "KestroveProtocol/OnlineSettings.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveProtocol {

std::string OnlineSettings::fileURL(const Env& env) {
  return env.home() + "/.config/tessiva/kestrove/online.json";
}

OnlineSettings OnlineSettings::load(const std::string& path) {
  auto bytes = kestrove_core::paths::read_regular_file(path);
  if (!bytes) return {};
  return ProtocolJSON::decode<OnlineSettings>(*bytes).value_or(OnlineSettings{});
}

Read<OnlineSettings> OnlineSettings::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "OnlineSettings"); !ok) return tl::unexpected(ok.error());
  auto update = readOptional(value, "update_check", readBool);
  if (!update) return tl::unexpected(update.error());
  auto remote = readOptional(value, "remote_config", readBool);
  if (!remote) return tl::unexpected(remote.error());
  // A missing key counts as on, so an empty object gives true for both, while an error in either
  // key refuses the whole object.
  return OnlineSettings{update->value_or(true), remote->value_or(true)};
}

Json OnlineSettings::toJson() const {
  Json j = Json::object();
  j["update_check"] = updateCheck;
  j["remote_config"] = remoteConfig;
  return j;
}

}  // namespace KestroveProtocol
