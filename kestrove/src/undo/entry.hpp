#pragma once
// One undo entry's record, `entry.json`: what was saved, by whom, and whether it was put back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "undo/error.hpp"

namespace kestrove::undo {

enum class State { File, Dir, Symlink, Absent, Skipped };
inline constexpr std::array<std::string_view, 5> kStateNames = {"file", "dir", "symlink", "absent",
                                                                "skipped"};

enum class Change { Added, Modified, Deleted };
inline constexpr std::array<std::string_view, 3> kChangeNames = {"added", "modified", "deleted"};

std::string_view name(State s);
std::string_view name(Change c);

struct Item {
  std::string path;  // absolute; bytes, not necessarily UTF-8
  State state = State::Absent;
  std::optional<Change> change;
  std::string note;  // why the path was not (fully) saved; empty otherwise
  // The stamp (see stamp.hpp) of a file or link when it was saved; none in older records.
  std::optional<std::string> seen{};
  // The folders above the path when it was saved (see reach::parent_ids): a restore writes only
  // through these same folders. None in older records.
  std::optional<std::string> parents{};
  // For a link to a regular file: the file it led to (absolute, links resolved), whose contents
  // are saved as `<index>.file` beside the link's copy, with that file's stamp and folders.
  std::optional<std::string> target{};
  std::optional<std::string> target_seen{};
  std::optional<std::string> target_parents{};
  // For a folder saved in part: the paths inside it that could not be saved (too long to
  // open), in readable form; `note` says how many and why. None in older records.
  std::optional<std::vector<std::string>> unsaved{};

  bool operator==(const Item&) const = default;
};

struct Entry {
  std::string id;
  std::int64_t unix = 0;
  std::string agent;
  std::string session;
  std::string cwd;
  std::string summary;
  std::vector<Item> items;
  std::optional<std::string> undoes;
  std::optional<std::int64_t> undone_unix;
  // "<device>:<inode>" of `cwd` when the entry was made: an undo writes there only while it is
  // still that folder. Written only when known, so older records read as before.
  std::optional<std::string> cwd_id{};
  // The paths the action named that its summary does not show, as it gave them (an MCP call's
  // path arguments; a command's when the summary is cut short or redacted): an undo may write
  // there besides the working folder. None in older records.
  std::optional<std::vector<std::string>> named{};
  // The hash of the audit line that recorded the action this entry was made for: an undo puts
  // back only what a verified line of the audit log vouches for. None in older records.
  std::optional<std::string> audit{};

  bool operator==(const Entry&) const = default;
};

// An item's path that is not UTF-8 is written as readable text (`path`, invalid bytes
// replaced) with its exact bytes in hexadecimal beside it (`path_bytes`), which the reader
// takes in preference. Fails when any other text is not valid UTF-8.
tl::expected<kestrove_core::json::Json, Error> to_json(const Entry& e);

// The one reader of `entry.json`: required keys, known `state` and `change` words, no key
// twice; other keys are ignored. The error is the JSON reader's message.
tl::expected<Entry, Error> parse_entry(std::string_view text);
tl::expected<Entry, Error> entry_from_json(const kestrove_core::json::Json& v);

}  // namespace kestrove::undo
