/*
 * Converts an undo's result between JSON and a value holding what was restored, what was removed
 * and the id for a redo, with the same three keys in both directions.
 */
#include "KestroveProtocol/UndoResult.hpp"

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

// The decode error is dropped here, so callers learn only that it failed; fromJson() passes on the
// error of the first field it cannot read.
std::optional<UndoResult> UndoResult::parse(std::string_view output) {
  auto r = ProtocolJSON::decode<UndoResult>(output);
  if (!r) return std::nullopt;
  return std::move(*r);
}

Read<UndoResult> UndoResult::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "UndoResult"); !ok) return tl::unexpected(ok.error());
  auto restored = readRequired(value, "restored", readStringList);
  if (!restored) return tl::unexpected(restored.error());
  auto removed = readRequired(value, "removed", readStringList);
  if (!removed) return tl::unexpected(removed.error());
  auto redo = readRequired(value, "redo_id", readString);
  if (!redo) return tl::unexpected(redo.error());
  return UndoResult{std::move(*restored), std::move(*removed), std::move(*redo)};
}

Json UndoResult::toJson() const {
  Json j = Json::object();
  j["restored"] = restored;
  j["removed"] = removed;
  j["redo_id"] = redoId;
  return j;
}

}  // namespace KestroveProtocol
