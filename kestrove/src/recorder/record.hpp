#pragma once
// The flight-recorder record: one app changed a set of files ("changed") or ran something
// ("ran"). The recorder log and the tracker's activity log hold one record per line, in the
// compact JSON form written and read here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove::recorder {

// One touched path: `change` is "added", "modified" or "deleted" (any text is read back).
struct Touched {
  std::string path;
  std::string change;
  bool operator==(const Touched&) const = default;
};

// Fields in the order their keys are written.
struct Observed {
  std::int64_t unix = 0;
  std::string app;
  std::string kind;  // "changed" or "ran" (any text is read back)
  std::string summary;
  std::optional<std::string> folder;
  std::optional<std::string> undo_id;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  bool uncertain = false;
  bool exact = false;
  std::optional<float> probability;
  std::vector<std::string> candidates;
  std::optional<std::string> id;
  std::vector<Touched> items;
  std::optional<std::string> evidence;
  std::optional<std::string> flag;
  bool operator==(const Observed&) const = default;
};

// The record as one compact JSON object without a line end. Absent options, false flags and
// empty lists are left out; the counts are always written; `probability` is the shortest text
// that reads back as the same 32-bit float (null when not finite). A path that is not UTF-8
// fails with "path contains invalid UTF-8 characters", any other such text with "text contains
// invalid UTF-8 characters".
tl::expected<std::string, std::string> to_json_line(const Observed& record);

// One line back into a record: `unix`, `app`, `kind` and `summary` are required, unknown keys
// ignored, a repeated key refused, null read as absent for the optional texts and
// `probability`. The error says why the line is not a record.
tl::expected<Observed, std::string> parse_line(std::string_view line);

}  // namespace kestrove::recorder
