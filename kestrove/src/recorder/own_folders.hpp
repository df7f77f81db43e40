#pragma once
// The program's own folders under a home folder: the state folder (shadows, hand-off file,
// recorder log), the undo store and the audit folder. A recorder that watched them would copy
// itself into its own shadow and record its own writes, so they are never watched, shadowed
// or recorded.

#include <optional>
#include <string>
#include <vector>

namespace kestrove::recorder {

// Each folder as named and, where that differs, as its real path (links resolved), so a
// folder reached through a link is known too.
std::vector<std::string> own_folders(const std::string& home);

// The own folder that holds `path` (component-wise, equal included), if any.
std::optional<std::string> own_folder_holding(const std::vector<std::string>& own,
                                              const std::string& path);

// "… lies in Kestrove's own state, undo copies or audit log; it is never recorded"
std::string own_folder_refusal(const std::string& folder);

}  // namespace kestrove::recorder
