/*
 * Reads two JSON files of the state directory: the agents found but not known, and what the
 * recorder was denied or may copy. A file that is absent or malformed gives an empty result, never
 * an error, so callers can ask at any time. `UndoAccess` also marks whether its file was read,
 * since empty lists alone would not tell.
 */
#include "KestroveBar/UndoAccess.hpp"

#include <filesystem>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

std::vector<UnknownAgent> UnknownAgent::parse(std::string_view text) {
  auto doc = P::ProtocolJSON::parse(text);
  if (!doc || !doc->is_object()) return {};
  auto list = P::readRequired(*doc, "unknown", [](const P::Json& v) {
    return P::readList(v, [](const P::Json& e) -> P::Read<UnknownAgent> {
      if (auto ok = P::requireObject(e, "UnknownAgent"); !ok) return tl::unexpected(ok.error());
      auto name = P::readRequired(e, "name", P::readString);
      auto id = P::readRequired(e, "id", P::readString);
      auto kind = P::readRequired(e, "kind", P::readString);
      // The error names `name` whichever field failed; `parse` drops it below, so it reaches no
      // caller.
      if (!name || !id || !kind) return tl::unexpected(P::DecodingError::keyNotFound("name"));
      return UnknownAgent{*name, *id, *kind};
    });
  });
  if (!list) return {};
  return *list;
}

std::vector<UnknownAgent> UnknownAgent::load(const std::string& stateDirectory) {
  auto text = kestrove_core::paths::read_regular_file(stateDirectory + "/installed-agents.json");
  if (!text) return {};
  return parse(*text);
}

namespace UndoAccess {

namespace {
std::vector<std::string> textsOrEmpty(const P::Json& object, std::string_view key) {
  // A key that is absent and a value that is no list of texts both count as empty, so one bad key
  // does not spoil the other.
  const P::Json* v = P::member(object, key);
  if (!v) return {};
  auto list = P::readStringList(*v);
  return list ? *list : std::vector<std::string>{};
}

Access readFile(const std::string& stateDirectory) {
  auto text = kestrove_core::paths::read_regular_file(stateDirectory + "/recorder-access.json");
  if (!text) return {};
  return parse(*text);
}
}  // namespace

Access parse(std::string_view text) {
  auto doc = P::ProtocolJSON::parse(text);
  if (!doc || !doc->is_object()) return {};
  // An object with neither key, such as `{}`, still counts as read, with both lists empty.
  return {textsOrEmpty(*doc, "denied"), textsOrEmpty(*doc, "app_folders"), true};
}

bool copiesOn(const std::string& stateDirectory) {
  return !readFile(stateDirectory).appFolders.empty();
}

bool needsSwitch(const std::string& stateDirectory, const std::string& systemRoot) {
  auto access = readFile(stateDirectory);
  if (!access.read) return false;
  std::error_code ec;
  // All three must hold: the daemon is on disk, something was denied, and no app folder is listed.
  // With the error code, a failed look at the disk counts as absent instead of throwing.
  return std::filesystem::exists(systemRoot + kTrackerDaemon, ec) && !access.denied.empty() &&
         access.appFolders.empty();
}

}  // namespace UndoAccess
}  // namespace KestroveBar
