#pragma once
// Where the recorder keeps its files under a home folder. Nothing here follows
// KESTROVE_STATE_DIR: only the audit log moves with it.

#include <string>
#include <system_error>

namespace kestrove::recorder {

// `<home>/.config/tessiva/kestrove`
std::string config_folder(const std::string& home);
// `<home>/.local/state/tessiva/kestrove`
std::string state_folder(const std::string& home);

// Makes `folder` (with its missing parents) and holds it at 0700: the state folder keeps copies
// of the person's files and the commands AI apps ran, which no other user may read.
std::error_code make_private_folder(const std::string& folder);

}  // namespace kestrove::recorder
