#pragma once
// The root tracker's writer of the user's activity log.

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "recorder/record.hpp"

namespace kestrove::tracker {

// Past this size the log is moved aside to "activity.jsonl.1" before the next append.
inline constexpr std::uint64_t kActivityRotateBytes = 52'428'800;

// Appends the records to "activity.jsonl" in the state folder under `home`, one compact line
// each. The folder is reached as the status writer reaches it (no symbolic link followed on the
// way, missing folders made and given to `uid`); the log is rotated by rename inside that
// folder; a link, a non-regular file or a file with other names in its place receives nothing.
// A log created here belongs to `uid` with mode 0600; an existing one keeps owner and mode.
// Never fails: errors lose the records of the moment.
void append(std::string_view home, uid_t uid,
            const std::vector<kestrove::recorder::Observed>& records);

}  // namespace kestrove::tracker
