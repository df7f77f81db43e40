#pragma once
// The recorder log `recorder.jsonl` in the state folder: one record per line, oldest first,
// moved aside to `recorder.jsonl.1` once it grows past 20 MiB. Every writer (the recorder's
// threads, a second recorder process) takes the sibling lock file `recorder.jsonl.lock` for the
// size check, the rotation and the append together, so no line lands in a file that was just
// moved aside.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "recorder/error.hpp"
#include "recorder/record.hpp"

namespace kestrove::recorder {

// A log bigger than this (strictly) is rotated before the next append.
inline constexpr std::uint64_t kLogRotateBytes = 20 * 1024 * 1024;

// `<state folder>/recorder.jsonl`
std::string log_path(const std::string& home);

// Appends one record to the recorder log under `home`, creating the state folder when needed.
tl::expected<void, Error> append_log(const std::string& home, const Observed& record);

// The last `limit` readable records of the recorder log under `home`, oldest first. A missing
// or unreadable file gives none; lines that are not records (not UTF-8 included) are skipped.
std::vector<Observed> read_log(const std::string& home, std::size_t limit);

// The same two for any log of these records (the tracker's log has its own name and size):
// `path`'s parent is created, `path + ".1"` is the previous generation and `path + ".lock"`
// the lock file.
tl::expected<void, Error> append_record(const std::string& path, const Observed& record,
                                        std::uint64_t rotate_above);
std::vector<Observed> read_records(const std::string& path, std::size_t limit);

}  // namespace kestrove::recorder
