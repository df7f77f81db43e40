#pragma once
// The journal of a batch in progress: written into the entry folder before anything of the
// batch moves, one line per item before its previous copy moves in. When the recorder is
// killed part-way, the next start mends the entry from it (`repair_entries`), so every saved
// copy stays reachable by undo and the batch's other paths are looked at again.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "recorder/watch.hpp"
#include "undo/entry.hpp"

namespace kestrove::recorder {

// The journal's name inside an entry folder.
inline constexpr const char* kJournalName = "journal";

struct JournalItem {
  std::size_t index = 0;  // its saved copy's name in the entry folder
  undo::Change change = undo::Change::Modified;
  undo::State state = undo::State::Absent;
  std::string path;  // bytes
  bool operator==(const JournalItem&) const = default;
};

struct Journal {
  std::uint32_t pid = 0;  // the recorder that wrote it
  std::string folder;     // the watched folder
  std::string owner;
  bool uncertain = false;
  std::vector<std::string> paths;  // the whole batch
  std::vector<JournalItem> items;  // in item order: item i saved as copy "i"
  bool operator==(const Journal&) const = default;
};

// The journal's first lines (everything but the items) and one item line. Paths and texts are
// written in hexadecimal, so any bytes read back the same.
std::string journal_head(const Journal& journal);
std::string journal_item_line(const JournalItem& item);

// Reads a journal. A line that is damaged or cut short (the writer killed mid-line) is passed
// over; a text that is no journal, or names no folder, is refused with the reason.
tl::expected<Journal, std::string> parse_journal(std::string_view text);

using Requeued = std::map<std::string, std::set<std::string, poll::PathOrder>, poll::PathOrder>;

// Mends every entry folder of `store` that holds a journal whose writer is gone: copies that
// had not moved in yet are moved from the shadow, the shadow is brought up to date for every
// journaled item, the record is written (and logged), and the journal removed. Returns, per
// watched folder, the batch's paths that were not reached, to be looked at again.
Requeued repair_entries(const std::string& home, const std::string& store);

}  // namespace kestrove::recorder
