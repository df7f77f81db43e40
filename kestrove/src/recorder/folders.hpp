#pragma once
// Where the recorder keeps its files under a home folder. Nothing here follows
// KESTROVE_STATE_DIR: only the audit log moves with it.

#include <string>
#include <tl/expected.hpp>

#include "recorder/error.hpp"

namespace kestrove::recorder {

// `<home>/.config/tessiva/kestrove`
std::string config_folder(const std::string& home);
// `<home>/.local/state/tessiva/kestrove`
std::string state_folder(const std::string& home);

// Makes `folder` (with its missing parents) and holds it at 0700: the state folder keeps copies
// of the person's files and the commands AI apps ran, which no other user may read. A folder
// that is a link or not ours is refused with its name and owner or mode.
tl::expected<void, Error> make_private_folder(const std::string& folder);

}  // namespace kestrove::recorder
