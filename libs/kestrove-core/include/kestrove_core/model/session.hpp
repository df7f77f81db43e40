#pragma once
// Sessions the system runs itself (the person's own checks, demonstrations, captures). What
// happens in them is the person testing the guard, never an AI app's doing, so no feed,
// count or story about AI apps includes them.

#include <array>
#include <string_view>

namespace kestrove_core::model::session {

// "recorder": the flight recorder's record of each undo entry it makes.
inline constexpr std::array<std::string_view, 9> kInternalSessions = {
    "demo", "check", "capture", "cap", "canary", "selftest", "example", "repair", "recorder"};

// The session of the entry `kestrove log repair` starts a new chain with.
inline constexpr std::string_view kRepairSession = "repair";

// Whether `session` is one of them, compared without regard to ASCII case.
bool is_internal(std::string_view session);

}  // namespace kestrove_core::model::session
