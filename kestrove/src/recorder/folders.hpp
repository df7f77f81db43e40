#pragma once
// Where the recorder keeps its files under a home folder. Nothing here follows
// KESTROVE_STATE_DIR: only the audit log moves with it.

#include <string>

namespace kestrove::recorder {

// `<home>/.config/tessiva/kestrove`
std::string config_folder(const std::string& home);
// `<home>/.local/state/tessiva/kestrove`
std::string state_folder(const std::string& home);

}  // namespace kestrove::recorder
