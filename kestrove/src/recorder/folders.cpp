#include "recorder/folders.hpp"

#include "kestrove_core/paths/components.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove::recorder {

std::string config_folder(const std::string& home) {
  return kestrove_core::paths::join(home, ".config/tessiva/kestrove");
}

std::string state_folder(const std::string& home) {
  return kestrove_core::paths::join(home, ".local/state/tessiva/kestrove");
}

tl::expected<void, Error> make_private_folder(const std::string& folder) {
  namespace platform = kestrove_platform;
  auto fd = platform::open_own_folder(folder, platform::IfMissing::kCreate);
  if (!fd) return tl::unexpected(Error::text(fd.error().message));
  // Only a wider folder is changed, so one that is private already needs no ownership.
  if (auto narrowed = platform::narrow_own_folder(fd->get(), folder); !narrowed) {
    return tl::unexpected(Error::text(narrowed.error()));
  }
  return {};
}

}  // namespace kestrove::recorder
