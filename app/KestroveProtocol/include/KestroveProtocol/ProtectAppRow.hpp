#pragma once
// One AI app of the per-app protection list, as `protect list --json` prints it, with the
// built-in list the app shows when it cannot read the program's, and the matcher that finds
// the row of a running process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct ProtectAppRow {
  std::string id;  // used with `protect set`
  std::string displayName;
  std::vector<std::string> bundleIds;
  std::vector<std::string> cliNames;
  std::vector<std::string>
      scriptMarkers;  // path fragments of the app's script under an interpreter
  bool protect = true;
  std::optional<std::string> teamId;

  static const std::string_view teamIdTodo;

  // The 20 built-in rows, built once. Their ids are the program's, so a protection change sent
  // from this list switches the same app in the program.
  static const std::vector<ProtectAppRow>& catalog();

  // The first catalogue row whose bundle id equals `bundleId`, or one of whose command names
  // equals the last component of `path`, or one of whose script markers occurs in an argument
  // (backslashes read as "/"). Exact and case-sensitive.
  static const ProtectAppRow* match(std::string_view path,
                                    const std::optional<std::string>& bundleId,
                                    const std::vector<std::string>& argv);

  // Strict: every key but `team_id` is required.
  static Read<ProtectAppRow> fromJson(const Json& value);
  // The whole array printed by `protect list --json`; one bad row fails it.
  static Read<std::vector<ProtectAppRow>> decodeList(std::string_view text);
  Json toJson() const;
  bool operator==(const ProtectAppRow&) const = default;
};

}  // namespace KestroveProtocol
