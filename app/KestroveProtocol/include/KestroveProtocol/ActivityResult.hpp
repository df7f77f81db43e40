#pragma once
// The answer of `activity <action> <target> --json`, and the one sentence the app shows for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct ActivityResult {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> trashed;
  std::optional<std::vector<std::string>> restored;
  std::optional<std::vector<std::string>> removed;
  std::optional<std::string> note;

  // Reads the last non-empty line of the output (earlier progress lines are ignored).
  static std::optional<ActivityResult> parse(std::string_view output);
  // The error text of a failure, else "Put back N files." / "Moved a, b and N more to the
  // Trash." / the note, joined by spaces; "Done." when there is nothing to say.
  std::string message() const;

  static Read<ActivityResult> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const ActivityResult&) const = default;
};

}  // namespace KestroveProtocol
