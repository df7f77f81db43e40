#pragma once
// What the tracker leaves in the user's state folder for the rest of the program to read: its
// status record `tracker.json` and its activity log `activity.jsonl`. The tracker runs as root
// in someone else's home, so everything it writes there is reached without following links and
// handed to that user.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/record.hpp"

namespace kestrove::tracker {

// The content of `tracker.json`, fields in the order of its keys.
struct Status {
  std::string state;  // "running", "needs_full_disk_access", "unsupported", "error"
  std::string detail;
  std::int64_t unix = 0;
  bool operator==(const Status&) const = default;
};

// `<home>/.local/state/tessiva/kestrove/tracker.json`
std::string status_path(std::string_view home);

// The compact record without a line end, and back: all three keys required, a repeated key
// refused, unknown keys ignored.
std::string status_json(const Status& status);
std::optional<Status> parse_status(std::string_view text);

// The stored record; none when the file is missing, unreadable, not UTF-8 or not a record.
std::optional<Status> read_status(std::string_view home);

// Writes the record stamped with the current time. Missing folders of the state folder are
// made and given to `uid`; every folder from `home` down and the file itself are opened
// without following a symbolic link, a file that is not a lone regular file is left alone,
// and the written file is handed to `uid` through the open descriptor. Never fails: the
// tracker keeps running whatever happens here.
void write_status(std::string_view home, uid_t uid, std::string_view state,
                  std::string_view detail);

// The state folder under `home` as an open descriptor (the caller closes it), reached from
// `home` one folder at a time without following a symbolic link; missing folders are made
// (mode 0700) and given to `uid`. -1 when that cannot be done.
int open_state_folder(std::string_view home, uid_t uid);

// Removes the stored record, reached as `read_status` reaches it; true when it is gone.
bool remove_status(std::string_view home);

// A "running" record less than 120 s old (a record from the future counts as fresh).
bool is_running(std::string_view home);
bool is_running(std::string_view home, std::int64_t now);

// Gives `path` itself (never what a symbolic link there points to) to `uid` and the user's
// primary group, mode 0600. Failures are ignored.
void give_to(const std::string& path, uid_t uid);

// The group that files handed to `uid` get: the user's primary group (20 when the user
// database does not know the user).
gid_t group_of(uid_t uid);

// The records of "activity.jsonl" in the state folder under `home`, oldest first, at most the
// last `n` of them. A missing or unreadable file gives none; lines that do not read as a record
// (blank ones and those that are not UTF-8 included) are skipped. Never fails, changes nothing.
std::vector<kestrove::recorder::Observed> read_activity(std::string_view home, std::size_t n);

}  // namespace kestrove::tracker
