#pragma once
// What the tracker leaves in the user's state folder for the rest of the program to read.

#include <cstddef>
#include <string_view>
#include <vector>

#include "recorder/record.hpp"

namespace kestrove::tracker {

// The records of "activity.jsonl" in the state folder under `home`, oldest first, at most the
// last `n` of them. A missing or unreadable file, or one that is not UTF-8, gives none; lines
// that do not read as a record (blank ones included) are skipped. Never fails, changes nothing.
std::vector<kestrove::recorder::Observed> read_activity(std::string_view home, std::size_t n);

}  // namespace kestrove::tracker
