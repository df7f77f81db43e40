#pragma once
// Live screen viewing for share links and the screenshots of timeline events. The menu-bar app
// and this program meet only through files in the screens folder
// (`.local/state/tessiva/kestrove/screens` under the home folder): a visitor's ask, the owner's
// grant or refusal, the latest live picture and the event screenshots. The dashboard's routes
// and the activity clear action call these functions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"

namespace kestrove::screens {

// A visitor's pending ask: `until` is the end of the viewing time a yes would give.
struct Ask {
  std::string link;
  std::int64_t asked = 0;
  std::int64_t until = 0;
  bool operator==(const Ask&) const = default;
};

// A grant (`live-grant.json`) or a refusal (`live-denied.json`) of one link until `until`.
struct Grant {
  std::string link;
  std::int64_t until = 0;
  bool operator==(const Grant&) const = default;
};

// The owner's switches in `screen.json`; a missing key counts as on.
struct ScreenSettings {
  bool live = true;
  bool snapshots = true;
};

inline constexpr std::int64_t kViewSeconds = 600;     // a yes lets a link watch this long
inline constexpr std::int64_t kRefusalSeconds = 600;  // a no blocks the link this long
inline constexpr std::int64_t kPendingSeconds = 120;  // an ask waits this long for an answer
inline constexpr std::int64_t kAskGapSeconds = 20;    // between two asks put to the owner
inline constexpr std::int64_t kFreshMillis = 6000;    // a live picture older than this is stale
inline constexpr std::uint64_t kPhoneWaitSeconds = 120;
inline constexpr std::size_t kInlineShots = 24;  // pictures put into one shared timeline

// The clocks every operation reads; tests replace them (none: the system's again).
struct Clock {
  std::function<std::int64_t()> unix_now;  // Unix seconds, 0 before 1970
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::chrono::system_clock::time_point()> wall_now;  // for file ages
};
void set_clock(std::optional<Clock> clock);

// The phone question of an accepted ask: yes (true), no (false) or no answer. Tests replace it
// (none: `kestrove::talk::ask_owner` again).
using AskPhone =
    std::function<std::optional<bool>(const std::string& home, const std::string& question)>;
void set_ask_phone(AskPhone ask);

std::string screens_dir(std::string_view home);
std::string grant_path(std::string_view home);
std::string denied_path(std::string_view home);
std::string ask_path(std::string_view home);

// Records read strictly: a missing, unreadable or invalid file, or a missing key, is none.
std::optional<Ask> read_ask(const std::string& path);
std::optional<Grant> read_grant(const std::string& path);
// Compact JSON in key order, no line end, replaced atomically after the folder is made.
tl::expected<void, std::string> write(const std::string& path, const Grant& grant);
tl::expected<void, std::string> write(const std::string& path, const Ask& ask);

ScreenSettings settings(std::string_view home);

// The grant's end when `live-grant.json` holds a grant of exactly this link that has not
// ended yet.
std::optional<std::int64_t> granted(std::string_view home, std::string_view link);

// A visitor asks to watch: the message for them, or the refusal shown to them. With a paired
// phone the question goes there on a background thread; when that thread cannot be started
// the answer is none and the request is dropped unanswered.
std::optional<tl::expected<std::string, std::string>> ask(const std::string& home,
                                                          const std::string& link,
                                                          std::int64_t link_expires);

// The latest live picture for a granted link while it is fresh.
std::optional<std::string> frame(std::string_view home, std::string_view link);
// "off", "not-granted", "no-permission" or "starting".
std::string why_no_frame(std::string_view home, std::string_view link);
// {"enabled","granted","until","asked"} for the visitor's page.
kestrove_core::json::Json state(std::string_view home, std::string_view link);

// The event's screenshot key: its Unix time, "-" and the FNV-1a 64-bit hash of its summary.
std::string screenshot_key(std::int64_t unix, std::string_view summary);
// Puts screenshots into the timeline's JSON: for a share link at most 24 small pictures inline
// as `screen`; for the owner a `screen_url` for every event whose full-size picture exists. The
// address holds no token: the owner's page adds it, so the served text is the same for every
// request and never hands the token out.
void attach(std::string_view home, kestrove_core::json::Json& timeline, bool owner);
// A stored screenshot; none for a key that is not 1 to 64 letters, digits or "-".
std::optional<std::string> snapshot(std::string_view home, std::string_view key, bool small);

// Ends live viewing: the grant, the pending ask and the last picture go.
void stop(std::string_view home);
// Removes every regular file of the screens folder except `capture.json`; the removed paths.
std::vector<std::string> clear(const std::string& home);

}  // namespace kestrove::screens
