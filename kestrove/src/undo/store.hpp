#pragma once
// The undo store: one folder per entry under the store folder, found afresh on every call.
// Readers take no lock: each entry has its own folder and each record is replaced by a rename.
// The store's index (its totals for the budget and the cap) is kept under `.index.lock`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "undo/entry.hpp"
#include "undo/error.hpp"

namespace kestrove::undo {

// HOME when it is set and not empty.
std::optional<std::string> home_dir();

// `KESTROVE_UNDO_DIR` when set and not empty (unchanged), else
// `$HOME/.local/state/tessiva/kestrove/undo`, else none. Never creates the folder.
std::optional<std::string> store_dir();

// "<seconds>-<six hex digits>" from the clock and the process id.
std::string new_id();
// Unix seconds now (0 before 1970).
std::int64_t unix_now();

// The same rule from one clock reading (seconds and nanoseconds since 1970, both 0 before).
std::string new_id_at(std::int64_t seconds, std::uint32_t nanos, std::uint32_t pid);

// Writes `entry.json` of the entry folder through `entry.json.tmp` and a rename, so readers
// see the old record or the new one. No flush is forced.
tl::expected<void, Error> write_entry(const std::string& entry_folder, const Entry& entry);

// "bad undo id" for ids with "/", "\" or a leading "."; "no undo entry `id`: <system error>"
// when the record cannot be read; the JSON reader's message when it does not parse.
tl::expected<Entry, Error> load(const std::string& store, const std::string& id);

// Ids of the folders holding a regular `entry.json`, ascending by byte order: the newest 3000
// of them, the entries the store keeps (those past the cap are not offered).
std::vector<std::string> list_ids(const std::string& store);

// Every entry on disk, past the cap or not, ascending: for the mending of cut-short restores,
// which concerns the person's files whichever entry they came from.
std::vector<std::string> all_entry_ids(const std::string& store);

// Every loadable entry, newest first; the others are left out silently.
std::vector<Entry> entries(const std::string& store);

// What the store's entries hold: the bytes of their files and links, and how many there are.
struct StoreSize {
  std::uint64_t bytes = 0;
  std::size_t entries = 0;
};
StoreSize store_size(const std::string& store);

// How many bytes the store may keep: KESTROVE_UNDO_MAX_BYTES when it is a whole number of
// bytes; otherwise 5 % of the free space of its file system plus what it already holds
// (`held`), between 256 MiB and 10 GiB; none (no byte limit) when the free space cannot be
// read.
std::optional<std::uint64_t> byte_budget(const std::string& store, std::uint64_t held);

// The file that marks a folder as an undo store Kestrove made (or took over).
inline constexpr const char* kStoreMarkerName = ".undo-store";

// Whether `name` has the form of an entry id: decimal seconds, "-", six lower-case hex digits.
bool entry_name(std::string_view name);

// Makes sure `store` may be written into and pruned: a store holding the marker is; a missing
// or empty store, or one holding nothing but entry folders and the store's own dot files, gets
// the marker and is; anything else (a folder of the person's named by KESTROVE_UNDO_DIR, say)
// is refused with a message naming it, and nothing in it is written or removed.
tl::expected<void, Error> claim_store(const std::string& store);

// Makes the folder of a new entry `id` in `store` (mkdir) and notes it for the store's index,
// so the next prune finds it without listing the store. The system's error number, 0 on success.
int make_entry_folder(const std::string& store, const std::string& id);

// Keeps the newest entries within the byte budget (always at least the newest one) and the
// count at 3000 on every call (one entry out for each one in: a store past the cap, which only
// an older version can leave, keeps its size), and none older than seven days at most once an
// hour (spaced by the `.pruned` marker). The store's index is read and written only in part,
// so a call's cost does not grow with the store; the store is listed when its index is missing
// or damaged, when a folder came or went behind its back, and at the hourly turn. Entry folders (by
// their name) left without a record or a journal for an hour go too, and read-only copies are
// opened up to be removed. Nothing happens in a store that `claim_store` refuses. Never fails.
void prune(const std::string& store);

}  // namespace kestrove::undo
