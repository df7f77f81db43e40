#include "recorder/folders.hpp"

#include "kestrove_core/paths/components.hpp"

namespace kestrove::recorder {

std::string config_folder(const std::string& home) {
  return kestrove_core::paths::join(home, ".config/tessiva/kestrove");
}

std::string state_folder(const std::string& home) {
  return kestrove_core::paths::join(home, ".local/state/tessiva/kestrove");
}

}  // namespace kestrove::recorder
