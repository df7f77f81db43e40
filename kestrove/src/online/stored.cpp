#include "online/stored.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "common/folder_error.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "online/settings.hpp"

namespace kestrove::online {

namespace signed_ = kestrove_core::signed_;
using kestrove_core::paths::join;

tl::expected<void, ErrorChain> store_signed(std::string_view home, std::string_view name,
                                            const signed_::SignedDocument& doc, bool& wrote) {
  const std::string dir = config_dir(home);
  if (auto made = kestrove_platform::make_own_folder(dir); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  const std::string path = join(dir, name);
  // The signature first: a document is never in place beside a signature that is not its own
  // for longer than one rename, and a pair that does not verify is simply not used. When the
  // document cannot be written, the old signature goes back so the old pair still holds.
  auto old_signature =
      kestrove_core::paths::read_regular_file(path + ".sig", signed_::kMaxSignatureBytes);
  if (auto w = kestrove_core::paths::replace_file(path + ".sig", doc.signature); !w) {
    return tl::unexpected(ErrorChain::system(w.error()));
  }
  wrote = true;
  if (auto w = kestrove_core::paths::replace_file(path, doc.document); !w) {
    std::error_code ignored;
    if (old_signature) {
      wrote = !kestrove_core::paths::replace_file(path + ".sig", *old_signature);
    } else {
      wrote = !std::filesystem::remove(path + ".sig", ignored);
    }
    return tl::unexpected(ErrorChain::system(w.error()));
  }
  return {};
}

tl::expected<void, ErrorChain> raise_floor(std::string_view home, std::string_view name,
                                           const signed_::SignedDocument& doc) {
  for (const auto& [path, text] : signed_::raised_floor(config_dir(home), name, doc)) {
    if (!text) continue;  // damaged: kept for the person to see and reset
    const std::string dir = std::filesystem::path(path).parent_path().string();
    if (auto made = kestrove_platform::make_own_folder(dir); !made) {
      return tl::unexpected(folder_error(made.error()));
    }
    if (auto w = kestrove_core::paths::replace_file(path, *text); !w) {
      return tl::unexpected(ErrorChain::system(w.error()));
    }
  }
  return {};
}

std::optional<ErrorChain> damaged_floor(std::string_view home, std::string_view name,
                                        const signed_::DocumentOrder& order) {
  auto floor = signed_::floor_of(config_dir(home), name, order);
  if (floor.entry || floor.damaged.empty()) return std::nullopt;
  return ErrorChain::text(fmt::format(
      "the record of what was verified before ({}) is damaged, so an older {} cannot be told "
      "apart; it was not used. Run `kestrove update --reset-floor` to start the record again",
      kestrove_core::paths::display(floor.damaged.front()), name));
}

void remove_signed(std::string_view home, std::string_view name) {
  const std::string path = join(config_dir(home), name);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path + ".sig", ignored);
}

}  // namespace kestrove::online
