#pragma once
// The `undo` command: lists recent entries without an id, restores one with an id.

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::undo {

// Returns the process exit status.
int list_cli(bool json, const std::optional<std::string>& session, std::uint64_t limit,
             std::ostream& out = std::cout, std::ostream& err = std::cerr);
// `recorder_folders`: the folders the flight recorder watches now (see restore.hpp).
int undo_cli(const std::string& id, bool dry_run, bool json, std::ostream& out = std::cout,
             std::ostream& err = std::cerr, const std::vector<std::string>& recorder_folders = {});

}  // namespace kestrove::undo
