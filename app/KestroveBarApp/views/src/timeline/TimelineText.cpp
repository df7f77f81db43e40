/*
 * Turns one recorded event into what a timeline card says: its tag, highlight, reason, detail
 * lines and buttons. The functions keep no state and work only from the event or row they are
 * given, so they can be called in any order. They build on each other in places: the tag starts
 * from the verb, and the last button uses the watch target. Many event fields are optional, and an
 * unset field often means something different from a false or empty one.
 */
#include "KestroveViews/TimelineText.hpp"

#include <QString>
#include <cmath>

#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveViews::TimelineText {

namespace UI = KestroveProtocol::UIStrings;

namespace {

bool isAction(const RecorderEvent& e) { return e.kind == "action"; }

bool hasItems(const RecorderEvent& e) { return e.items && !e.items->empty(); }

// Call only after hasItems: it dereferences the optional list, and an empty list would count as a
// match for any change.
bool allItems(const RecorderEvent& e, std::string_view change) {
  for (const auto& item : *e.items) {
    if (item.change != change) return false;
  }
  return true;
}

// An explicit flag wins either way. Without one, an event counts as undoable when it has an undo
// id and has not been undone yet.
bool canUndo(const RecorderEvent& e) {
  if (e.canUndo) return *e.canUndo;
  return e.undoId.has_value() && !e.undone;
}

// The path without its last component: "/a/b/c" gives "/a/b", "/c" gives "/", "c" gives "".
std::string folderOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "/a/b/" gives "/a" and not "/a/b".
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string text(std::string_view s) { return std::string(s); }

}  // namespace

// For an action, any decision other than deny or ask reads as allowed. For other kinds, Created
// and Deleted need every item to agree; a mixed, empty or absent list falls through to Changed.
std::string verb(const RecorderEvent& e) {
  if (isAction(e)) {
    if (e.decision == "deny") return "Stopped";
    if (e.decision == "ask") return "Asked";
    return "Allowed";
  }
  if (e.kind == "ran") return "Ran";
  if (hasItems(e) && allItems(e, "added")) return "Created";
  if (hasItems(e) && allItems(e, "deleted")) return "Deleted";
  return "Changed";
}

std::string tag(const RecorderRow& row) {
  auto joined = verb(row.event) + " \u00b7 " + row.agent;
  // QString upper-cases by Unicode rules, so an accented letter in an agent's name changes too; a
  // bytewise conversion would miss it.
  return QString::fromStdString(joined).toUpper().toStdString();
}

bool highlighted(const RecorderEvent& e) {
  return e.suspicious.has_value() || (isAction(e) && e.decision == "deny") ||
         e.watched.value_or(false);
}

// The plain explanation comes first. The raw flag stands in only when the event has no plain
// sentence either, so a flagged event with a plain sentence but no explanation gives no reason.
std::optional<std::string> reason(const RecorderEvent& e) {
  if (e.plainWhy) return e.plainWhy;
  if (!e.plain && e.suspicious) return e.suspicious;
  return std::nullopt;
}

std::string percentSure(double probability) {
  const double percent = std::round(probability * 100.0);
  // Converting NaN, infinity or a value beyond the integer's range is undefined, so these end here
  // as "?".
  if (!std::isfinite(percent) || std::fabs(percent) > 1e15) return "?";
  return std::to_string(static_cast<long long>(percent));
}

std::vector<DetailLine> details(const RecorderRow& row) {
  const auto& e = row.event;
  std::vector<DetailLine> lines;
  if (hasItems(e)) {
    const auto& items = *e.items;
    for (std::size_t i = 0; i < items.size() && i < kDetailItems; ++i) {
      lines.push_back({text(items[i].plainChange()), items[i].path, true});
    }
    // With a limit of 20, 25 items give 20 lines and "…and 5 more".
    if (items.size() > kDetailItems) {
      lines.push_back(
          {"", "\u2026and " + std::to_string(items.size() - kDetailItems) + " more", false});
    }
  } else if (e.kind == "changed") {
    // A change without items still has to say what it touched, so its summary takes their place.
    lines.push_back({"Files", e.summary, true});
  }
  if (e.kind != "changed") lines.push_back({"Exact action", e.summary, true});
  if (e.rule) lines.push_back({"Rule", *e.rule, true});
  if (e.approver) lines.push_back({"Answered by", *e.approver, false});
  if (e.suspicious) lines.push_back({"Flag", *e.suspicious, false});
  // Only an explicit false marks the app as a guess; an event that leaves the field unset gets no
  // suffix.
  lines.push_back({"App", row.agent + (e.exact == false ? " (best guess)" : ""), false});
  if (e.evidence) {
    auto value = *e.evidence;
    // The probability is shown only as part of the evidence, never on a line of its own.
    if (e.probability) value += " (" + percentSure(*e.probability) + "% sure)";
    lines.push_back({"Why this guess", value, false});
  }
  if (e.undoId) lines.push_back({"Undo id", *e.undoId + (e.undone ? " (undone)" : ""), true});
  return lines;
}

std::optional<WatchTarget> watchTarget(const RecorderEvent& e) {
  // Presence decides, not content: an empty path still wins over items and command.
  if (e.path) return WatchTarget{"path", *e.path};
  if (e.kind == "changed" && hasItems(e))
    return WatchTarget{"path", folderOf(e.items->front().path)};
  if (e.command && !e.command->empty()) return WatchTarget{"command", *e.command};
  return std::nullopt;
}

// Pills come in a fixed order: undo or the undone label, then lock or block, then watch. Each
// group may be missing.
std::vector<Pill> buttons(const RecorderEvent& e) {
  std::vector<Pill> pills;
  if (e.undone) {
    Pill undone;
    undone.isText = true;
    undone.title = text(UI::v3Undone);
    pills.push_back(undone);
  } else if (canUndo(e) && e.undoId) {
    // The id is checked as well because canUndo may be set on an event without one, and the pill
    // needs it as its value.
    pills.push_back({false, text(UI::v3Undo), text(UI::v3Undo), true, "undo", *e.undoId,
                     std::nullopt, std::nullopt});
  }

  // An event that can be locked but has no path moves on to the block test, since the lock pill
  // has nothing to name.
  if (e.canLock.value_or(false) && e.path) {
    if (e.locked.value_or(false)) {
      pills.push_back({false, text(UI::v3Unlock), text(UI::v3Unlock), false, "unlock", *e.path,
                       std::nullopt, text(UI::v3Unlocked)});
    } else {
      pills.push_back({false, text(UI::v3LockIt), text(UI::v3LockWhy), false, "lock", *e.path,
                       std::nullopt, text(UI::v3Locked)});
    }
  } else if (e.canBlock.value_or(false) && e.command && !(isAction(e) && e.decision != "allow")) {
    // An action gets this far only when its decision is exactly "allow"; other kinds are not held
    // to their decision.
    if (e.blocked.value_or(false)) {
      pills.push_back({false, text(UI::v3Unblock), text(UI::v3Unblock), false, "unblock",
                       *e.command, std::nullopt, text(UI::v3Unblocked)});
    } else {
      pills.push_back({false, text(UI::v3BlockIt), text(UI::v3BlockWhy), false, "block", *e.command,
                       std::nullopt, text(UI::v3Blocked)});
    }
  }

  // Independent of the pills above, so an undone event can still offer it. This is the only pill
  // that also carries the target's kind, which tells a path from a command.
  if (auto target = watchTarget(e)) {
    if (e.watched.value_or(false)) {
      pills.push_back({false, text(UI::v3StopTellingMe), text(UI::v3StopTellingMe), false,
                       "unalert", target->value, target->kind, text(UI::v3NotWatching)});
    } else {
      pills.push_back({false, text(UI::v3TellMe), text(UI::v3TellMeWhy), false, "alert",
                       target->value, target->kind, text(UI::v3Watching)});
    }
  }
  return pills;
}

}  // namespace KestroveViews::TimelineText
