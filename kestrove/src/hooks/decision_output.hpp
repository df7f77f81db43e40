#pragma once
// How a verdict is printed for people and programs by `check` (and `rules test`).

#include <string>

#include "kestrove_core/model/decision.hpp"

namespace kestrove::check {

// One compact JSON line (with its line feed) or the text line "DENY [rule]: reason".
std::string format_decision(const kestrove_core::model::decision::Decision& d, bool json);

// 10 times the outcome's position: allow 0, ask 10, deny 20.
int exit_status(kestrove_core::model::decision::Outcome outcome);

}  // namespace kestrove::check
