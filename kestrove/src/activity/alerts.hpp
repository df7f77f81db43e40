#pragma once
// Alert watches: files, folders and commands the user wants to hear about. `alerts.json`
// keeps them; the timeline marks matching events through `is_watched`; the daemon's thread
// "kestrove-alerts" shows a desktop notification for each new watched event.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"

namespace kestrove::activity {

struct Watch {
  std::string kind;   // "path" or "command"
  std::string value;  // a path (canonical when it could be resolved), or a command's key
  bool operator==(const Watch&) const = default;
};

// `.config/tessiva/kestrove/alerts.json` under `home`.
std::string alerts_path(const std::string& home);

// The watches a file's text holds, or none for an invalid text (one bad element included).
std::optional<std::vector<Watch>> read_watches(std::string_view text);
// The watches in the order they were added. A missing, unreadable or invalid file (one bad
// element included) is no watches.
std::vector<Watch> watches(const std::string& home);
// Replaces `alerts.json` with the list (pretty JSON, no final line feed); a file that did not
// read is kept beside it first.
tl::expected<void, ErrorChain> save_watches(const std::string& home,
                                            const std::vector<Watch>& list);

// Fails with "{value} is not a full path (it must start with /)" unless `value` is absolute:
// a relative value would be taken against whatever folder the caller happens to run in.
tl::expected<void, ErrorChain> require_full_path(const std::string& value);

// Adds a watch of kind "path" or "command" (a command is stored as its key) unless an equal one
// is there; "tell me about a file, a folder or a command" for another kind or an empty value,
// and `require_full_path`'s refusal for a path that is not absolute.
tl::expected<void, ErrorChain> alert(const std::string& home, const std::string& kind,
                                     const std::string& value);
// Removes the watches of `kind` that `value` matches: for a path, the path's own watch and the
// watches of folders holding it; for a command, its key's watch and every watch the command
// would set off. Refused ("… is not on your alert list …") when none matches.
tl::expected<void, ErrorChain> unalert(const std::string& home, const std::string& kind,
                                       const std::string& value);
// The same, quiet when none matches: how many were removed (the file is left alone then).
tl::expected<std::size_t, ErrorChain> remove_watches(const std::string& home,
                                                     const std::string& kind,
                                                     const std::string& value);

// Whether an event that touched `paths` (and ran `command`, when it has one) matches a watch:
// a path watch matches a path that is the watched path or lies below it (whole components); a
// command watch with a non-empty value matches a command with that key or whose normalised
// text contains the value.
bool is_watched(const std::vector<Watch>& list, const std::vector<std::string>& paths,
                const std::optional<std::string>& command);

// The key under which a command is watched and blocked ("git push", "curl"): the program's
// file name, then its first argument when that is a plain word of 1 to 16 letters, digits,
// "-" and "_" not starting with "-". Environment settings (words with "=") and the wrappers
// env, sudo, exec and command are skipped. Empty when no word is left.
std::string command_key(std::string_view command);

// The text with each run of white space made one space and both ends trimmed.
std::string norm(std::string_view text);

// A desktop notification: through osascript on macOS, through the desktop's notification
// service elsewhere (the text goes to standard error when none answers); nothing when
// KESTROVE_NO_NOTIFY is set (even empty). True when the notice was shown.
bool notify(const std::string& title, const std::string& text);

// --- The alerts thread -------------------------------------------------------------------

// What the thread reads of the activity timeline.
struct TimelineEvent {
  std::int64_t unix = 0;
  std::string summary;
  std::string plain;  // the plain-language sentence shown in the notification
  bool watched = false;
};
struct TimelineSession {
  std::string agent;
  std::vector<TimelineEvent> events;
};
// The newest `limit` events of the timeline, or why it could not be built.
using TimelineSource =
    std::function<tl::expected<std::vector<TimelineSession>, std::string>(std::size_t limit)>;
// Replaces the timeline the thread polls. The timeline is built from this folder's own stores,
// so it sits above them: whoever starts the thread hands it in (none: nothing to poll).
void set_timeline_source(TimelineSource source);

// The thread's memory between polls: the events seen last time, and whether any poll has
// succeeded yet (the first one only learns what is already there).
class AlertsPoll {
 public:
  // The `plain` sentences to notify for this poll's timeline, in timeline order.
  std::vector<std::string> step(const std::vector<TimelineSession>& timeline);

 private:
  std::set<std::string> seen_;
  bool primed_ = false;
};

// One round of the thread: reads the watches and, when there are any, polls the timeline and
// notifies. A failed timeline leaves `poll` unchanged.
void poll_once(const std::string& home, AlertsPoll& poll);

// Starts the detached thread "kestrove-alerts" (every 5 s, `poll_once` with HOME); nothing
// when HOME is unset or empty.
void spawn();

}  // namespace kestrove::activity
