#pragma once
// The report of one undo (`undo <id>` with its JSON option).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct UndoResult {
  std::vector<std::string> restored;
  std::vector<std::string> removed;
  std::string redoId;  // the undo id that would undo this undo

  // The whole output as one JSON document; any failure gives none.
  static std::optional<UndoResult> parse(std::string_view output);
  static Read<UndoResult> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const UndoResult&) const = default;
};

}  // namespace KestroveProtocol
