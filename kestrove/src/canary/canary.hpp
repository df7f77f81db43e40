#pragma once
// `kestrove canary`: decoy files in the state folder, and the watcher that writes every change
// to one of them to the audit log as a detection-only entry ("canary.trip"). Nothing is
// blocked: the entry only reports the touch.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/canary/decoys.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove::canary {

// The state folder when the audit folder cannot be named (no HOME, no KESTROVE_STATE_DIR).
inline constexpr std::string_view kFallbackStateDir = "/tmp/kestrove-canary";

// The audit folder (KESTROVE_STATE_DIR as set, else under HOME), else the fallback folder.
std::string state_dir();

// Creates the missing decoys under `state` and answers their paths. The fallback folder is
// shared with every user of the machine, so it is used only when it is a 0700 folder of ours.
tl::expected<std::array<std::string, 3>, std::string> ensure_decoys(const std::string& state);

// The paths to watch: the three decoys of `state`, then the demonstration decoys under
// `demo_home` when there is one (DEMO_HOME set, even to nothing).
std::vector<std::string> watched_paths(std::string_view state,
                                       const std::optional<std::string>& demo_home);

// What the trip saw: a touch reported by hand (`canary trip`, a read), or the watcher's change
// of a decoy (a write) or its removal (a delete).
enum class TripKind { Touched, Changed, Removed };

// The audit record of a trip: a detection-only allow by "canary.trip" for the action `kind`
// names on the touched path, in an autonomous shim session named "canary" working in `home`.
kestrove_core::model::action::Action trip_action(const std::string& path, const std::string& home,
                                                 TripKind kind = TripKind::Touched);
kestrove_core::model::decision::Decision trip_decision(const kestrove_core::canary::Trip& trip);

// Appends the trip for `path` (as given) to the audit log with the approver "canary".
tl::expected<kestrove_core::canary::Trip, std::string> record_trip(const std::string& path,
                                                                   TripKind kind);

// Places the decoys and starts the thread "kestrove-canary" watching them once no other watcher
// of the state folder runs; on failure warns on standard error and starts nothing. Returns at
// once.
void spawn_watcher();

// The commands; `watch_cli` never returns.
int ensure_cli();
int trip_cli(const std::string& path);
int watch_cli();

}  // namespace kestrove::canary
