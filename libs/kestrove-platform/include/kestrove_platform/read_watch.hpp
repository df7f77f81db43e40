#pragma once
// Waiting for a file to be read by another program: on Linux inotify reports a close of the
// file by a reader. Used to remove a private hand-over file once its reader has it.

#include <chrono>
#include <string>

namespace kestrove_platform {

// Waits until some process opens `path` for reading and closes it, counting only reads that
// begin after the call; at most `limit`. False at the limit, when the file goes away first,
// or where reads cannot be watched.
bool wait_for_read(const std::string& path, std::chrono::milliseconds limit);

}  // namespace kestrove_platform
