#pragma once
// What an activity card says, worked out from the event alone so it can be checked without a
// window: the tag line, the reason, the details box and which action pills the card offers with the
// command each one runs.

#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/RecorderRow.hpp"

namespace KestroveViews::TimelineText {

using KestroveProtocol::RecorderEvent;
using KestroveProtocol::RecorderRow;

// "Stopped", "Asked", "Allowed", "Ran", "Created", "Deleted" or "Changed".
std::string verb(const RecorderEvent& event);
// The verb and the app name joined by " · ", upper-cased.
std::string tag(const RecorderRow& row);

// Suspicious, a refused action, or something the person asked to be told about.
bool highlighted(const RecorderEvent& event);

// `plain_why`; else, for an event without its own sentence, the suspicious text.
std::optional<std::string> reason(const RecorderEvent& event);

// " (72% sure)" style figure: the probability as a whole percentage, halves away from zero.
std::string percentSure(double probability);

struct DetailLine {
  std::string label;
  std::string value;
  bool mono = false;
  bool operator==(const DetailLine&) const = default;
};
inline constexpr std::size_t kDetailItems = 20;
// The lines of the details box, in order.
std::vector<DetailLine> details(const RecorderRow& row);

// What "Tell me next time" watches.
struct WatchTarget {
  std::string kind;  // "path" or "command"
  std::string value;
  bool operator==(const WatchTarget&) const = default;
};
std::optional<WatchTarget> watchTarget(const RecorderEvent& event);

// One element of the action line: a pill that runs `activity <verb> <value> --json`, or the
// plain "Undone" text (`isText`).
struct Pill {
  bool isText = false;
  std::string title;
  std::string help;  // the tooltip
  bool gold = false;
  std::string verb;
  std::string value;
  std::optional<std::string> kind;  // "--kind" of a watch
  std::optional<std::string> done;  // the fixed success text; none: the result's own sentence
  bool operator==(const Pill&) const = default;
};
// The undo, lock-or-block and watch groups in that order, each at most one element.
std::vector<Pill> buttons(const RecorderEvent& event);

}  // namespace KestroveViews::TimelineText
