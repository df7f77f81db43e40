#pragma once
// What a saved path looked like when its copy was made, so that a reader can tell later
// whether anything touched it since. An entry is saved before the action runs; the action
// may never run (the agent stopped, the person refused it in the agent), and then the entry
// holds no change.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "undo/entry.hpp"

namespace kestrove::undo {

// "<device>:<inode>:<size>:<ctime seconds>.<nanoseconds>" of an lstat. Every write,
// replacement, rename onto the path or change of its permissions gives another stamp (the
// status-change time cannot be set back by a program).
std::string stamp(const struct stat& st);

// True only when the item's path is known to be as it was saved: still missing for an item
// that was absent, the same stamp for a file or link saved with one. A folder (what changed
// may lie deeper), a skipped path and an item saved without a stamp count as touched.
bool untouched(const Item& item);

// True when the entry's action cannot have run: it holds paths, every one of them is still as
// saved, and it was never undone. Such an entry holds nothing to undo.
bool never_ran(const Entry& entry);

}  // namespace kestrove::undo
