#pragma once
// A search through a folder (the agents' Grep tool) reads every file below the folder that its
// file filter lets through. Such a search is judged as reading the protected files it would
// reach: those a policy rule or the sensitive catalog names that exist below the folder now
// and that the filter can match. The folders are read through a function the caller passes.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::engine::search {

struct Listed {
  std::string name;
  bool folder = false;  // a folder itself; a link to one is not walked into, as a search does not
};
// The entries of an absolute folder (without "." and ".."), or nothing when it cannot be read.
using ListEntries = std::function<std::optional<std::vector<Listed>>(const std::string& folder)>;
std::optional<std::vector<Listed>> list_entries(const std::string& folder);

// The most folder entries one search may look at; past it, what was not looked at counts as
// holding every protected file it could (the rules then judge a stand-in path).
inline constexpr std::size_t kMaxEntries = 20000;

// The path patterns reads are judged by: those of the rules that ask or deny and can hold for a
// read (no `access`, or one with read, copy or send), and the sensitive catalog's.
std::vector<std::string> read_patterns(const policy::loader::Policy& policy);

// The files a search of `folder` (absolute, resolved) with the file filter `filter` (a glob:
// without "/" it matches the file's name, with one the path below the folder; none, or one
// that starts with "!", lets every file through) would read that one of `patterns` names.
// Where the walk stopped at `budget`, a stand-in path per pattern it could not finish.
std::vector<std::string> protected_reads(const paths::PathContext& ctx, const std::string& folder,
                                         const std::optional<std::string>& filter,
                                         std::span<const std::string> patterns,
                                         const ListEntries& list, std::size_t budget = kMaxEntries);

}  // namespace kestrove_core::engine::search
